#pragma once

#include <string>
#include <string_view>

// Stored password form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a random
// 16-byte salt, so a copied database does not give the passwords away.
namespace appsrv::password {

inline constexpr int kIterations = 100000;

std::string hash(std::string_view password, int iterations = kIterations);
// False for a wrong password and for a stored text that is not of the form above.
bool verify(std::string_view password, const std::string& stored);

} // namespace appsrv::password
