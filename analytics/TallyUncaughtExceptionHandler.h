#pragma once

#include "platform/foundation/Result.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Crash capture: fatal signals and uncaught C++ exceptions leave a crash record that the
// next start turns into an error record.
class TallyUncaughtExceptionHandler {
public:
    // Signal number -> name, for the five fatal signals caught and SIGTRAP.
    static const std::map<int, std::string>& signals();
    // The current thread's call stack, one symbol line per frame.
    static std::vector<std::string> backtrace();

    // Installs the handlers (again after an earlier install only refreshes what they write).
    // The handlers that were in place before are kept and run after ours.
    static void install();
    // Whether a crash is recorded (crash capture switched on); handlers stay installed.
    static void setRecording(bool recording);
    // What the handlers copy into a record: refreshed at each session start.
    static void setSessionFacts(const std::string& sessionId, double sessionStart);

    // Facts about the main executable's image, for symbolicating a stack.
    static std::optional<std::map<std::string, std::string>> mainImageFacts();
    // A build id as text: a 16-byte id in the form of a UUID (upper-case, 8-4-4-4-12
    // digits), an id of any other length as all its upper-case digits.
    static std::string buildIdText(const uint8_t* bytes, size_t length);

    struct CrashRecord {
        double ts { 0 };
        std::string sessionId;
        double sessionStart { 0 };
        std::string context;
    };
    // The file the handlers write (crashRecordPath) is taken before its records are read:
    // moved to a name of its own in the same directory, the move made lasting, so that a
    // crash after that starts a new file and a write of the cache file can name the taken
    // files whose records it took (TallyCacheFile::HandOver::crashes).
    // The name of the file taken now; none when there was no file or it could not be moved
    // (logged; it stays for a later start).
    static std::optional<std::string> takeCrashRecords();
    // The names of the taken files in the directory.
    static std::vector<std::string> takenCrashFiles();
    // Whether the name is one takeCrashRecords() gives; a name read back from the cache file
    // is used only then.
    static bool isTakenCrashFile(const std::string& name);
    struct CrashFile {
        std::vector<CrashRecord> records; // oldest first
        bool unreadable { false };        // it also holds what is no record (a damaged one, say)
    };
    // The records of the taken file (none for a file that is gone or holds nothing but zeros,
    // which a power cut may leave). Fails when it holds bytes of which no record can be read
    // (damage in a record's first line, say), or cannot be read at all: such a file is kept
    // aside, not removed.
    static fnd::Result<CrashFile> crashRecords(const std::string& name);
    // The taken files whose records are kept (in the cache file, or in envelopes it names):
    // each is removed, or kept aside when it holds what could not be read as well, the
    // change made lasting. The file is read again for that, so that a start which ends
    // before it does this leaves it to the next one as it was.
    static void retireTakenCrashFiles(const std::vector<std::string>& names);
    // Keeps the taken file for a look under another name, saying why in one line: no start
    // reads it again.
    static void keepTakenCrashFileAside(const std::string& name, const std::string& why);
    static std::string crashRecordPath();

    bool dismissed { false }; // kept with a handler made for a crash; nothing reads it
};
