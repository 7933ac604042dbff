#pragma once

#include "analytics/AnEnvelope.h"
#include "platform/foundation/Data.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class TallyHandOver;

// Builds the envelope around each log entry, keeps the installation's signature, stores the
// envelope as a file and refreshes the exchange identity file.
class TallyEnvelope {
public:
    static TallyEnvelope& sharedInstance();
    static void resetSharedInstance(); // tests

    using Digest = std::array<uint8_t, 16>;
    using Bytes32 = std::array<uint8_t, 32>;
    static constexpr const char* kVersion = "V1.0"; // the envelope version this program writes

    // Builds an envelope from the current records and stages it in the hand-over; none when
    // there was nothing to pack or it could not be built or written (the records then stay).
    std::optional<fnd::Data> makeEnvelopeData(TallyHandOver& handOver);
    std::optional<fnd::Data> toDataWithEntity(const std::optional<fnd::Data>& entity);
    void setLength(int32_t length) { m_length = length; }
    void checkExchangeData();

    std::optional<fnd::Data> signature() const;
    const AnEnvelope& enveloper() const { return m_enveloper; }
    int32_t timestamp() const { return m_timestamp; }
    void setTimestampForTesting(int32_t ts) { m_timestamp = ts; }
    bool verifyTimestamp() const;
    bool verifyChecksum() const;
    static std::string printBytes(const uint8_t* bytes, size_t length);

    // The installation's identity digest: the MD5 of the vendor identifier followed by the
    // shared identifier.
    static Digest identityDigest(const std::string& vendorId, const std::string& sharedId);
    // The GUID: the entity and identity digests interleaved, the signature's ends in bytes
    // 0, 1, 30 and 31 (zeros without one), all bytes mixed with the timestamp.
    static Bytes32 buildGUID(const Digest& entityMD5, const Digest& identityMD5,
                             const std::optional<Bytes32>& signature, int32_t timestamp);
    static std::string envelopeChecksum(const std::string& signature, int32_t serial, int32_t timestamp, int32_t length,
                                        const std::string& guid);
    static std::optional<fnd::Data> AES128EncryptData(const fnd::Data& data, const Bytes32& signature);
    static std::optional<fnd::Data> AES128DecryptData(const fnd::Data& data, const Bytes32& signature);

    // Whether the bytes (of a file in the envelope folder, about to be sent) are an envelope
    // this program writes: they read back whole with the schema's reader, laid out as its
    // writer lays them out, in this version; the checksum and the GUID hold for the fields and
    // the entity; the entity opens (decrypted under the signature when sealed) into a log entry
    // of the stated length, recorded under the key the envelope is addressed to. None when they
    // are; else what does not hold, a short text for the line that tells it. Touches no
    // shared state: any thread may call it.
    static std::optional<std::string> envelopeFault(const fnd::Data& bytes);
    // An envelope (the bytes of its file) remade as two that carry its records between them,
    // the first half and the rest, under the same signature, identity, time and number, and
    // encrypted when it was; none when it does not read back or holds one record alone.
    // Touches no shared state: any thread may call it.
    static std::optional<std::pair<fnd::Data, fnd::Data>> splitEnvelopeData(const fnd::Data& envelope);

    // Tests replace the cipher to play a failing one; none restores AES-128.
    static void setCipherForTesting(std::function<std::optional<fnd::Data>(const fnd::Data&)> cipher);

private:
    TallyEnvelope();

    std::string m_address;
    Digest m_identityMD5 {};
    Digest m_entityMD5 {};
    std::optional<Bytes32> m_signature;
    Bytes32 m_guid {};
    int32_t m_timestamp { 0 };
    int32_t m_serialNum { 0 };
    int32_t m_length { 0 };
    AnEnvelope m_enveloper;
    fnd::Data m_envelopeData;
    mutable std::mutex m_mutex;
};
