#include "tools/appserver/AppServiceInternal.h"

#include "tools/appserver/DemoWeb.h"
#include "tools/appserver/Formats.h"
#include "tools/appserver/WireCodec.h"

#include "tools/common/HttpFront.h"
#include "tools/common/WorkerPool.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <map>

// Design notes
// ------------
// Road of one request (AppService::handle):
//   form body -> "param" -> for the plain codes: JSON text as it is; for every other
//   code: Base64 -> DES under the session's key -> percent unescape -> JSON text. The
//   session is the one the request's cookie names (the key answer sets it); a request
//   without a usable cookie gets a bounded search over recent sessions (SessionTable).
// Replies are one JSON object of text members: "mc", "ms", "code" (request code - 1) and
// the payload. The key request, the logout and the plain codes answer in clear; the
// others are sealed under the key that opened the request.
// Invariants:
//   1. The server seals only what it understood, and acts only on requests: a key opens
//      an envelope only when the text under it is a request, a JSON object whose "code"
//      is the URL's (a code the server knows) and that carries no answer's "mc" or "ms".
//      Anything else is answered in clear, under no one's key: an unknown code with
//      "QRC:0001" before any key is tried; an envelope no live session's key opens to a
//      request with "QRC:0005" (the client then fetches a new key and logs in again), or
//      with "QRC:0001" when the key of the session its cookie names decrypts it to no
//      request (bad escapes, invalid UTF-8, no such object), so that the client does not
//      re-key and send it again. A stranger's bytes tried against every recent key so
//      never make the server act on, or seal for, the person whose key they chance to
//      decrypt under, and an answer sent back never passes for a request.
//   2. A request that needs an account but comes on a session without a login gets
//      "QRC:0005" too, under its key, for the same recovery.
//   3. No lock is held while an envelope is opened or a reply sealed; the store's lock
//      only around each store operation; password hashing runs on its own threads.
//   4. The log gets one line per request: code, masked user, status. Never a password,
//      key, verification code or decrypted payload.

