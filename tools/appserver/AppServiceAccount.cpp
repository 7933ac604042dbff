#include "tools/appserver/AppServiceInternal.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/WireCodec.h"

#include "platform/foundation/Log.h"

#include <cmath>

// The account operations: key-protected logins with their throttle, verification codes,
// sign-up, password recovery and change, and the profile. Password hashes are made and
// checked on the password threads (password::Workers), never under the store's lock.

namespace appsrv {

using nlohmann::json;
using service::badRequest;
using service::param;
using service::withoutBlanks;

namespace {

constexpr size_t kMaxFieldBytes = 512;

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

// The device token of the request's cookie: the first of the form the server hands out.
std::string deviceOf(const std::string& cookieHeader) {
    for (const std::string& value : service::cookieValues(cookieHeader, AppService::kDeviceCookie)) {
        if (value.size() == 32 && value.find_first_not_of("0123456789abcdef") == std::string::npos) {
            return value;
        }
    }
    return {};
}

Outcome tooManyAttempts(double waitSeconds) {
    // Not "wrong password": the password was not checked, and the client's automatic
    // re-login forgets stored credentials on that answer.
    int seconds = static_cast<int>(std::ceil(waitSeconds));
    return Outcome::failure(mc::kRefused, fnd::stringFormat("尝试次数过多，请%d秒后再试。", seconds));
}

} // namespace

Outcome AppService::login(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uname"));
    LoginClient client { request.client, deviceOf(request.cookieHeader) };
    LoginThrottle::Ticket attempt = m_logins.admit(phone, client, request.now);
    if (!attempt.admitted()) {
        return tooManyAttempts(attempt.waitSeconds());
    }
    auto user = ledger()->user(phone);
    if (!user) {
        attempt.unknownNumber();
        return Outcome::failure(mc::kNoSuchUser, "该用户不存在，请先注册。");
    }
    const std::string checkedHash = user->passwordHash;
    auto good = m_passwords.verify(request.client, param(request.params, "upass"), checkedHash);
    if (!good) {
        return service::busy();
    }
    // The check ran without the store's lock: the login is settled under it, against the
    // password as it is now, so that one checked against a password changed meanwhile is
    // not let in (nor remembered) after the change has ended the number's sessions.
    {
        auto locked = ledger();
        user = locked->user(phone);
        if (!*good || !user || user->passwordHash != checkedHash) {
            attempt.failed();
            return Outcome::failure(mc::kWrongPassword, "用户名或密码错误。");
        }
        attempt.succeeded();
        // The device is known to the number from now on by its cookie: renewed when the
        // number issued it, else a new one.
        rememberDevice(request, *locked, phone, client);
        m_sessions.bindUser(request.session.token, phone);
    }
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

void AppService::rememberDevice(Request& request, Ledger& store, const std::string& phone, const LoginClient& client) {
    std::string device = m_logins.remember(phone, client, request.now, wire::randomToken());
    store.keepKnownClients(phone, m_logins.knownClients(phone), request.now - m_config.logins.knownForSeconds);
    request.setCookie =
        service::setCookie(kDeviceCookie, device, static_cast<int64_t>(m_config.logins.knownForSeconds));
}

Outcome AppService::logout(Request& request) {
    m_sessions.remove(request.session.token);
    return Outcome::success();
}

Outcome AppService::sendSmsCode(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    if (!format::isMobileNumber(phone)) {
        return badRequest("请输入正确的手机号码。");
    }
    Outcome refusal;
    std::string smsCode = ledger()->issueSmsCode(phone, request.client, request.now, &refusal);
    if (smsCode.empty()) {
        return refusal;
    }
    if (m_config.smsSink) {
        m_config.smsSink(phone, smsCode);
    }
    return Outcome::success();
}

Outcome AppService::setNewPassword(Request& request, const std::string& phone, const char* passwordKey,
                                   const std::function<Outcome(Ledger&, const std::string& hash)>& store) {
    std::string newPassword = param(request.params, passwordKey);
    if (!passwordAcceptable(newPassword)) {
        return badRequest("密码须为6到16位。");
    }
    // The code is checked before the costly hash and used up only after it, so a refusal
    // for another reason does not use it up. A phone the number knows counts its wrong codes
    // apart from its address, so that a stranger behind the same address (a shared NAT)
    // cannot spend its tries; anyone else counts by address.
    std::string code = param(request.params, "ucode");
    std::string client = m_logins.knownDevice(phone, deviceOf(request.cookieHeader), request.now);
    if (client.empty()) {
        client = request.client;
    }
    Outcome checked = ledger()->checkSmsCode(phone, code, client, request.now, Ledger::SmsUse::Check);
    if (!checked.succeeded()) {
        return checked;
    }
    auto hash = m_passwords.hash(request.client, newPassword);
    if (!hash) {
        return service::busy();
    }
    auto locked = ledger();
    Outcome used = locked->checkSmsCode(phone, code, client, request.now, Ledger::SmsUse::Consume);
    return used.succeeded() ? store(*locked, *hash) : used;
}

Outcome AppService::signUp(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    if (!format::isMobileNumber(phone)) {
        return badRequest("请输入正确的手机号码。");
    }
    if (ledger()->user(phone)) {
        return Outcome::failure(mc::kAccountExists, "该手机号已注册，请直接登录。");
    }
    return setNewPassword(request, phone, "upass", [&](Ledger& store, const std::string& hash) {
        if (!store.createUser(phone, hash, m_config.newUserDiscount, request.now)) {
            return Outcome::failure(mc::kAccountExists, "该手机号已注册，请直接登录。");
        }
        return Outcome::success();
    });
}

Outcome AppService::recoverPassword(Request& request) {
    std::string phone = withoutBlanks(param(request.params, "uphone"));
    if (!ledger()->user(phone)) {
        return Outcome::failure(mc::kNoSuchUser, "该用户不存在，请先注册。");
    }
    // Under the store's lock with the new password, as a login is settled: no login checked
    // against the old one ends after this.
    return setNewPassword(request, phone, "newPass", [&](Ledger& store, const std::string& hash) {
        store.setPasswordHash(phone, hash);
        m_sessions.unbindUser(phone);
        m_logins.forgetClients(phone);
        m_logins.clear(phone, request.client);
        return Outcome::success();
    });
}

Outcome AppService::changePassword(Request& request) {
    const std::string& phone = request.session.phone;
    // Logged in: the change is held by the session's own wrong old passwords alone, from
    // whatever addresses its copies come (a thief holding one gets no more by using many),
    // and nobody's else (a stranger behind the same address, a thief with only the device's
    // cookie).
    LoginThrottle::Ticket attempt = m_logins.admit(phone, { request.client, {}, request.session.token }, request.now,
                                                   LoginThrottle::Attempt::LoggedIn);
    if (!attempt.admitted()) {
        return tooManyAttempts(attempt.waitSeconds());
    }
    std::string newPassword = param(request.params, "newPass");
    auto user = ledger()->user(phone);
    if (!user) {
        return Outcome::failure(mc::kRefused, "原密码错误。");
    }
    const std::string checkedHash = user->passwordHash;
    auto good = m_passwords.verify(request.client, param(request.params, "oldPass"), checkedHash);
    if (!good) {
        return service::busy();
    }
    if (!*good) {
        attempt.failed();
        return Outcome::failure(mc::kRefused, "原密码错误。");
    }
    attempt.succeeded();
    if (!passwordAcceptable(newPassword)) {
        return badRequest("密码须为6到16位。");
    }
    auto hash = m_passwords.hash(request.client, newPassword);
    if (!hash) {
        return service::busy();
    }
    // The old password was checked without the store's lock: the change is made only if it
    // is still the password, so that a change or recovery made meanwhile is not undone.
    auto locked = ledger();
    user = locked->user(phone);
    if (!user || user->passwordHash != checkedHash) {
        return Outcome::failure(mc::kRefused, "原密码错误。");
    }
    // The new password and who knows it go into the store together: a restart finds the
    // old clients forgotten and the phone that made the change known.
    SqliteDb::Transaction transaction(*m_db);
    locked->setPasswordHash(phone, *hash);
    // Every login ends, the one the change came through too: a copy of that session (the
    // reason for a change, often) reads nothing more. The program logs out and in again.
    m_sessions.unbindUser(phone);
    // Whoever logged in under the old password is a stranger again; the phone that made
    // the change knows the new one and stays known, by a new token, so that no copy of its
    // old cookie is worth anything.
    m_logins.forgetClients(phone);
    rememberDevice(request, *locked, phone, { request.client, {} });
    transaction.commit();
    return Outcome::success();
}

Outcome AppService::changeProfile(Request& request) {
    json fields = json::object();
    for (const char* key : { "headImg", "qq", "birthDay", "address", "nickName", "sex" }) {
        auto it = request.params.find(key);
        if (it == request.params.end()) {
            continue;
        }
        // Every field is text; anything else (null, a number, an array) would wipe or
        // garble the stored field.
        if (!it->is_string()) {
            return badRequest("资料格式不正确。");
        }
        std::string value = it->get<std::string>();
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
    ledger()->updateProfile(request.session.phone, fields);
    return Outcome::success();
}

} // namespace appsrv
