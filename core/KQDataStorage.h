#pragma once

#include <map>
#include <optional>
#include <string>

// The application's persistent settings: every value that must survive a restart, as text
// under a fixed key of the defaults store, plus group operations that move a fixed set of
// keys between a dictionary and the store. No instances; every operation may be called
// from any thread and every write reaches the disk before it returns.
//
// Secrets never go to the defaults file: the password "pwd", the last request "param"
// (a login, sign-up or password-change request carries the password in it), the carrier
// secret "mdopDXSecret", the session key "desKey" and the "bootstrapKey" setting (which
// replaces the built-in key that opens the session key answer) are kept in the credential
// store (fnd::SecretStore) under the same key names; reading them answers from there.
class KQDataStorage {
public:
    using Info = std::map<std::string, std::string>;

    // Stores the text under the key (nothing removes the key) and writes it out at once.
    static void saveInfo(const std::optional<std::string>& value, const std::string& key);
    // The text under the key; a stored number reads as its decimal text; nothing when the
    // key is absent or holds another kind of value.
    static std::optional<std::string> readInfo(const std::string& key);

    // Group operations. A save stores each key of the group in turn, removing the keys
    // the dictionary lacks. A read walks the group's keys in a fixed order and stops at
    // the first one without a value: later keys are left out even when stored.
    static void saveLoginInfo(const Info& info); // uname sex birthDay address headImg qq discount
    static Info readLoginInfo();
    static void saveIpPortInfo(const Info& info); // ip port
    static Info readIpPortInfo();
    static void saveDirectFlowInfo(const Info& info); // host1 port1 host3 port3 mdopDXKey mdopDXSecret mdopIsstart
    static Info readDirectFlowInfo();
    static void saveActPwd(const Info& info); // account pwd isRemActPwd; read as isRemActPwd account pwd
    static Info readActPwd();
    static void saveLastParam(const Info& info); // param code
    static Info readLastParam();

    static void saveLBinBalanceInfo(const std::optional<std::string>& balance);
    static std::optional<std::string> readLBinBalanceInfo();
    static void saveDeviceTokenInfo(const std::optional<std::string>& token);
    static std::optional<std::string> readDeviceTokenInfo();
    static void saveLoginOutStatue(const std::optional<std::string>& status);
    static std::optional<std::string> readLoginOutStatue();

    // Per-carrier sums under "ispState" + carrier code + state ("ispState21").
    static void saveIspStateFlow(const std::optional<std::string>& value, const std::string& isp,
                                 const std::string& state);
    static std::optional<std::string> readIspStateFlow(const std::string& isp, const std::string& state);

    // True for the keys kept in the credential store.
    static bool isSecretKey(const std::string& key);
    // The credential store's service name for those keys.
    static constexpr const char* kSecretService = "flowwallet";
};
