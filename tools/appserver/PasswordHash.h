#pragma once

#include "tools/common/WorkerPool.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Stored password form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a random
// 16-byte salt, so a copied database does not give the passwords away.
namespace appsrv::password {

inline constexpr int kIterations = 100000;

std::string hash(std::string_view password, int iterations = kIterations);
// False for a wrong password and for a stored text that is not of the form above.
bool verify(std::string_view password, const std::string& stored);

// What a test hook hears of a job: queued (on the caller's thread, once the job is in the
// queue) and started (on its hashing thread, just before it runs).
enum class Stage { Queued, Started };
using Hook = std::function<void(Stage, const std::string& client)>;

// Runs the hashing (about a tenth of a second each) on a few threads of its own with a
// short queue, so that logins neither hold any lock other requests need nor take every
// core. The jobs are keyed by client, as the HTTP front keys its requests: the threads
// take the clients in turn, so one client's many logins delay another's by one of its own
// at most, and a full queue is made room in by the client holding the most. A caller
// waits for its own result; when the queue has no room it gets nothing at once and
// answers that the server is busy.
class Workers {
public:
    // threads 0: half the cores. `inHand`: the jobs running and waiting together at most
    // (at least one waits); 0: 32 waiting a thread. New hashes take `iterations`; stored
    // ones say their own.
    Workers(size_t threads, size_t inHand, int iterations = kIterations, Hook hook = {});

    std::optional<std::string> hash(const std::string& client, std::string_view password);
    std::optional<bool> verify(const std::string& client, std::string_view password, const std::string& stored);

private:
    template <typename T>
    std::optional<T> run(const std::string& client, std::function<T()> work);

    int m_iterations;
    Hook m_hook;
    tools::WorkerPool m_pool;
};

} // namespace appsrv::password
