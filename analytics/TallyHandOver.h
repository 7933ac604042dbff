#pragma once

#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>
#include <vector>

// The envelope files one packing makes, on their way from the cache file's records to the
// upload. They are written under names the upload does not list, the cache file is then
// written without their records and with their names (the one step that hands the records
// over), and only then are they moved to their envelope names. A kill anywhere leaves the
// records in the cache file or in an envelope, never in both: a start moves the files the
// cache file names into place and removes every other one (recover).
class TallyHandOver {
public:
    TallyHandOver() = default;
    ~TallyHandOver(); // abandons what is still staged
    TallyHandOver(const TallyHandOver&) = delete;
    TallyHandOver& operator=(const TallyHandOver&) = delete;

    // Writes the envelope, to disk, under a name of its own in the envelope directory; false
    // (logged) when it could not.
    bool stage(const fnd::Data& envelope, int64_t milliseconds);
    // The names of the staged files, for the cache file.
    const std::vector<std::string>& names() const { return m_names; }
    // The cache file no longer holds their records: moves every staged file to its envelope
    // name (the first free one from its time in milliseconds).
    void complete();
    // Nothing was handed over: removes the staged files.
    void abandon();

    // At the first reading of the cache file of a process: moves the staged files an earlier
    // process left that the cache file names into place, and removes the others (their
    // records are still in the cache file, or were never kept).
    static void recover(const std::vector<std::string>& handedOver);

private:
    std::vector<std::string> m_names;
};