namespace appsrv {

using nlohmann::json;
using service::badRequest;
using service::param;
using service::withoutBlanks;

namespace {

std::string replyCodeOf(const std::string& code) {
    auto number = format::parseCount(code, 999999);
    return number && *number > 0 ? std::to_string(*number - 1) : "0";
}

// Replies never fail to serialise: a stray invalid byte becomes U+FFFD.
std::string jsonText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json replyJson(const Outcome& outcome, const std::string& code) {
    json reply = outcome.payload.is_object() ? outcome.payload : json::object();
    reply["mc"] = outcome.mc;
    reply["ms"] = outcome.ms;
    reply["code"] = replyCodeOf(code);
    return reply;
}

Outcome storeFailure(const std::string& code, const DbFailure& failure) {
    fnd::logf("appserver: %s store failure: %s", code.c_str(), failure.what());
    return Outcome::failure(mc::kServerError, "服务器繁忙，请稍后再试。");
}

AppService::HttpReply plainReply(const json& reply, int status = 200) {
    return { status, jsonText(reply), "application/json; charset=utf-8", {} };
}

// Read by the platform's reader, which refuses nesting deeper than any request holds, as it
// refuses text that is no JSON: a value nested a million deep would end the process on the
// first copy or walk of it, each level a call deeper.
std::optional<json> parseRequestObject(const std::string& text) {
    auto parsed = fnd::parseJson(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

enum class CodeMember { Required, Optional };

// Whether a request object is one for the URL's code: its "code" names that code (a
// sealed request must carry it, as the application's always do), and it carries none of
// an answer's members. An answer is a sealed text of the server's own making: sent back,
// it must never act on anyone.
bool isRequestFor(const json& params, const std::string& code, CodeMember member) {
    if (params.contains("mc") || params.contains("ms")) {
        return false;
    }
    if (!params.contains("code")) {
        return member == CodeMember::Optional;
    }
    return param(params, "code") == code;
}

// The reader a session key must pass to count as opening a sealed request of `code`.
std::optional<json> readSealedRequest(const std::string& escapedText, const std::string& code) {
    auto text = wire::percentUnescape(escapedText);
    auto params = text ? parseRequestObject(*text) : std::nullopt;
    if (!params || !isRequestFor(*params, code, CodeMember::Required)) {
        return std::nullopt;
    }
    return params;
}

// "curPage" (from 1) and "pageSize" (from 1).
std::optional<std::pair<int64_t, int64_t>> parsePaging(const json& params) {
    auto page = format::parseCount(param(params, "curPage"), 1000000);
    auto size = format::parseCount(param(params, "pageSize"), 1000);
    if (!page || !size || *page < 1 || *size < 1) {
        return std::nullopt;
    }
    return std::pair { *page, *size };
}

// The window of a dated list: from the first date to the end of the second ("yyyy-MM-dd"
// means the whole day).
std::optional<ListWindow> parseWindow(const json& params, bool paged) {
    std::string beginText = param(params, "beginTime");
    std::string endText = param(params, "endTime");
    auto begin = format::parseTimeText(beginText);
    auto end = format::parseTimeText(endText);
    if (!begin || !end) {
        return std::nullopt;
    }
    ListWindow window;
    window.begin = *begin;
    window.end = endText.size() == 10 ? format::startOfNextDay(*end) : *end;
    if (paged) {
        auto paging = parsePaging(params);
        if (!paging) {
            return std::nullopt;
        }
        std::tie(window.page, window.pageSize) = *paging;
    }
    return window;
}

} // namespace

namespace service {

std::string param(const json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_integer()) {
        return std::to_string(it->get<int64_t>());
    }
    return {};
}

std::string withoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

std::string clientKey(const std::string& address) {
    return tools::peerKey(address);
}

std::vector<std::string> cookieValues(const std::string& header, std::string_view name) {
    std::vector<std::string> values;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        std::string_view pair(header.data() + start, (end == std::string::npos ? header.size() : end) - start);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            values.emplace_back(pair.substr(name.size() + 1));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return values;
}

std::string setCookie(std::string_view name, const std::string& value, int64_t maxAgeSeconds) {
    std::string text = std::string(name) + "=" + value + "; Path=/rezuvuDovirozuv/APP; HttpOnly";
    if (maxAgeSeconds > 0) {
        text += "; Max-Age=" + std::to_string(maxAgeSeconds);
    }
    return text;
}

} // namespace service

std::unique_ptr<AppService> AppService::make(const AppServerConfig& config, std::optional<fnd::Error>* error) {
    auto db = SqliteDb::open(config.databasePath, error);
    if (!db) {
        return nullptr;
    }
    auto service = std::unique_ptr<AppService>(new AppService(config, std::move(db)));
    if (!config.advertImageFile.empty() && !service->loadAdvert(error)) {
        return nullptr;
    }
    try {
        service->m_ledger.createSchema();
        // Who logged in to each number is kept in the store; the counts of failures start
        // afresh.
        double now = fnd::now();
        for (const auto& [phone, known] : service->m_ledger.knownClients(now - config.logins.knownForSeconds)) {
            service->m_logins.restoreKnown(phone, { known }, now);
        }
        if (config.seedDemo && !service->m_ledger.hasUsers()) {
            service->m_ledger.seedDemo(now, config.passwordIterations);
            if (config.extraRecordCount > 0) {
                if (!service->m_ledger.user(config.extraRecordsPhone)) {
                    throw DbFailure("--records names " + format::maskPhone(config.extraRecordsPhone) +
                                    ", which is no demo account");
                }
                service->m_ledger.addDemoRecords(config.extraRecordsPhone, config.extraRecordCount, now);
            }
            fnd::log("appserver: demo data seeded");
        }
    } catch (const DbFailure& failure) {
        if (error) {
            *error = fnd::Error::make("AppServerStore", 1, failure.what());
        }
        return nullptr;
    }
    return service;
}

namespace {

// A login waits for its hash on one of the front's workers. The hashes in hand, running
// and waiting, are kept to half the front's workers (its default when it has none set:
// eight a core, 32 to 512), so that a flood of logins, answered busy beyond that, leaves
// the other half to everyone else's requests.
size_t hashesInHand(const HttpLimits& limits) {
    size_t workers = limits.workers > 0 ? limits.workers : tools::WorkerPool::threadsForCores(8, 32, 512);
    return std::max<size_t>(workers / 2, 1);
}

} // namespace

AppService::AppService(const AppServerConfig& config, std::unique_ptr<SqliteDb> db)
    : m_config(config), m_db(std::move(db)), m_ledger(*m_db, config.sms),
      m_sessions(config.keyLifetimeSeconds, config.sessions), m_logins(config.logins),
      m_passwords(config.passwordThreads, hashesInHand(config.http), config.passwordIterations,
                  config.passwordWorkHook) {}

const AppService::Route* AppService::routeOf(const std::string& code) {
    using Account = Route::Account;
    using Channel = Route::Channel;
    using Reply = Route::Reply;
    constexpr Channel kSealed = Channel::Sealed;
    constexpr Account kNeeded = Account::Needed;
    constexpr Account kAnyone = Account::NotNeeded;
    // clang-format off
    static const std::map<std::string, Route> kRoutes = {
        // Plain channel.
        { "100001", { Channel::Plain, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.issueSessionKey(r); } } },
        { "300011", { Channel::Plain, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.versionInfo(r); } } },
        { "300031", { Channel::Plain, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.advert(r); } } },
        { "500011", { Channel::Plain, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.directFlowSettings(r); } } },
        { "500021", { Channel::Plain, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.directFlowCard(r); } } },
        // Accounts.
        { "100011", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.sendSmsCode(r); } } },
        { "100021", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.login(r); } } },
        { "100031", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.signUp(r); } } },
        { "100041", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.changeProfile(r); } } },
        { "100051", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.recoverPassword(r); } } },
        { "100061", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.changePassword(r); } } },
        { "100071", { kSealed, kAnyone, Reply::Clear, [](AppService& s, Request& r) { return s.logout(r); } } },
        // Check-in and messages.
        { "100081", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.checkIn(r); } } },
        { "100091", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.checkInHistory(r); } } },
        { "100101", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.messagePage(r, "activity"); } } },
        { "100111", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.messageUpdate(r, "activity"); } } },
        { "100131", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.messagePage(r, "friend"); } } },
        { "100141", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.messageUpdate(r, "friend"); } } },
        // Packages and 岚币.
        { "200011", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.recharge(r); } } },
        { "200021", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.gift(r); } } },
        { "200041", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.products(r); } } },
        { "200061", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.purchase(r); } } },
        { "200071", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.exchange(r); } } },
        { "200081", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.balances(r); } } },
        { "200091", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.stockedPackages(r); } } },
        { "200101", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.recordList(r, RecordKind::Data); } } },
        { "200111", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.balances(r); } } },
        { "200121", { kSealed, kNeeded, Reply::Sealed, [](AppService& s, Request& r) { return s.recordList(r, RecordKind::Coins); } } },
        // Home and activities.
        { "300021", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.banners(r); } } },
        { "400011", { kSealed, kAnyone, Reply::Sealed, [](AppService& s, Request& r) { return s.activities(r); } } },
    };
    // clang-format on
    auto it = kRoutes.find(code);
    return it == kRoutes.end() ? nullptr : &it->second;
}

