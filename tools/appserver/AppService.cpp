#include "tools/appserver/AppService.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/PasswordHash.h"
#include "tools/appserver/WireCodec.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <map>
#include <set>

// Design notes
// ------------
// Road of one request (AppService::handle):
//   form body -> "param" -> for the plain codes: JSON text as it is; for every other
//   code: Base64 -> DES under a session key -> percent unescape -> JSON text. The key is
//   found by trying the keys held (SessionTable): a request carries nothing else that
//   could name its session.
// Replies are one JSON object of text members: "mc", "ms", "code" (request code - 1) and
// the payload. The key request, the logout and the plain codes answer in clear; the
// others are sealed under the key that opened the request.
// Invariants:
//   1. An envelope no held key opens, or one opened by an expired key, is answered in clear
//      with "QRC:0005": the client then fetches a new key and logs in again.
//   2. A request that needs an account but comes on a session without a login gets
//      "QRC:0005" too, under its key, for the same recovery.
//   3. The log gets one line per request: code, masked user, status. Never a password,
//      key, verification code or decrypted payload.

namespace appsrv {

using nlohmann::json;

namespace {

const std::set<std::string> kPlainCodes = { "100001", "300011", "300031", "500011", "500021" };

// Codes whose reply travels in clear although the request is sealed.
const std::set<std::string> kPlainReplyCodes = { "100071" };

constexpr size_t kMaxFieldBytes = 512;

std::string replyCodeOf(const std::string& code) {
    auto number = format::parseCount(code, 999999);
    return number && *number > 0 ? std::to_string(*number - 1) : "0";
}

// Replies never fail to serialise: a stray invalid byte becomes U+FFFD.
std::string jsonText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every member is text; a number is taken as its decimal text, anything else as absent.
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

size_t characterCount(const std::string& utf8) {
    size_t count = 0;
    for (unsigned char c : utf8) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

bool passwordAcceptable(const std::string& password) {
    size_t length = characterCount(password);
    return length >= 6 && length <= 16;
}

Outcome badRequest(const char* message) {
    return Outcome::failure(mc::kBadRequest, message);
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

AppService::HttpReply plainReply(const json& reply) {
    return { jsonText(reply), "application/json; charset=utf-8" };
}

std::optional<json> parseRequestObject(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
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

struct AppService::Request {
    SessionTable::Session session;
    json params;
    double now { 0 };
};

std::unique_ptr<AppService> AppService::make(const AppServerConfig& config, std::optional<fnd::Error>* error) {
    auto db = SqliteDb::open(config.databasePath, error);
    if (!db) {
        return nullptr;
    }
    auto service = std::unique_ptr<AppService>(new AppService(config, std::move(db)));
    try {
        service->m_ledger.createSchema();
        if (config.seedDemo && !service->m_ledger.hasUsers()) {
            service->m_ledger.seedDemo(fnd::now());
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

AppService::AppService(const AppServerConfig& config, std::unique_ptr<SqliteDb> db)
    : m_config(config), m_db(std::move(db)), m_ledger(*m_db), m_sessions(config.keyLifetimeSeconds) {}

AppService::HttpReply AppService::handle(const std::string& code, const std::string& formBody, double now) {
    std::lock_guard lock(m_mutex);
    std::string user;
    std::string status;
    HttpReply reply = handleLocked(code, formBody, now, &user, &status);
    fnd::logf("appserver: %s user=%s -> %s", code.c_str(), user.empty() ? "-" : format::maskPhone(user).c_str(),
              status.c_str());
    return reply;
}

AppService::HttpReply AppService::handleLocked(const std::string& code, const std::string& formBody, double now,
                                               std::string* user, std::string* status) {
    auto answerInClear = [&](const Outcome& outcome) {
        *status = outcome.mc;
        return plainReply(replyJson(outcome, code));
    };
    auto fields = wire::parseFormBody(formBody);
    if (!fields || !fields->count("param")) {
        return answerInClear(badRequest("请求格式错误。"));
    }
    const std::string& paramText = fields->at("param");

    try {
        if (kPlainCodes.count(code)) {
            auto params = parseRequestObject(paramText);
            if (!params || (params->contains("code") && param(*params, "code") != code)) {
                return answerInClear(badRequest("请求格式错误。"));
            }
            return answerInClear(dispatchPlain(code, *params, now));
        }

        auto cipher = wire::base64Decode(paramText);
        if (!cipher) {
            return answerInClear(badRequest("请求格式错误。"));
        }
        // A wrong key yields valid padding now and then, so a key only counts when what it
        // opens is a JSON object. Failing that, a key that opens the envelope to some text
        // is taken as the sender's, so the sender learns that its request was malformed.
        auto opened =
            m_sessions.open(*cipher, now, [](const std::string& text) { return parseRequestObject(text).has_value(); });
        if (opened.status == SessionTable::Opened::Status::NoKey) {
            opened = m_sessions.open(*cipher, now, [](const std::string&) { return true; });
        }
        *user = opened.session.phone;
        if (opened.status != SessionTable::Opened::Status::Ok) {
            return answerInClear(Outcome::failure(mc::kKeyExpired, "会话已过期，正在重新连接。"));
        }

        auto params = parseRequestObject(opened.text);
        Request request { opened.session, params ? *params : json::object(), now };
        Outcome outcome;
        try {
            const Route* route = routeOf(code);
            if (!params || (request.params.contains("code") && param(request.params, "code") != code)) {
                outcome = badRequest("请求格式错误。");
            } else if (!route) {
                outcome = badRequest("不支持的请求。");
            } else if (route->account == Route::Account::Needed &&
                       (request.session.phone.empty() || !m_ledger.user(request.session.phone))) {
                outcome = Outcome::failure(mc::kKeyExpired, "登录已失效，正在重新登录。");
            } else {
                outcome = route->handler(*this, request);
            }
        } catch (const DbFailure& failure) {
            // Sealed, so the client can read it and show the message.
            outcome = storeFailure(code, failure);
        }
        *user = request.session.phone;
        *status = outcome.mc;
        json reply = replyJson(outcome, code);
        if (kPlainReplyCodes.count(code)) {
            return plainReply(reply);
        }
        auto sealed = wire::seal(jsonText(reply), opened.session.keyText);
        if (!sealed) {
            return answerInClear(Outcome::failure(mc::kServerError, "返回的数据过多，请稍后再试。"));
        }
        return { *sealed, "text/plain; charset=utf-8" };
    } catch (const DbFailure& failure) {
        return answerInClear(storeFailure(code, failure));
    }
}

Outcome AppService::dispatchPlain(const std::string& code, const json& params, double now) {
    if (code == "100001") {
        auto session = m_sessions.create(now);
        auto wrapped = wire::seal(session.keyText, m_config.bootstrapKey);
        if (!wrapped) {
            m_sessions.remove(session.id);
            return Outcome::failure(mc::kServerError, "服务器密钥配置错误。");
        }
        return Outcome::success(json { { "k", *wrapped } });
    }
    if (code == "300011") {
        return Outcome::success(json { { "ismust", m_config.forceUpdate ? 1 : 0 }, { "appv", m_config.appVersion } });
    }
    if (code == "300031") {
        return Outcome::success(json { { "img", m_config.advertImage } });
    }
    if (code == "500011") {
        const DirectFlowSettings& flow = m_config.directFlow;
        return Outcome::success(json { { "host1", flow.host1 },
                                       { "port1", flow.port1 },
                                       { "host3", flow.host3 },
                                       { "port3", flow.port3 },
                                       { "mdopDXKey", flow.dxKey },
                                       { "mdopDXSecret", flow.dxSecret },
                                       { "mdopIsstart", flow.isStart } });
    }
    // 500021: a directed-flow card for the number.
    if (!format::carrierOfNumber(param(params, "phone"))) {
        return badRequest("手机号码不正确。");
    }
    return Outcome::success(json { { "card", wire::randomDigits(19) } });
}

const AppService::Route* AppService::routeOf(const std::string& code) {
    using Account = Route::Account;
    static const std::map<std::string, Route> kRoutes = {
        { "100011", { Account::NotNeeded, [](AppService& s, Request& r) { return s.sendSmsCode(r); } } },
        { "100021", { Account::NotNeeded, [](AppService& s, Request& r) { return s.login(r); } } },
        { "100031", { Account::NotNeeded, [](AppService& s, Request& r) { return s.signUp(r); } } },
        { "100041", { Account::Needed, [](AppService& s, Request& r) { return s.changeProfile(r); } } },
        { "100051", { Account::NotNeeded, [](AppService& s, Request& r) { return s.recoverPassword(r); } } },
        { "100061", { Account::Needed, [](AppService& s, Request& r) { return s.changePassword(r); } } },
        { "100071",
          { Account::NotNeeded,
            [](AppService& s, Request& r) {
                s.m_sessions.remove(r.session.id);
                return Outcome::success();
            } } },
        { "100081",
          { Account::Needed, [](AppService& s, Request& r) { return s.m_ledger.checkIn(r.session.phone, r.now); } } },
        { "100091", { Account::Needed, [](AppService& s, Request& r) { return s.checkInHistory(r); } } },
        { "100101", { Account::Needed, [](AppService& s, Request& r) { return s.messagePage(r, "activity"); } } },
        { "100111", { Account::Needed, [](AppService& s, Request& r) { return s.messageUpdate(r, "activity"); } } },
        { "100131", { Account::Needed, [](AppService& s, Request& r) { return s.messagePage(r, "friend"); } } },
        { "100141", { Account::Needed, [](AppService& s, Request& r) { return s.messageUpdate(r, "friend"); } } },
        { "200011",
          { Account::Needed,
            [](AppService& s, Request& r) {
                return s.m_ledger.recharge(r.session.phone, param(r.params, "flowId"), r.now);
            } } },
        { "200021", { Account::Needed, [](AppService& s, Request& r) { return s.gift(r); } } },
        { "200041",
          { Account::Needed,
            [](AppService& s, Request&) {
                return Outcome::success(json { { "flows", s.m_ledger.products() } });
            } } },
        { "200061", { Account::Needed, [](AppService& s, Request& r) { return s.purchase(r); } } },
        { "200071",
          { Account::Needed,
            [](AppService& s, Request& r) {
                return s.m_ledger.exchange(r.session.phone, param(r.params, "flowId"), r.now);
            } } },
        { "200081",
          { Account::Needed,
            [](AppService& s, Request& r) { return Outcome::success(s.m_ledger.balances(r.session.phone)); } } },
        { "200091",
          { Account::Needed,
            [](AppService& s, Request& r) {
                return Outcome::success(json { { "hb", s.m_ledger.stockedPackages(r.session.phone) } });
            } } },
        { "200101", { Account::Needed, [](AppService& s, Request& r) { return s.recordList(r, RecordKind::Data); } } },
        { "200111",
          { Account::Needed,
            [](AppService& s, Request& r) { return Outcome::success(s.m_ledger.balances(r.session.phone)); } } },
        { "200121", { Account::Needed, [](AppService& s, Request& r) { return s.recordList(r, RecordKind::Coins); } } },
        { "300021",
          { Account::NotNeeded,
            [](AppService& s, Request&) {
                return Outcome::success(json { { "images", s.m_ledger.banners() } });
            } } },
        { "400011", { Account::NotNeeded, [](AppService& s, Request& r) { return s.activities(r); } } },
    };
    auto it = kRoutes.find(code);
    return it == kRoutes.end() ? nullptr : &it->second;
}

Outcome AppService::login(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uname"));
    auto user = m_ledger.user(phone);
    if (!user) {
        return Outcome::failure(mc::kNoSuchUser, "该用户不存在，请先注册。");
    }
    if (!password::verify(param(request.params, "upass"), user->passwordHash)) {
        return Outcome::failure(mc::kWrongPassword, "用户名或密码错误。");
    }
    m_sessions.bindUser(request.session.id, phone);
    request.session.phone = phone;
    json payload { { "phone", user->phone },     { "nickname", user->nickname },
                   { "sex", user->sex },         { "birthday", user->birthday },
                   { "address", user->address }, { "headimg", user->headImg },
                   { "qq", user->qq },           { "ltmRate", std::to_string(user->discount) } };
    const ObjectStoreSettings& store = m_config.objectStore;
    if (!store.bucketName.empty()) {
        payload["csBucketName"] = store.bucketName;
        payload["csEndPoint"] = store.endPoint;
        payload["csKey"] = store.accessKey;
        payload["csSecretKey"] = store.secretKey;
        payload["csheadImg"] = store.headImgDirectory;
    }
    return Outcome::success(std::move(payload));
}

Outcome AppService::sendSmsCode(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    if (!format::carrierOfNumber(phone)) {
        return badRequest("请输入正确的手机号码。");
    }
    Outcome refusal;
    std::string smsCode =
        m_ledger.issueSmsCode(phone, request.now, m_config.smsCodeLifetimeSeconds, m_config.smsResendSeconds, &refusal);
    if (smsCode.empty()) {
        return refusal;
    }
    if (m_config.smsSink) {
        m_config.smsSink(phone, smsCode);
    }
    return Outcome::success();
}

Outcome AppService::checkNewPassword(Request& request, const std::string& phone, const std::string& newPassword) {
    if (!passwordAcceptable(newPassword)) {
        return badRequest("密码须为6到16位。");
    }
    // The code is checked last, so a refusal for another reason does not use it up.
    return m_ledger.checkSmsCode(phone, param(request.params, "ucode"), request.now, m_config.smsCodeLifetimeSeconds);
}

Outcome AppService::signUp(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    std::string newPassword = param(request.params, "upass");
    if (!format::carrierOfNumber(phone)) {
        return badRequest("请输入正确的手机号码。");
    }
    if (m_ledger.user(phone)) {
        return Outcome::failure(mc::kAccountExists, "该手机号已注册，请直接登录。");
    }
    if (Outcome checked = checkNewPassword(request, phone, newPassword); !checked.succeeded()) {
        return checked;
    }
    m_ledger.createUser(phone, newPassword, m_config.newUserDiscount, request.now);
    return Outcome::success();
}

Outcome AppService::recoverPassword(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    std::string newPassword = param(request.params, "newPass");
    if (!m_ledger.user(phone)) {
        return Outcome::failure(mc::kNoSuchUser, "该用户不存在，请先注册。");
    }
    if (Outcome checked = checkNewPassword(request, phone, newPassword); !checked.succeeded()) {
        return checked;
    }
    m_ledger.setPassword(phone, newPassword);
    m_sessions.unbindUser(phone);
    return Outcome::success();
}

Outcome AppService::changePassword(Request& request) {
    const std::string& phone = request.session.phone;
    std::string newPassword = param(request.params, "newPass");
    auto user = m_ledger.user(phone);
    if (!user || !password::verify(param(request.params, "oldPass"), user->passwordHash)) {
        return Outcome::failure(mc::kRefused, "原密码错误。");
    }
    if (!passwordAcceptable(newPassword)) {
        return badRequest("密码须为6到16位。");
    }
    m_ledger.setPassword(phone, newPassword);
    m_sessions.unbindUser(phone, request.session.id);
    return Outcome::success();
}

Outcome AppService::changeProfile(Request& request) {
    json fields = json::object();
    for (const char* key : { "headImg", "qq", "birthDay", "address", "nickName", "sex" }) {
        if (!request.params.contains(key)) {
            continue;
        }
        std::string value = param(request.params, key);
        if (value.size() > kMaxFieldBytes) {
            return badRequest("资料内容过长。");
        }
        fields[key] = value;
    }
    std::string sex = param(fields, "sex");
    if (!(sex.empty() || sex == "0" || sex == "1" || sex == "2")) {
        return badRequest("性别不正确。");
    }
    std::string birthday = param(fields, "birthDay");
    if (!birthday.empty() && (birthday.size() != 10 || !format::parseTimeText(birthday))) {
        return badRequest("生日格式不正确。");
    }
    m_ledger.updateProfile(request.session.phone, fields);
    return Outcome::success();
}

Outcome AppService::checkInHistory(Request& request) {
    auto window = parseWindow(request.params, false);
    if (!window) {
        return badRequest("日期格式不正确。");
    }
    return Outcome::success(
        json { { "qd", m_ledger.checkInHistory(request.session.phone, window->begin, window->end) } });
}

Outcome AppService::messagePage(Request& request, const char* kind) {
    auto paging = parsePaging(request.params);
    auto status = format::parseCount(param(request.params, "status"), 2);
    if (!paging || !status) {
        return badRequest("请求参数不正确。");
    }
    json list = m_ledger.messages(request.session.phone, kind, *status, paging->first, paging->second);
    return Outcome::success(json { { "item", std::move(list) } });
}

Outcome AppService::messageUpdate(Request& request, const char* kind) {
    auto action = format::parseCount(param(request.params, "type"), 1);
    if (!action) {
        return badRequest("请求参数不正确。");
    }
    return m_ledger.updateMessages(request.session.phone, kind, param(request.params, "msgId"), *action);
}

Outcome AppService::gift(Request& request) {
    std::string receiver = withoutBlanks(param(request.params, "receiver"));
    if (!format::carrierOfNumber(receiver)) {
        return badRequest("请输入正确的手机号码。");
    }
    if (receiver == request.session.phone) {
        return Outcome::failure(mc::kRefused, "不能转赠给自己。");
    }
    return m_ledger.gift(request.session.phone, param(request.params, "flowId"), receiver, request.now);
}

Outcome AppService::purchase(Request& request) {
    auto model = format::parseCount(param(request.params, "model"), INT32_MAX);
    auto count = format::parseCount(param(request.params, "num"), 99);
    if (!model || !count || *count < 1) {
        return badRequest("请选择流量包。");
    }
    return m_ledger.purchase(request.session.phone, *model, *count, request.now);
}

Outcome AppService::recordList(Request& request, RecordKind kind) {
    auto type = format::parseCount(param(request.params, "type"), kind == RecordKind::Data ? 8 : 4);
    auto window = parseWindow(request.params, true);
    if (!type || !window) {
        return badRequest("请求参数不正确。");
    }
    json payload = kind == RecordKind::Data ? m_ledger.flowList(request.session.phone, *type, *window)
                                            : m_ledger.coinList(request.session.phone, *type, *window);
    payload["type"] = std::to_string(*type);
    return Outcome::success(std::move(payload));
}

Outcome AppService::activities(Request& request) {
    std::string carrier = param(request.params, "ispCx");
    auto paging = parsePaging(request.params);
    if (!(carrier == "1" || carrier == "2" || carrier == "3" || carrier == "5") || !paging) {
        return badRequest("请求参数不正确。");
    }
    json list = m_ledger.activities(param(request.params, "type"), carrier, paging->first, paging->second);
    return Outcome::success(json { { "activity", std::move(list) }, { "ispCx", carrier } });
}

} // namespace appsrv
