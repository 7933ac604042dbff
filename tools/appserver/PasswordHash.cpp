/*
 * Turns passwords into salted PBKDF2 records, checks passwords against such records, and runs both
 * jobs on a bounded thread pool. Each record carries its own iteration count and salt, so a check
 * repeats the derivation from the record alone and compares the results. The pooled versions wrap
 * the plain functions: the caller's thread queues the job, then blocks until a pool thread
 * delivers the answer. An empty optional means that the job did not run.
 */
#include "tools/appserver/PasswordHash.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Data.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace appsrv::password {

namespace {

constexpr size_t kSaltBytes = 16;
// Changing this makes verify() refuse every record already stored, since it demands exactly this
// length; the salt's length is read from the record instead.
constexpr size_t kHashBytes = 32;

fnd::Data derive(std::string_view password, const fnd::Data& salt, int iterations) {
    fnd::Data out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        // An empty result marks the failure: verify() compares sizes first, so it matches no
        // stored hash.
        out.clear();
    }
    return out;
}

std::optional<fnd::Data> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    fnd::Data out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair(text.substr(i, 2));
        long value = std::strtol(pair.c_str(), &end, 16);
        // Both characters must be hex digits: for "4g" strtol stops after the 4, and the whole
        // text is refused.
        if (end != pair.c_str() + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

// Empty fields are kept, so "a$$b" gives three parts and an empty text gives one; that lets
// verify() insist on exactly four. The parts point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

} // namespace

std::string hash(std::string_view password, int iterations) {
    auto salt = pcrypto::randomBytes(kSaltBytes);
    if (!salt) {
        std::abort(); // no random source: a predictable salt must never be stored
    }
    fnd::Data derived = derive(password, *salt, iterations);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + fnd::hexString(*salt) + "$" + fnd::hexString(derived);
}

bool verify(std::string_view password, const std::string& stored) {
    auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") {
        return false;
    }
    int iterations = std::atoi(std::string(parts[1]).c_str());
    auto salt = fromHex(parts[2]);
    auto expected = fromHex(parts[3]);
    if (iterations <= 0 || !salt || !expected || expected->size() != kHashBytes) {
        return false;
    }
    // The count comes from the record, so hashes made with another count still verify after the
    // default changes.
    fnd::Data derived = derive(password, *salt, iterations);
    return derived.size() == expected->size() && CRYPTO_memcmp(derived.data(), expected->data(), derived.size()) == 0;
}

} // namespace appsrv::password

namespace appsrv::password {

namespace {

// Hashes waiting per thread: a burst of logins waits a few seconds at most (well within a
// client's time-out) before the queue refuses more.
constexpr size_t kQueuedPerThread = 32;

size_t threadsOrDefault(size_t threads) {
    return threads > 0 ? threads : tools::WorkerPool::threadsForCores(1, 2, 64) / 2;
}

// The bound covers running and waiting jobs together, so the threads are subtracted: with 4
// threads, an `inHand` of 10 leaves 6 places, 3 still leaves 1, and 0 gives 4 * 32 = 128.
size_t queueLengthFor(size_t threads, size_t inHand) {
    return inHand == 0 ? threads * kQueuedPerThread : std::max(inHand, threads + 1) - threads;
}

} // namespace

Workers::Workers(size_t threads, size_t inHand, int iterations, Hook hook)
    : m_iterations(iterations), m_hook(std::move(hook)),
      m_pool(threadsOrDefault(threads), queueLengthFor(threadsOrDefault(threads), inHand)) {}

template <typename T>
std::optional<T> Workers::run(const std::string& client, std::function<T()> work) {
    auto result = std::make_shared<std::promise<std::optional<T>>>();
    auto future = result->get_future();
    bool queued = m_pool.trySubmit(
        client, [result, work = std::move(work), hook = m_hook, client](tools::WorkerPool::JobRun run) {
            if (run == tools::WorkerPool::JobRun::Cancelled) {
                // The caller is blocked on the future, so a cancelled job must answer too.
                result->set_value(std::nullopt);
                return;
            }
            if (hook) {
                hook(Stage::Started, client);
            }
            result->set_value(work());
        });
    // A refused job never fulfils the promise, so waiting on the future here would never end.
    if (!queued) {
        return std::nullopt;
    }
    if (m_hook) {
        // The job may already be running by now, so a hook can hear Started before Queued.
        m_hook(Stage::Queued, client);
    }
    return future.get();
}

std::optional<std::string> Workers::hash(const std::string& client, std::string_view password) {
    return run<std::string>(client, [text = std::string(password), iterations = m_iterations] {
        // The qualified name is needed: plain `hash` would find the member function here.
        return appsrv::password::hash(text, iterations);
    });
}

// Callers must tell empty from false: empty means the password was not checked, false that it did
// not match.
std::optional<bool> Workers::verify(const std::string& client, std::string_view password, const std::string& stored) {
    return run<bool>(client, [text = std::string(password), stored] { return appsrv::password::verify(text, stored); });
}

} // namespace appsrv::password
