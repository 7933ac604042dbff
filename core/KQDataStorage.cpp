#include "core/KQDataStorage.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SecretStore.h"
#include "platform/foundation/UserDefaults.h"

#include <initializer_list>

// Design notes:
//  1. Every value is a text in fnd::UserDefaults::standard(), written out (synchronised)
//     after each single-key write, so a group save writes the file once per key and a
//     reader on another thread may see a group half written, as callers expect.
//  2. The secret keys live in fnd::SecretStore::standard() instead, account = key name.
//     Saving one also removes any copy under the same name from the defaults, so no
//     plain-text copy can linger there. A failing credential store is logged (without
//     the value) and reads as no value; the secret never falls back to the defaults.
//  3. Group reads stop at the first key without a value (an empty text is a value).

namespace {

const std::initializer_list<const char*> kProfileKeys = { "uname",   "sex", "birthDay", "address",
                                                          "headImg", "qq",  "discount" };
const std::initializer_list<const char*> kIpPortKeys = { "ip", "port" };
const std::initializer_list<const char*> kDirectFlowKeys = { "host1",     "port1",        "host3",      "port3",
                                                             "mdopDXKey", "mdopDXSecret", "mdopIsstart" };
const std::initializer_list<const char*> kActPwdSaveKeys = { "account", "pwd", "isRemActPwd" };
const std::initializer_list<const char*> kActPwdReadKeys = { "isRemActPwd", "account", "pwd" };
const std::initializer_list<const char*> kLastParamKeys = { "param", "code" };

void saveGroup(const KQDataStorage::Info& info, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = info.find(key);
        KQDataStorage::saveInfo(it == info.end() ? std::nullopt : std::optional<std::string>(it->second), key);
    }
}

KQDataStorage::Info readGroup(std::initializer_list<const char*> keys) {
    KQDataStorage::Info info;
    for (const char* key : keys) {
        auto value = KQDataStorage::readInfo(key);
        if (!value) {
            break;
        }
        info.emplace(key, std::move(*value));
    }
    return info;
}

} // namespace

bool KQDataStorage::isSecretKey(const std::string& key) {
    return key == "pwd" || key == "param" || key == "mdopDXSecret" || key == "desKey" || key == "bootstrapKey";
}

void KQDataStorage::saveInfo(const std::optional<std::string>& value, const std::string& key) {
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    if (isSecretKey(key)) {
        fnd::SecretStore& secrets = fnd::SecretStore::standard();
        auto error = value ? secrets.set(kSecretService, key, *value) : secrets.remove(kSecretService, key);
        if (error) {
            fnd::logf("KQDataStorage: cannot keep \"%s\" in the credential store: %s", key.c_str(),
                      error->localizedDescription.c_str());
        }
        defaults.removeObject(key);
    } else if (value) {
        defaults.setString(key, *value);
    } else {
        defaults.removeObject(key);
    }
    defaults.synchronize();
}

std::optional<std::string> KQDataStorage::readInfo(const std::string& key) {
    if (isSecretKey(key)) {
        auto secret = fnd::SecretStore::standard().get(kSecretService, key);
        if (!secret) {
            fnd::logf("KQDataStorage: cannot read \"%s\" from the credential store: %s", key.c_str(),
                      secret.error()->localizedDescription.c_str());
            return std::nullopt;
        }
        return *secret;
    }
    return fnd::UserDefaults::standard().string(key);
}

void KQDataStorage::saveLoginInfo(const Info& info) {
    saveGroup(info, kProfileKeys);
}

KQDataStorage::Info KQDataStorage::readLoginInfo() {
    return readGroup(kProfileKeys);
}

void KQDataStorage::saveIpPortInfo(const Info& info) {
    saveGroup(info, kIpPortKeys);
}

KQDataStorage::Info KQDataStorage::readIpPortInfo() {
    return readGroup(kIpPortKeys);
}

void KQDataStorage::saveDirectFlowInfo(const Info& info) {
    saveGroup(info, kDirectFlowKeys);
}

KQDataStorage::Info KQDataStorage::readDirectFlowInfo() {
    return readGroup(kDirectFlowKeys);
}

void KQDataStorage::saveActPwd(const Info& info) {
    saveGroup(info, kActPwdSaveKeys);
}

KQDataStorage::Info KQDataStorage::readActPwd() {
    return readGroup(kActPwdReadKeys);
}

void KQDataStorage::saveLastParam(const Info& info) {
    saveGroup(info, kLastParamKeys);
}

KQDataStorage::Info KQDataStorage::readLastParam() {
    return readGroup(kLastParamKeys);
}

void KQDataStorage::saveLBinBalanceInfo(const std::optional<std::string>& balance) {
    saveInfo(balance, "lBinBalance");
}

std::optional<std::string> KQDataStorage::readLBinBalanceInfo() {
    return readInfo("lBinBalance");
}

void KQDataStorage::saveDeviceTokenInfo(const std::optional<std::string>& token) {
    saveInfo(token, "deviceToken");
}

std::optional<std::string> KQDataStorage::readDeviceTokenInfo() {
    return readInfo("deviceToken");
}

void KQDataStorage::saveLoginOutStatue(const std::optional<std::string>& status) {
    saveInfo(status, "loginOutValue");
}

std::optional<std::string> KQDataStorage::readLoginOutStatue() {
    return readInfo("loginOutValue");
}

void KQDataStorage::saveIspStateFlow(const std::optional<std::string>& value, const std::string& isp,
                                     const std::string& state) {
    saveInfo(value, "ispState" + isp + state);
}

std::optional<std::string> KQDataStorage::readIspStateFlow(const std::string& isp, const std::string& state) {
    return readInfo("ispState" + isp + state);
}
