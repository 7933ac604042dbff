// The engine's side of crash capture: installing the handlers, recording a crash report
// handed to it, and folding the record a crash left into the containers at the next start.

#include "analytics/AnUtil.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUncaughtExceptionHandler.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

void TallyInternal::installUncaughtExceptionHandler() {
    TallyUncaughtExceptionHandler::install();
    if (auto facts = TallyUncaughtExceptionHandler::mainImageFacts()) {
        setErrorSupportInfo(*facts);
    }
    TallyUncaughtExceptionHandler::setRecording(true);
}

void TallyInternal::saveCrashInfo(const fnd::Notification& notification) {
    std::string reason = "(null)";
    if (const auto* text = notification.objectAs<std::string>()) {
        reason = *text;
    } else if (const auto* exception = notification.objectAs<std::exception_ptr>(); exception && *exception) {
        try {
            std::rethrow_exception(*exception);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
    }
    std::string stack = "(";
    for (const auto& line : TallyUncaughtExceptionHandler::backtrace()) {
        stack += "\n\t" + line;
    }
    stack += "\n)";
    error(reason + "\n(null)\n(" + stack);
}

void TallyInternal::error(const std::optional<std::string>& report) {
    if (!report) {
        return;
    }
    if (TallyApp::sharedInstance().crashReportEnabled()) {
        if (!m_errorSupportInfo) {
            anLog("Read binary image info failed!");
            return;
        }
        auto get = [this](const char* key) {
            auto it = m_errorSupportInfo->find(key);
            return it == m_errorSupportInfo->end() ? std::string("(null)") : it->second;
        };
        auto record = std::make_shared<AnError>();
        setEventSessionID(*record);
        record->context = AnUtil::utf8Text(*report) + "\n\ndSYM UUID: " + get("binary_uuid") +
                          "\nCPU Type: " + get("cpu_arch") + "\nSlide Address: " + get("slide_address") +
                          "\nBinary Image: " + get("image_name") + "\nBase Address: " + get("image_base_address") +
                          "\n";
        errors.push_back(record);
        record->outputUMLog();
        markCrashRecorded();
    }
    TallySession& session = TallySession::sharedInstance();
    session.setAppCrashed(true);
    session.appInactivate();
}

void TallyInternal::loadCrashRecord() {
    loadCache(); // the taken files the cache file names are settled first
    TallyUncaughtExceptionHandler::takeCrashRecords();
    std::vector<TallyUncaughtExceptionHandler::CrashRecord> crashes;
    for (const auto& name : TallyUncaughtExceptionHandler::takenCrashFiles()) {
        if (std::find(m_takenCrashFiles.begin(), m_takenCrashFiles.end(), name) != m_takenCrashFiles.end()) {
            continue; // in the containers already
        }
        auto file = TallyUncaughtExceptionHandler::crashRecords(name);
        if (!file) {
            // A crash report may be in what cannot be read: it is kept for a look. A link in
            // its place holds none of the program's, and is kept aside the same way, unread.
            const bool link = file.error()->code == ELOOP;
            TallyUncaughtExceptionHandler::keepTakenCrashFileAside(
                name, (link ? "the crash file is not read: " : "a crash report is lost: ") +
                          file.error()->localizedDescription);
            continue;
        }
        if (file->records.empty()) {
            TallyUncaughtExceptionHandler::retireTakenCrashFiles({ name }); // nothing in it
            continue;
        }
        // What cannot be read in it besides is kept aside once its records are kept.
        m_takenCrashFiles.push_back(name);
        crashes.insert(crashes.end(), file->records.begin(), file->records.end());
    }
    if (crashes.empty()) {
        return;
    }
    markCrashRecorded();
    std::stable_sort(crashes.begin(), crashes.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
    for (const auto& crash : crashes) {
        auto record = std::make_shared<AnError>();
        record->ts = crash.ts;
        record->context = AnUtil::utf8Text(crash.context); // the reason and the symbols, as written
        const std::string sessionId = AnUtil::utf8Text(crash.sessionId);
        if (!sessionId.empty()) {
            record->session_id = sessionId;
            // The crashed session never closed: its record ends at the crash.
            auto terminate = std::make_shared<AnTerminate>(crash.ts - crash.sessionStart);
            terminate->ts = crash.ts;
            terminate->session_id = sessionId;
            terminates.push_back(terminate);
        }
        errors.push_back(record);
        record->outputUMLog();
    }
}

// A crash report is kept across restarts for the version that recorded it: the cache
// restore takes errors back only for that version.
void TallyInternal::markCrashRecorded() {
    TallyConfig::setConfigure(fnd::DefaultsValue(AnUtil::appVersionString()), "AnAppVersion");
}

void TallyInternal::crashRecordsKept() {
    if (!m_takenCrashFiles.empty()) {
        TallyUncaughtExceptionHandler::retireTakenCrashFiles(std::exchange(m_takenCrashFiles, {}));
    }
}

void TallyInternal::settleTakenCrashFiles(const std::vector<std::string>& named, bool journalDamaged) {
    TallyUncaughtExceptionHandler::retireTakenCrashFiles(named); // their records are kept already
    if (!journalDamaged) {
        return; // the others are read by the next loadCrashRecord()
    }
    for (const auto& name : TallyUncaughtExceptionHandler::takenCrashFiles()) {
        if (std::find(named.begin(), named.end(), name) == named.end()) {
            // The damage may have named it.
            TallyUncaughtExceptionHandler::keepTakenCrashFileAside(name,
                                                                   "the cache file cannot account for a crash file");
        }
    }
}