AppService::HttpReply AppService::handle(const std::string& code, const std::string& formBody, double now) {
    HttpCall call;
    call.code = code;
    call.body = formBody;
    return handle(call, now);
}

AppService::HttpReply AppService::handle(const HttpCall& call, double now) {
    std::string user;
    std::string status;
    HttpReply reply = process(call, now, &user, &status);
    fnd::logf("appserver: %s user=%s -> %s", call.code.c_str(), user.empty() ? "-" : format::maskPhone(user).c_str(),
              status.c_str());
    return reply;
}

AppService::HttpReply AppService::refusal(const std::string& code, int status) const {
    Outcome outcome = status == 413 ? badRequest("请求内容过大。") : service::busy();
    fnd::logf("appserver: %s refused with HTTP %d", code.empty() ? "-" : code.c_str(), status);
    return plainReply(replyJson(outcome, code), status);
}

AppService::HttpReply AppService::process(const HttpCall& call, double now, std::string* user, std::string* status) {
    if (call.resource == "lookup") {
        *status = "lookup";
        return storeLookup(call);
    }
    if (call.resource == "advert") {
        *status = m_advertBytes.empty() ? "no advert" : "advert";
        if (m_advertBytes.empty()) {
            return { 404, "no advert\n", "text/plain; charset=utf-8", {} };
        }
        return { 200, m_advertBytes, m_advertType, {} };
    }
    if (call.resource == "picture" || call.resource == "page") {
        return demoWeb(call, status);
    }
    auto answerInClear = [&](const Outcome& outcome) {
        *status = outcome.mc;
        return plainReply(replyJson(outcome, call.code));
    };
    auto fields = wire::parseFormBody(call.body);
    if (!fields || !fields->count("param")) {
        return answerInClear(badRequest("请求格式错误。"));
    }
    const std::string& paramText = fields->at("param");
    const Route* route = routeOf(call.code);
    // No key is tried for a code the server does not know: nothing could be answered
    // under it but a failure, and a failure sealed under someone's key is a sealed text a
    // stranger could send back.
    if (!route) {
        return answerInClear(badRequest("不支持的请求。"));
    }
    try {
        if (route->channel == Route::Channel::Sealed) {
            return processSealed(call, *route, paramText, now, user, status);
        }
        auto params = parseRequestObject(paramText);
        if (!params || !isRequestFor(*params, call.code, CodeMember::Optional)) {
            return answerInClear(badRequest("请求格式错误。"));
        }
        Request request { {},        std::move(*params), now, service::clientKey(call.clientAddress),
                          call.host, call.cookieHeader,  {} };
        if (auto replacement = takeReplacement(call.code)) {
            *status = "replaced";
            return plainReply(*replacement);
        }
        HttpReply reply = answerInClear(route->handler(*this, request));
        reply.setCookie = request.setCookie;
        return reply;
    } catch (const DbFailure& failure) {
        return answerInClear(storeFailure(call.code, failure));
    }
}

