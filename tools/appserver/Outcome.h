#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace appsrv {

// Status texts of the replies ("mc"). The client knows "DELIVRD", "QRC:0005" (renew the
// session key) and, during its automatic re-login, "QRC:0000" and "QRC:0006" (the stored
// credentials are wrong); the others only carry their message ("ms") to the user.
namespace mc {
inline constexpr const char* kDelivered = "DELIVRD";
inline constexpr const char* kWrongPassword = "QRC:0000";
inline constexpr const char* kBadRequest = "QRC:0001";
inline constexpr const char* kNotEnoughCoins = "QRC:0002";
inline constexpr const char* kRefused = "QRC:0003";
inline constexpr const char* kBadCode = "QRC:0004";
inline constexpr const char* kKeyExpired = "QRC:0005";
inline constexpr const char* kNoSuchUser = "QRC:0006";
inline constexpr const char* kAccountExists = "QRC:0007";
inline constexpr const char* kServerError = "QRC:0009";
} // namespace mc

// What an operation answers: the status, the message for the user and the payload
// members that go into the reply next to "mc", "ms" and "code".
struct Outcome {
    std::string mc { mc::kDelivered };
    std::string ms;
    nlohmann::json payload = nlohmann::json::object();

    static Outcome success(nlohmann::json payload = nlohmann::json::object(), std::string message = {}) {
        return Outcome { mc::kDelivered, std::move(message), std::move(payload) };
    }
    static Outcome failure(std::string status, std::string message) {
        return Outcome { std::move(status), std::move(message), nlohmann::json::object() };
    }
    bool succeeded() const { return mc == mc::kDelivered; }
};

} // namespace appsrv
