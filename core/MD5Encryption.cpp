#include "core/MD5Encryption.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileStream.h"

namespace {

constexpr const char* kFileDigestError = "ERROR GETTING FILE MD5";
constexpr std::size_t kFileChunkSize = 8192;

} // namespace

std::string MD5Encryption::md5by32(const std::string& text) {
    auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size());
}

std::string MD5Encryption::fileMD5(const std::string& path) {
    fnd::FileInputStream in(path);
    in.open();
    pcrypto::Md5 md5;
    std::uint8_t chunk[kFileChunkSize];
    while (true) {
        std::ptrdiff_t n = in.read(chunk, sizeof chunk);
        if (n < 0) {
            // Unreadable (missing, a directory, an I/O error part-way): a digest of part of
            // the file would name the wrong contents.
            return kFileDigestError;
        }
        if (n == 0) {
            break;
        }
        md5.update({ chunk, static_cast<std::size_t>(n) });
    }
    // The short form: only the first half of the digest.
    auto digest = md5.finish();
    return fnd::hexString(digest.data(), digest.size() / 2);
}

std::string MD5Encryption::getMD5WithData(const fnd::Data& data) {
    auto digest = pcrypto::md5(data);
    return fnd::hexString(digest.data(), digest.size());
}

std::string MD5Encryption::md5(const std::string& text) const {
    auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size(), true);
}