AppService::HttpReply AppService::processSealed(const HttpCall& call, const Route& route, const std::string& paramText,
                                                double now, std::string* user, std::string* status) {
    auto answerInClear = [&](const Outcome& outcome) {
        *status = outcome.mc;
        return plainReply(replyJson(outcome, call.code));
    };
    auto cipher = wire::base64Decode(paramText);
    if (!cipher) {
        return answerInClear(badRequest("请求格式错误。"));
    }
    bool malformed = false;
    auto opened = m_sessions.open(
        *cipher, service::cookieValues(call.cookieHeader, kSessionCookie), now,
        [&](const std::string& text) { return readSealedRequest(text, call.code); }, &malformed);
    if (!opened) {
        // In clear either way: an envelope that opens to no request was not understood,
        // and the server seals only what it understood.
        return answerInClear(malformed ? badRequest("请求格式错误。")
                                       : Outcome::failure(mc::kKeyExpired, "会话已过期，正在重新连接。"));
    }
    Request request { opened->session, std::move(opened->request), now, service::clientKey(call.clientAddress),
                      call.host,       call.cookieHeader,          {} };
    if (auto replacement = takeReplacement(call.code)) {
        *user = request.session.phone;
        *status = "replaced";
        return sealedReply(*opened, route, *replacement);
    }
    Outcome outcome;
    try {
        if (route.account == Route::Account::Needed && request.session.phone.empty()) {
            outcome = Outcome::failure(mc::kKeyExpired, "登录已失效，正在重新登录。");
        } else {
            outcome = route.handler(*this, request);
        }
    } catch (const DbFailure& failure) {
        // Sealed, so the client can read it and show the message.
        outcome = storeFailure(call.code, failure);
    }
    *user = request.session.phone;
    *status = outcome.mc;
    HttpReply reply = sealedReply(*opened, route, replyJson(outcome, call.code));
    reply.setCookie = request.setCookie;
    return reply;
}

AppService::HttpReply AppService::sealedReply(const SessionTable::Opened& opened, const Route& route,
                                              const json& reply) {
    if (route.reply == Route::Reply::Clear) {
        return plainReply(reply);
    }
    auto sealed = opened.session.key->seal(jsonText(reply));
    if (!sealed) {
        return plainReply(
            replyJson(Outcome::failure(mc::kServerError, "返回的数据过多，请稍后再试。"), reply.value("code", "")));
    }
    return { 200, *sealed, "text/plain; charset=utf-8", {} };
}

void AppService::replaceNextReply(const std::string& code, json reply) {
    std::lock_guard lock(m_replacementMutex);
    m_replacements[code].push_back(std::move(reply));
}

std::optional<json> AppService::takeReplacement(const std::string& code) {
    std::lock_guard lock(m_replacementMutex);
    auto it = m_replacements.find(code);
    if (it == m_replacements.end()) {
        return std::nullopt;
    }
    json reply = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) {
        m_replacements.erase(it);
    }
    return reply;
}

