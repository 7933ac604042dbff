#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

struct FileAttributes {
    std::uint64_t size { 0 };
    double creationDate { 0 }; // seconds since 1970; the modification date where the file system keeps no birth time
    double modificationDate { 0 }; // seconds since 1970
    bool isDirectory { false };
    unsigned permissions { 0 }; // mode bits, 07777 at most
};

// File operations on paths, reporting failures as posix errors (fnd::posixError) with
// the path under kFilePathKey. Every function is safe to call from any thread.
class FileManager {
public:
    static bool fileExists(const std::string& path); // files and directories alike
    static bool isDirectory(const std::string& path);

    // Creates the directory and any missing ones above it, each the owner's alone (0700,
    // whatever the umask); an existing directory is fine and keeps its permissions.
    static std::optional<Error> createDirectory(const std::string& path);
    // Removes a file, or a directory with everything in it. A missing item is an error.
    static std::optional<Error> removeItem(const std::string& path);
    // Moves within or across file systems; fails when the destination exists.
    static std::optional<Error> moveItem(const std::string& from, const std::string& to);
    // Takes from the permissions of the file or folder at the path every bit that `allowed`
    // lacks (0600: the owner's alone; a bit is never added), on what lies there as it is: the
    // way to it is taken one name at a time from the folder `within` (by default the path's
    // own folder), and from the application's home (Paths::homePath()) when the path lies in
    // it, that folder being taken as it is named; no symbolic link is followed on the way. So
    // a link at the path or on the way, and what it leads to, are left as they are, and so
    // is a file with another name (a hard link, which may lie outside the home) and anything
    // else that is neither a regular file nor a folder. True when it took bits away; an error
    // when the way cannot be taken (nothing there, no permission, a path that does not lie in
    // `within`).
    static Result<bool> narrowPermissions(const std::string& path, unsigned allowed, const std::string& within = {});
    // The first symbolic link on the way narrowPermissions takes to the path, the path itself
    // included; none when there is none, or when the way cannot be taken.
    static std::optional<std::string> symbolicLinkOnTheWay(const std::string& path, const std::string& within = {});
    // Moves a damaged file out of the way, to the first free name among path.corrupt,
    // path.corrupt-2, ..., and returns that name.
    static Result<std::string> setAside(const std::string& path);
    // Copies a file or a whole directory; fails when the destination exists.
    static std::optional<Error> copyItem(const std::string& from, const std::string& to);

    // Replaces the file's contents so that a reader, or the file after a crash, holds
    // either the old or the new contents in full: the bytes go to a temporary file in the
    // same directory, which is flushed to disk and renamed over the path. The new file has
    // exactly `mode` (no umask applied), by default the owner's alone, as an application's
    // files are on the phone; the temporary file never has wider permissions.
    // Durability::Cache leaves out the flushes to disk: the file is still whole or absent
    // for readers, but a crash may lose it (for data that can be fetched again).
    enum class Durability { Flushed, Cache };
    static std::optional<Error> writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600,
                                                Durability durability = Durability::Flushed);
    static std::optional<Error> writeAtomically(const std::string& path, const Data& bytes, unsigned mode = 0600,
                                                Durability durability = Durability::Flushed);
    // For a process about to end: waits for the atomic writes under way on any thread and
    // holds every later one back for good (its thread blocks), so that ending the process
    // right after leaves no temporary file behind. Called once, just before the end.
    static void finishWritesForExit();
    // Removes the temporary files that atomic writes of `path` left behind when their
    // process ended during the write; one a running write holds (in any process) stays.
    static void removeLeftoversOfAtomicWrites(const std::string& path);

    // A file of more than `maxBytes` fails with EFBIG once that much has been read (at once
    // when its size says so): a file that never ends (a link to /dev/zero) cannot hold the
    // reader. It opens whatever the path names, a pipe a script comes through included.
    static Result<Data> readFile(const std::string& path, size_t maxBytes = SIZE_MAX);
    // The bytes as they are, not checked as UTF-8.
    static Result<std::string> readTextFile(const std::string& path, size_t maxBytes = SIZE_MAX);

    // The reader of a file the program keeps for itself (the files of its home: settings,
    // stores, journals, caches), in whose place anything may stand. It opens the path without
    // blocking, so a FIFO there cannot hold the caller; it reads a regular file only (links
    // followed), and at most `maxBytes` of it. The failures, each a posix error whose
    // description names the path:
    //   ENOENT   nothing is there (a first start), told apart from every other failure;
    //   ELOOP    a symbolic link that leads round in a loop (other open errors as open gives them);
    //   EISDIR   a directory;
    //   EINVAL   anything else that is not a regular file: a FIFO, a device such as /dev/zero,
    //            a socket (its description names which);
    //   EFBIG    a regular file of more than `maxBytes` (told from its size before a byte is read,
    //            or once a file that grows while it is read passes the bound).
    // Nothing is written, moved or removed: what to do with a file it refuses is the caller's.
    static Result<Data> readRegularFile(const std::string& path, size_t maxBytes);
    // The same, as text: the bytes as they are, not checked as UTF-8.
    static Result<std::string> readRegularTextFile(const std::string& path, size_t maxBytes);
    // The reader of a file whose values the program keeps and sends on (its settings, secrets,
    // cookies, vendor identifier, pasteboards): as readRegularFile, but a symbolic link in the
    // file's own place is not followed and fails with ELOOP ("a symbolic link, not a regular
    // file", kFilePathKey the path), so what is read is what the program wrote there and no
    // other file a link leads to. The folders on the way are taken as they are named (a home
    // folder that is a link is used as it is).
    static Result<Data> readRegularFileItself(const std::string& path, size_t maxBytes);
    static Result<std::string> readRegularTextFileItself(const std::string& path, size_t maxBytes);
    // The reader of a file the program wrote in a folder of its own and sends on: as
    // readRegularFile, but no symbolic link is followed on the way from `base` (taken as it
    // is) down to the file, the file itself included, so that what is read lies in `base`'s
    // own folders and is no other file a link leads to. A link on the way fails with ELOOP,
    // and the error's kFilePathKey names the link (the file's path, or a folder's); a path
    // that does not lie beneath `base` fails with EINVAL.
    static Result<Data> readRegularFileBeneath(const std::string& base, const std::string& path, size_t maxBytes);
    // For a file that another library opens in its own way (SQLite its database and
    // journals), which may wait for ever in the open of a FIFO or follow a link out of the
    // home: what stands at the path itself, a link not followed. Nothing there or a regular
    // file is no error; anything else is one whose description names the path and what
    // stands there: ELOOP a symbolic link, EISDIR a directory, EINVAL a FIFO, a socket or a
    // device. A path that cannot be looked at (no permission, a file where a folder should
    // be) is left to that opener, which fails on it in its own way.
    static std::optional<Error> checkRegularFileOrNothing(const std::string& path);
    static Result<FileAttributes> attributes(const std::string& path);
    static Result<std::uint64_t> fileSize(const std::string& path);
    // Names of the entries (no "." or ".."), sorted.
    static Result<std::vector<std::string>> contentsOfDirectory(const std::string& path);

    // Creates a new empty file with a unique name (mode 0600) in `directory` and returns
    // its path; the name starts with `prefix`.
    static Result<std::string> makeTemporaryFile(const std::string& directory, const std::string& prefix = "tmp");
};

} // namespace fnd
