#pragma once

#include "tools/appserver/AppServerConfig.h"
#include "tools/appserver/Ledger.h"
#include "tools/appserver/SessionTable.h"
#include "tools/appserver/SqliteDb.h"

#include "platform/foundation/Error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace appsrv {

// The application server's protocol without the HTTP around it: takes the request code
// of the URL and the form body, answers the reply body. Thread-safe: requests are
// handled one at a time.
class AppService {
public:
    struct HttpReply {
        std::string body;
        std::string contentType;
    };

    // Opens (and creates) the database; seeds it when asked and it holds no account.
    static std::unique_ptr<AppService> make(const AppServerConfig& config, std::optional<fnd::Error>* error);

    // `code` is the request code of the URL (six digits); `now` is the wall time.
    HttpReply handle(const std::string& code, const std::string& formBody, double now);

private:
    AppService(const AppServerConfig& config, std::unique_ptr<SqliteDb> db);

    struct Request;
    // What a sealed request code needs and which handler answers it.
    struct Route {
        enum class Account { Needed, NotNeeded };
        Account account;
        Outcome (*handler)(AppService&, Request&);
    };
    static const Route* routeOf(const std::string& code);

    HttpReply handleLocked(const std::string& code, const std::string& formBody, double now, std::string* user,
                           std::string* status);
    Outcome dispatchPlain(const std::string& code, const nlohmann::json& params, double now);

    Outcome login(Request& request);
    Outcome sendSmsCode(Request& request);
    Outcome signUp(Request& request);
    // The password rule and then the SMS code of the request ("ucode").
    Outcome checkNewPassword(Request& request, const std::string& phone, const std::string& newPassword);
    Outcome recoverPassword(Request& request);
    Outcome changePassword(Request& request);
    Outcome changeProfile(Request& request);
    Outcome checkInHistory(Request& request);
    Outcome messagePage(Request& request, const char* kind);
    Outcome messageUpdate(Request& request, const char* kind);
    Outcome gift(Request& request);
    Outcome purchase(Request& request);
    enum class RecordKind { Data, Coins };
    Outcome recordList(Request& request, RecordKind kind);
    Outcome activities(Request& request);

    AppServerConfig m_config;
    std::mutex m_mutex;
    std::unique_ptr<SqliteDb> m_db;
    Ledger m_ledger;
    SessionTable m_sessions;
};

} // namespace appsrv
