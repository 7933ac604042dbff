#pragma once

#include "tools/objectstore/ObjectFiles.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// What the files of ObjectFiles share: ObjectFiles.cpp (the files, buckets, objects, appends
// and uploads at run time), ObjectFilesRecords.cpp (the records: read and checked in one place,
// and their written form) and ObjectFilesOpening.cpp (the opening: the take-over of the older
// layout, and the accounting for every file).
namespace objstore {

namespace fs = std::filesystem;
using nlohmann::json;

// A folder of the store is narrowed to its owner as it lies in the folder the data folder is
// in (in the application's home, when the data is kept there), never through a link in its
// place or on the way (to a folder outside, which is not the store's to change): a link and
// what it leads to stay as they are.
void narrowOwnFolder(const fs::path& folder, const fs::path& root);

// A folder of the store is made owner-only and narrowed as above. 0, or why not (errno).
int makeOwnFolder(const fs::path& folder, const fs::path& root);

std::string nameOf(const std::string& key);

bool isLowerHex(const std::string& text);

// Whether the name is "<owner>.<serial>", a data file the store named for the owner (an
// object's name, or "part-<n>"): the serial as newSerial() makes it.
bool isDataNameOf(const std::string& name, const std::string& owner);

// The number of a part's record file, "part-<n>.json" as the store names it; nothing for
// another name.
std::optional<int> partNumberOf(const std::string& name);

// Reads the fields of a record by their types. The first field that is missing where it
// must be there, or of another type, makes the record damaged; so does a field that was
// never read (one the store does not write).
class Fields {
public:
    explicit Fields(const json& object) : m_object(object) {}

    void text(const char* name, std::string& into, bool required = false) {
        if (const json* value = find(name, required); value && value->is_string()) {
            into = value->get<std::string>();
        } else if (value) {
            wrong(name, "text");
        }
    }
    // A length: a whole number, not negative.
    void length(const char* name, int64_t& into, bool required = false) {
        const json* value = find(name, required);
        if (!value) {
            return;
        }
        if (value->is_number_unsigned() && value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
            into = static_cast<int64_t>(value->get<uint64_t>());
        } else if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() >= 0) {
            into = value->get<int64_t>();
        } else {
            wrong(name, "a whole number of bytes");
        }
    }
    void flag(const char* name, bool& into) {
        if (const json* value = find(name, false); value && value->is_boolean()) {
            into = value->get<bool>();
        } else if (value) {
            wrong(name, "true or false");
        }
    }
    void texts(const char* name, std::map<std::string, std::string>& into) {
        const json* value = find(name, false);
        if (!value) {
            return;
        }
        if (!value->is_object()) {
            wrong(name, "an object of texts");
            return;
        }
        for (auto it = value->begin(); it != value->end(); ++it) {
            if (!it->is_string()) {
                wrong(name, "an object of texts");
                return;
            }
            into[it.key()] = it->get<std::string>();
        }
    }
    // Whether the record is whole: nothing was wrong, and no field was left unread.
    bool whole(std::string* why) {
        if (m_problem.empty() && m_read != m_object.size()) {
            m_problem = "a field the store does not write";
        }
        if (why && !m_problem.empty()) {
            *why = m_problem;
        }
        return m_problem.empty();
    }

private:
    const json* find(const char* name, bool required) {
        auto found = m_object.find(name);
        if (found == m_object.end()) {
            if (required && m_problem.empty()) {
                m_problem = std::string("no \"") + name + "\"";
            }
            return nullptr;
        }
        ++m_read;
        return &*found;
    }
    void wrong(const char* name, const char* type) {
        if (m_problem.empty()) {
            m_problem = std::string("\"") + name + "\" is not " + type;
        }
    }

    const json& m_object;
    size_t m_read { 0 };
    std::string m_problem;
};

// The fields that describe an object's version, which a record of the older layout held
// alone; the length is read by the caller.
void readDescription(Fields& fields, ObjectRecord& record);

bool knownObjectType(const std::string& type);

// A record as written: the fields that say something (a text left empty is none).
json jsonOf(const ObjectRecord& record);

json jsonOf(const PartRecord& part);

json jsonOf(const UploadRecord& upload);

json jsonOf(const BucketRecord& bucket);

} // namespace objstore
