#pragma once

#include "platform/foundation/Data.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace appsrv {

// A session's DES key with its key schedule worked out once, so that testing the key on
// an envelope costs a few block decryptions and no set-up. Immutable; shared between
// threads.
class SessionKey {
public:
    // Nothing when the text is not the Base64 of at least 8 bytes.
    static std::shared_ptr<const SessionKey> make(const std::string& keyText);

    const std::string& text() const { return m_text; }

    // A quick test on the first blocks and the last: false when this key cannot have
    // sealed the envelope, true when it probably did (open() decides).
    bool mayOpen(const fnd::Data& cipher) const;
    // Decrypts the whole envelope and removes the padding. Nothing when the padding is
    // wrong or the text holds a byte no sealed request text has (a control character or
    // a blank: the sender escapes those), which is what a wrong key yields.
    std::optional<std::string> open(const fnd::Data& cipher) const;
    // A reply sealed under this key: percent escape, DES with PKCS#7 padding, Base64, as
    // wire::seal() does, without setting the key up again. Nothing when the cipher text
    // would pass wire::kMaxCipherBytes.
    std::optional<std::string> seal(std::string_view text) const;

    ~SessionKey();

private:
    SessionKey() = default;
    void block(const uint8_t* in, uint8_t* out) const;
    void encryptBlock(uint8_t* inOut) const;

    std::string m_text;
    struct Schedule;
    std::unique_ptr<Schedule> m_schedule;
};

} // namespace appsrv
