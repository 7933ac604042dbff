#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/DefaultsValue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fnd {

// The defaults store: a typed key-value map that outlives the process, kept as one JSON
// file.
//
// Design notes:
//  1. All values live in memory; the file is read once, when the store is made, and
//     written whole by synchronize() (temporary file, fsync, rename: a crash leaves the
//     old or the new file, never a mix). Setting a value does not write by itself. The
//     temporary file of a write cut off by a crash is removed when a store of that file
//     is made next; a process that ends through FileManager::finishWritesForExit()
//     leaves none.
//  2. A file that cannot be read or is not a store file is renamed aside (".corrupt",
//     ".corrupt-2", ...) so nothing is overwritten that someone may want to rescue; the
//     store starts empty and says so once in the log. So is anything in the file's place
//     that is not a regular file (a FIFO, a link to a device) and a file larger than
//     kMaxStoreBytes: the store is read without blocking and within that bound.
//  3. Every operation may be called from any thread. One mutex guards the map; writes of
//     the file are serialised by a second one, so two synchronize() calls never race on
//     the temporary file, and a synchronize() that returns has written every change made
//     before it was called. Setting a value equal to the stored one changes nothing, and
//     synchronize() without a change since the last write writes nothing.
//  4. File form: a JSON object from key to value. Text, numbers, bools and arrays are
//     plain JSON; the other kinds are one-member objects: {"date": seconds since 1970},
//     {"data": "hex"}, {"dictionary": {...}}, and {"double": "nan"|"inf"|"-inf"} for the
//     doubles JSON cannot write. The file is readable by its owner only (mode 0600).
class UserDefaults {
public:
    // The application's store: Library/Preferences/defaults.json under the home directory
    // (Paths). Made on first use and never destroyed.
    static UserDefaults& standard();

    // The most of the file that is read: settings take kilobytes, and anything past this
    // is no store this program wrote.
    static constexpr size_t kMaxStoreBytes = 16 * 1024 * 1024;

    explicit UserDefaults(std::string filePath);
    ~UserDefaults(); // writes what is not written yet
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    void setValue(const std::string& key, DefaultsValue value);
    void setString(const std::string& key, std::string text) { setValue(key, DefaultsValue(std::move(text))); }
    void setInteger(const std::string& key, int64_t value) { setValue(key, DefaultsValue(value)); }
    void setDouble(const std::string& key, double value) { setValue(key, DefaultsValue(value)); }
    void setBool(const std::string& key, bool value) { setValue(key, DefaultsValue(value)); }
    void setDate(const std::string& key, double secondsSince1970) {
        setValue(key, DefaultsValue::date(secondsSince1970));
    }
    void setData(const std::string& key, Data bytes) { setValue(key, DefaultsValue(std::move(bytes))); }
    void setArray(const std::string& key, DefaultsValue::Array array) {
        setValue(key, DefaultsValue(std::move(array)));
    }
    void setDictionary(const std::string& key, DefaultsValue::Dictionary dictionary) {
        setValue(key, DefaultsValue(std::move(dictionary)));
    }
    void removeObject(const std::string& key);

    std::optional<DefaultsValue> object(const std::string& key) const;
    // The text, or a number's decimal text (9099 reads "9099", true reads "1").
    std::optional<std::string> string(const std::string& key) const;
    // A number (a double truncated, a bool as 0 or 1) or a text that is a decimal number;
    // 0 for anything else.
    int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    // A bool, a non-zero number, or a text "1", "true" or "yes" in any case.
    bool boolean(const std::string& key) const;
    std::optional<double> date(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;
    std::optional<DefaultsValue::Array> array(const std::string& key) const;
    std::optional<DefaultsValue::Dictionary> dictionary(const std::string& key) const;
    std::vector<std::string> keys() const;

    // Writes the store to its file. True when the file holds every change made so far;
    // false (and one log line) when it cannot be written.
    bool synchronize();

    const std::string& filePath() const { return m_filePath; }

private:
    void load();

    const std::string m_filePath;

    mutable std::mutex m_mutex; // guards the three below
    std::map<std::string, DefaultsValue> m_values;
    uint64_t m_generation { 0 };      // counts changes
    bool m_lastWriteFailed { false }; // so a failing disk is logged once per streak

    std::mutex m_writeMutex;            // serialises writes of the file
    uint64_t m_writtenGeneration { 0 }; // generation the file holds; guarded by m_writeMutex
};

} // namespace fnd
