// The test programs change their environment (a home, a time zone, a proxy, a locale)
// while threads of theirs read it: the reachability watcher four times a second, the
// network thread, the run loops of the servers a test starts, and the C library itself
// (tzset). The C library's own setenv grows the array it owns with realloc(), which frees
// the old one, and unsetenv() shifts entries within it, so a getenv() in another thread at
// that moment reads freed memory (a crash, seen as a test program ended) or misses a
// variable that is there. Here every change builds a new array and publishes it whole;
// an array or an entry once published is never changed or freed, so a reader holds a
// consistent environment whatever comes after. These definitions take the place of the C
// library's in every test program, for every caller, as its main() calls setenv().
//
// What is kept grows with each change; test programs make hundreds at most.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

std::mutex& changes() {
    static auto* mutex = new std::mutex(); // never destroyed: threads change it as the process ends
    return *mutex;
}

// Every array and entry made here, so that what is published is never taken for a leak.
std::vector<void*>& kept() {
    static auto* all = new std::vector<void*>();
    return *all;
}

bool usableName(const char* name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr;
}

bool isEntryOf(const char* entry, std::string_view name) {
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

char* makeEntry(std::string_view name, const char* value) {
    const size_t valueLength = std::strlen(value);
    auto* entry = static_cast<char*>(std::malloc(name.size() + 1 + valueLength + 1));
    if (entry == nullptr) {
        return nullptr;
    }
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = '=';
    std::memcpy(entry + name.size() + 1, value, valueLength + 1);
    kept().push_back(entry);
    return entry;
}

// The entries of the environment as it stands.
std::vector<char*> currentEntries() {
    std::vector<char*> entries;
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
        entries.push_back(*at);
    }
    return entries;
}

// Publishes `entries` as the environment; -1 (ENOMEM) when there is no memory for it.
int publish(const std::vector<char*>& entries) {
    auto** array = static_cast<char**>(std::malloc((entries.size() + 1) * sizeof(char*)));
    if (array == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(array, entries.data(), entries.size() * sizeof(char*));
    array[entries.size()] = nullptr;
    kept().push_back(array);
    __atomic_store_n(&environ, array, __ATOMIC_RELEASE);
    return 0;
}

// Sets `name` to `entry` (made on demand from `value` when `entry` is null): in the place
// of its first entry, or at the end. Called with the changes' lock held.
int putEntry(std::string_view name, char* entry, const char* value, bool overwrite) {
    std::vector<char*> entries = currentEntries();
    const auto first = std::find_if(entries.begin(), entries.end(), [&](char* at) { return isEntryOf(at, name); });
    if (first != entries.end() && !overwrite) {
        return 0;
    }
    if (entry == nullptr && (entry = makeEntry(name, value)) == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    if (first != entries.end()) {
        *first = entry;
    } else {
        entries.push_back(entry);
    }
    return publish(entries);
}

int removeEntries(std::string_view name) {
    std::vector<char*> entries = currentEntries();
    if (std::erase_if(entries, [&](char* at) { return isEntryOf(at, name); }) == 0) {
        return 0;
    }
    return publish(entries);
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) noexcept {
    if (!usableName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(changes());
    return putEntry(name, nullptr, value, overwrite != 0);
}

int unsetenv(const char* name) noexcept {
    if (!usableName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(changes());
    return removeEntries(name);
}

// The string itself becomes the entry, as the caller may change it later; one without
// "=" removes the variable it names. As the C library's: no name is refused.
int putenv(char* string) noexcept {
    std::lock_guard lock(changes());
    const char* equals = std::strchr(string, '=');
    if (equals == nullptr) {
        (void)removeEntries(string);
        return 0;
    }
    return putEntry(std::string_view(string, size_t(equals - string)), string, nullptr, true);
}

int clearenv() noexcept {
    std::lock_guard lock(changes());
    __atomic_store_n(&environ, static_cast<char**>(nullptr), __ATOMIC_RELEASE);
    return 0;
}

} // extern "C"
