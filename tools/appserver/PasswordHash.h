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

// Runs the hashing (about a tenth of a second each) on a few threads of its own with a
// short queue, so that logins neither hold any lock other requests need nor take every
// core. A caller waits for its own result; when the queue is full it gets nothing at
// once and answers that the server is busy.
class Workers {
public:
    // threads 0: half the cores. New hashes take `iterations`; stored ones say their own.
    // `hook` (tests) runs on the hashing thread before each job.
    Workers(size_t threads, int iterations = kIterations, std::function<void()> hook = {});

    std::optional<std::string> hash(std::string_view password);
    std::optional<bool> verify(std::string_view password, const std::string& stored);

private:
    template <typename T>
    std::optional<T> run(std::function<T()> work);

    int m_iterations;
    std::function<void()> m_hook;
    tools::WorkerPool m_pool;
};

} // namespace appsrv::password
