#pragma once

#include "analytics/TallyCacheFile.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>
#include <vector>

// The envelope files one packing makes, on their way from the cache file's records to the
// upload. They are written under names the upload does not list, the cache file is then
// written without their records and with their names (the one step that hands the records
// over), and only then are they moved to their envelope names. A kill anywhere leaves the
// records in the cache file or in an envelope, never in both: a start moves the files the
// cache file names into place and removes every other one (recover), or keeps it aside when
// the cache file was damaged.
class TallyHandOver {
public:
    TallyHandOver() = default;
    ~TallyHandOver(); // abandons what is still staged
    TallyHandOver(const TallyHandOver&) = delete;
    TallyHandOver& operator=(const TallyHandOver&) = delete;

    // Writes the envelope, to disk, under a name of its own in the envelope directory; false
    // (logged) when it could not.
    bool stage(const fnd::Data& envelope, int64_t milliseconds);
    // The staged files take the place of the envelope file at the path (which holds the same
    // records): it goes when they come.
    void replaces(const std::string& path);
    // The names of the staged and replaced files, for the cache file.
    const TallyCacheFile::HandOver& names() const { return m_names; }
    // Makes the staged files' names as lasting as their bytes: the cache file, in another
    // directory, must not name a file a power cut could take back.
    void settleStaged() const;
    // The cache file no longer holds their records: removes the replaced files and moves
    // every staged file to its envelope name (the first free one from its time in
    // milliseconds).
    void complete();
    // Nothing was handed over: removes the staged files.
    void abandon();

    // At the first reading of the cache file of a process: settles the hand-over the cache
    // file names, which an earlier process may have left half done (removes what it
    // replaced, moves what it staged into place), and removes the other staged files (their
    // records are still in the cache file or in the files they were to replace, or were
    // never kept). When the cache file was damaged, or could not be read at all, the staged
    // files it does not name are kept aside instead: it may have named them.
    static void recover(const TallyCacheFile::HandOver& handedOver, bool journalDamaged);

private:
    TallyCacheFile::HandOver m_names;
};