AppService::HttpReply AppService::demoWeb(const HttpCall& call, std::string* status) {
    if (call.resource == "picture") {
        std::lock_guard lock(m_pictureMutex);
        auto cached = m_pictures.find(call.resourceName);
        if (cached == m_pictures.end()) {
            auto bytes = demo::picture(call.resourceName);
            if (!bytes) {
                *status = "no picture";
                return { 404, "no such picture\n", "text/plain; charset=utf-8", {} };
            }
            cached = m_pictures.emplace(call.resourceName, std::move(*bytes)).first;
        }
        *status = "picture";
        return { 200, cached->second, "image/png", {} };
    }
    demo::PageLookups lookups;
    lookups.activities = [this] { return ledger()->activities("", "5", 1, 100); }; // a list's largest page
    lookups.nickname = [this](const std::string& phone) {
        auto user = ledger()->user(phone);
        return user ? user->nickname : std::string();
    };
    auto html = demo::page(call.resourceName, call.query, call.host, lookups);
    if (!html) {
        *status = "no page";
        return { 404, "no such page\n", "text/plain; charset=utf-8", {} };
    }
    *status = "page";
    return { 200, *html, "text/html; charset=utf-8", {} };
}

// ---- plain channel ----

Outcome AppService::issueSessionKey(Request& request) {
    auto session = m_sessions.create(request.now);
    auto wrapped = session.key ? wire::seal(session.key->text(), m_config.bootstrapKey) : std::nullopt;
    if (!wrapped) {
        m_sessions.remove(session.token);
        return Outcome::failure(mc::kServerError, "服务器密钥配置错误。");
    }
    request.setCookie = service::setCookie(kSessionCookie, session.token);
    return Outcome::success(json { { "k", *wrapped } });
}

Outcome AppService::versionInfo(Request&) {
    return Outcome::success(json { { "ismust", m_config.forceUpdate ? 1 : 0 }, { "appv", m_config.appVersion } });
}

Outcome AppService::advert(Request& request) {
    std::string image = m_config.advertImage;
    if (image.empty() && !m_advertBytes.empty() && format::isHostHeader(request.host)) {
        image = "http://" + request.host + "/rezuvuDovirozuv/advert/" + m_advertName;
    }
    return Outcome::success(json { { "img", image } });
}

bool AppService::loadAdvert(std::optional<fnd::Error>* error) {
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = fnd::Error::make("AppServerAdvert", 1, m_config.advertImageFile + ": " + why);
        }
        return false;
    };
    auto size = fnd::FileManager::fileSize(m_config.advertImageFile);
    if (!size) {
        return fail("cannot be read");
    }
    if (*size == 0 || *size > kMaxAdvertBytes) {
        return fail("must hold 1 byte to 8 MiB");
    }
    auto bytes = fnd::FileManager::readTextFile(m_config.advertImageFile);
    if (!bytes) {
        return fail("cannot be read");
    }
    static const struct {
        std::string_view magic;
        const char* type;
        const char* name;
    } kKinds[] = {
        { "\x89PNG\r\n\x1a\n", "image/png", "advert.png" },
        { "\xff\xd8\xff", "image/jpeg", "advert.jpg" },
        { "GIF8", "image/gif", "advert.gif" },
    };
    for (const auto& kind : kKinds) {
        if (std::string_view(*bytes).substr(0, kind.magic.size()) == kind.magic) {
            m_advertBytes = std::move(*bytes);
            m_advertType = kind.type;
            m_advertName = kind.name;
            return true;
        }
    }
    return fail("is no PNG, JPEG or GIF picture");
}

AppService::HttpReply AppService::storeLookup(const HttpCall& call) const {
    const StoreSettings& store = m_config.store;
    json results = json::array();
    if (call.lookupId == store.appId) {
        std::string page = store.pageUrl;
        if (page.empty() && format::isHostHeader(call.host)) {
            page = "http://" + call.host + "/store/app/id" + store.appId;
        }
        results.push_back(json { { "version", store.version }, { "trackViewUrl", page } });
    }
    return plainReply(json { { "resultCount", results.size() }, { "results", std::move(results) } });
}

Outcome AppService::directFlowSettings(Request&) {
    const DirectFlowSettings& flow = m_config.directFlow;
    return Outcome::success(json { { "host1", flow.host1 },
                                   { "port1", flow.port1 },
                                   { "host3", flow.host3 },
                                   { "port3", flow.port3 },
                                   { "mdopDXKey", flow.dxKey },
                                   { "mdopDXSecret", flow.dxSecret },
                                   { "mdopIsstart", flow.isStart } });
}

Outcome AppService::directFlowCard(Request& request) {
    if (!format::isMobileNumber(param(request.params, "phone"))) {
        return badRequest("手机号码不正确。");
    }
    return Outcome::success(json { { "card", wire::randomDigits(19) } });
}

// ---- wallet, records and messages ----

Outcome AppService::checkIn(Request& request) {
    return ledger()->checkIn(request.session.phone, request.now);
}

Outcome AppService::recharge(Request& request) {
    return ledger()->recharge(request.session.phone, param(request.params, "flowId"), request.now);
}

Outcome AppService::products(Request&) {
    return Outcome::success(json { { "flows", ledger()->products() } });
}

Outcome AppService::exchange(Request& request) {
    return ledger()->exchange(request.session.phone, param(request.params, "flowId"), request.now);
}

Outcome AppService::balances(Request& request) {
    return Outcome::success(ledger()->balances(request.session.phone));
}

Outcome AppService::stockedPackages(Request& request) {
    return Outcome::success(json { { "hb", ledger()->stockedPackages(request.session.phone) } });
}

Outcome AppService::banners(Request& request) {
    json list = ledger()->banners();
    for (auto& banner : list) {
        for (const char* key : { "url", "jumpLink" }) {
            banner[key] = demo::withHost(banner[key].get<std::string>(), request.host);
        }
    }
    return Outcome::success(json { { "images", std::move(list) } });
}

Outcome AppService::checkInHistory(Request& request) {
    auto window = parseWindow(request.params, false);
    if (!window) {
        return badRequest("日期格式不正确。");
    }
    return Outcome::success(
        json { { "qd", ledger()->checkInHistory(request.session.phone, window->begin, window->end) } });
}

Outcome AppService::messagePage(Request& request, const char* kind) {
    auto paging = parsePaging(request.params);
    auto status = format::parseCount(param(request.params, "status"), 2);
    if (!paging || !status) {
        return badRequest("请求参数不正确。");
    }
    json list = ledger()->messages(request.session.phone, kind, *status, paging->first, paging->second);
    return Outcome::success(json { { "item", std::move(list) } });
}

Outcome AppService::messageUpdate(Request& request, const char* kind) {
    auto action = format::parseCount(param(request.params, "type"), 1);
    if (!action) {
        return badRequest("请求参数不正确。");
    }
    return ledger()->updateMessages(request.session.phone, kind, param(request.params, "msgId"), *action);
}

Outcome AppService::gift(Request& request) {
    std::string receiver = withoutBlanks(param(request.params, "receiver"));
    if (!format::isMobileNumber(receiver)) {
        return badRequest("请输入正确的手机号码。");
    }
    if (receiver == request.session.phone) {
        return Outcome::failure(mc::kRefused, "不能转赠给自己。");
    }
    return ledger()->gift(request.session.phone, param(request.params, "flowId"), receiver, request.now);
}

Outcome AppService::purchase(Request& request) {
    auto model = format::parseCount(param(request.params, "model"), INT32_MAX);
    auto count = format::parseCount(param(request.params, "num"), 99);
    if (!model || !count || *count < 1) {
        return badRequest("请选择流量包。");
    }
    return ledger()->purchase(request.session.phone, *model, *count, request.now);
}

Outcome AppService::recordList(Request& request, RecordKind kind) {
    auto type = format::parseCount(param(request.params, "type"), kind == RecordKind::Data ? 8 : 4);
    auto window = parseWindow(request.params, true);
    if (!type || !window) {
        return badRequest("请求参数不正确。");
    }
    json payload = kind == RecordKind::Data ? ledger()->flowList(request.session.phone, *type, *window)
                                            : ledger()->coinList(request.session.phone, *type, *window);
    payload["type"] = std::to_string(*type);
    return Outcome::success(std::move(payload));
}

Outcome AppService::activities(Request& request) {
    std::string carrier = param(request.params, "ispCx");
    auto paging = parsePaging(request.params);
    if (!(carrier == "1" || carrier == "2" || carrier == "3" || carrier == "5") || !paging) {
        return badRequest("请求参数不正确。");
    }
    json list = ledger()->activities(param(request.params, "type"), carrier, paging->first, paging->second);
    for (auto& activity : list) {
        for (const char* key : { "pic", "address" }) {
            activity[key] = demo::withHost(activity[key].get<std::string>(), request.host);
        }
    }
    return Outcome::success(json { { "activity", std::move(list) }, { "ispCx", carrier } });
}

} // namespace appsrv
