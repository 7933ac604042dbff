/*
 * Builds envelopes from the entity that TallyWire supplies, and opens finished ones again to check
 * or split them. makeEnvelopeData() drives the building: toDataWithEntity() settles the serial
 * number, signature, GUID and checksum in that order, the hand-over stages the bytes, and then the
 * serial number moves on. openEnvelope() redoes the same calculations from the other end for
 * envelopeFault() and splitEnvelopeData(), so a change of layout on the building side has to be
 * matched there. The signature outlives the process in TallyConfig, and m_mutex is held while
 * signature() copies it and while toDataWithEntity() sets it.
 */
#include "analytics/TallyEnvelope.h"

#include "analytics/AnUtil.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyHandOver.h"
#include "analytics/TallyUtility.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <utility>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <zlib.h>

// Design notes.
//  1. The signature is made once per installation, from the GUID of its first envelope,
//     and kept under "anSignature"; the serial number advances at every attempt.
//  2. An envelope is written only whole: when encryption was chosen and fails, nothing is
//     written and the caller keeps the records.
//  3. Bytes are taken for an envelope (to be sent, or split) only when they open as one this
//     program writes (openEnvelope): every field the checksum and the GUID do not cover is
//     checked against what the writer puts there, so no other file passes, nor a damaged
//     envelope.

namespace {

std::mutex s_envelopeMutex;
TallyEnvelope* s_envelope = nullptr; // never destroyed at exit: an upload may still be running

// Encryption and decryption share this block. With another one, the first 16 bytes of an entity
// encrypted earlier would decrypt to something else.
constexpr uint8_t kIv[16] = { 0x3c, 0x07, 0xe2, 0x19, 0x0a, 0x6d, 0x4b, 0x58,
                              0xf1, 0xc0, 0x93, 0x2e, 0x7a, 0x15, 0x4d, 0x86 };

// When set, it takes the place of AES128EncryptData() in toDataWithEntity() only; splitting and
// decryption keep to the real cipher.
std::function<std::optional<fnd::Data>(const fnd::Data&)> s_testCipher;

// A stored value that is no data, or not 32 bytes long, counts as absent, which also keeps the
// copy below within its array.
std::optional<TallyEnvelope::Bytes32> storedSignature() {
    auto stored = TallyConfig::configureWithKey("anSignature");
    if (!stored || !stored->data() || stored->data()->size() != 32) {
        return std::nullopt;
    }
    TallyEnvelope::Bytes32 out {};
    std::copy(stored->data()->begin(), stored->data()->end(), out.begin());
    return out;
}

} // namespace

TallyEnvelope& TallyEnvelope::sharedInstance() {
    std::lock_guard lock(s_envelopeMutex);
    if (!s_envelope) {
        s_envelope = new TallyEnvelope();
    }
    return *s_envelope;
}

void TallyEnvelope::resetSharedInstance() {
    std::lock_guard lock(s_envelopeMutex);
    // The pointer is cleared under the same lock that sharedInstance() takes, so the next call
    // there builds a new object. References handed out earlier are dead after this.
    delete std::exchange(s_envelope, nullptr);
}

TallyEnvelope::TallyEnvelope() {
    // The address and the identity digest are taken once, here, and the building code below uses
    // them as they are.
    m_address = TallyApp::sharedInstance().appid().value_or("");
    m_identityMD5 = identityDigest(AnUtil::idfv(), AnUtil::sharedUDIDString());
    m_signature = storedSignature();
    m_enveloper.setVersion(kVersion);
    m_enveloper.setAddress(m_address);
}

std::optional<fnd::Data> TallyEnvelope::signature() const {
    std::lock_guard lock(m_mutex);
    if (!m_signature) {
        return std::nullopt;
    }
    return fnd::Data(m_signature->begin(), m_signature->end());
}

TallyEnvelope::Digest TallyEnvelope::identityDigest(const std::string& vendorId, const std::string& sharedId) {
    return pcrypto::md5(pcrypto::bytesOf(vendorId + sharedId));
}

// Interleaves the two digests, entity bytes at even places and identity bytes at odd ones, lays
// the signature's ends over the outermost four places, then XORs the time over the whole. XOR
// undoes itself, which is how verifyTimestamp(), verifyChecksum() and openEnvelope() get the parts
// back out.
TallyEnvelope::Bytes32 TallyEnvelope::buildGUID(const Digest& entityMD5, const Digest& identityMD5,
                                                const std::optional<Bytes32>& signature, int32_t timestamp) {
    Bytes32 guid {};
    for (size_t k = 0; k < 16; ++k) {
        guid[2 * k] = entityMD5[k];
        guid[2 * k + 1] = identityMD5[k];
    }
    // These places replace bytes 0 and 15 of both digests. Modulo 4 they are 0, 1, 2 and 3, so
    // together they meet each byte of the time once, and verifyTimestamp() can rebuild it from
    // them. Without a signature they hold the bare time.
    for (size_t i : { 0, 1, 30, 31 }) {
        guid[i] = signature ? (*signature)[i] : 0;
    }
    const auto ts = static_cast<uint32_t>(timestamp);
    for (size_t i = 0; i < 32; ++i) {
        // The time repeats every four places, lowest byte first: for 0x01020304, place 0 is XORed
        // with 04, place 1 with 03 and place 5 with 03 again.
        guid[i] ^= static_cast<uint8_t>(ts >> (8 * (i % 4)));
    }
    return guid;
}

// The MD5, in hex, of the five values as text with nothing between them: serial 7, time 100 and
// length 52 add "710052" between the two hex strings. Both strings must be the very texts put in
// the envelope, since openEnvelope() recomputes this from its fields.
std::string TallyEnvelope::envelopeChecksum(const std::string& signature, int32_t serial, int32_t timestamp,
                                            int32_t length, const std::string& guid) {
    const std::string text =
        signature + std::to_string(serial) + std::to_string(timestamp) + std::to_string(length) + guid;
    const auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size());
}

std::optional<fnd::Data> TallyEnvelope::AES128EncryptData(const fnd::Data& data, const Bytes32& signature) {
    // The key is the 16 signature bytes from byte 1 on, so an encrypted entity opens only together
    // with the signature it was made under.
    return pcrypto::aes128CbcEncrypt(pcrypto::Bytes(signature.data() + 1, 16), pcrypto::Bytes(kIv, 16), data);
}

std::optional<fnd::Data> TallyEnvelope::AES128DecryptData(const fnd::Data& data, const Bytes32& signature) {
    return pcrypto::aes128CbcDecrypt(pcrypto::Bytes(signature.data() + 1, 16), pcrypto::Bytes(kIv, 16), data);
}

void TallyEnvelope::setCipherForTesting(std::function<std::optional<fnd::Data>(const fnd::Data&)> cipher) {
    s_testCipher = std::move(cipher);
}

std::optional<fnd::Data> TallyEnvelope::makeEnvelopeData(TallyHandOver& handOver) {
    auto entity = TallyWire::sharedInstance().entityData();
    // One clock reading serves both the envelope's seconds and the milliseconds given to stage():
    // 1000.25 becomes 1000 and 1000250.
    const double t = fnd::now();
    m_timestamp = static_cast<int32_t>(t);
    auto bytes = toDataWithEntity(entity);
    if (bytes) {
        if (!handOver.stage(*bytes, static_cast<int64_t>(t * 1000))) {
            bytes.reset(); // not on disk: the records stay in memory
        } else {
            // Reached only once the bytes are staged, so a failed build or a failed staging does
            // not set the flag.
            TallyWire::sharedInstance().setActivateMsgFlag();
        }
    }
    // Runs whether or not an envelope came out. On a first build toDataWithEntity() stores and
    // uses 1, and this leaves 2 for the next attempt.
    TallyConfig::setConfigure(fnd::DefaultsValue(TallyConfig::integerWithKey("anSerialNum").value_or(0) + 1),
                              "anSerialNum");
    // Comes after the build because the first envelope is what creates the signature this writes
    // out.
    checkExchangeData();
    return bytes;
}

std::optional<fnd::Data> TallyEnvelope::toDataWithEntity(const std::optional<fnd::Data>& entity) {
    if (!entity) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        if (auto serial = TallyConfig::integerWithKey("anSerialNum")) {
            m_serialNum = static_cast<int32_t>(*serial);
        } else {
            m_serialNum = 1;
            TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 1 }), "anSerialNum");
        }
    }
    m_enveloper.setSerial_num(m_serialNum);
    m_entityMD5 = pcrypto::md5(*entity);

    std::optional<Bytes32> signature;
    {
        std::lock_guard lock(m_mutex);
        // The store is asked again before a signature is made, as one may have been stored since
        // the constructor looked.
        if (!m_signature) {
            m_signature = storedSignature();
        }
        if (!m_signature) {
            // The first signature is a GUID built without one, so the first entity, the identity
            // and the time all go into it. From then on it is reused, not rebuilt.
            m_signature = buildGUID(m_entityMD5, m_identityMD5, std::nullopt, m_timestamp);
            if (!TallyConfig::configureWithKey("anSignature")) {
                TallyConfig::setConfigure(fnd::DefaultsValue(fnd::Data(m_signature->begin(), m_signature->end())),
                                          "anSignature");
            }
        }
        // A copy, so that the rest of the build can use it after the lock is released.
        signature = m_signature;
    }
    m_guid = buildGUID(m_entityMD5, m_identityMD5, signature, m_timestamp);

    bool encrypt = TallyApp::sharedInstance().encryptEnabled();
    // The imprint value, when present, overrides the application's setting both ways: "1" turns
    // encryption on and anything else turns it off.
    if (auto codex = TallyWire::imprintPropertyValueWithKey("codex")) {
        encrypt = *codex == "1";
    }
    fnd::Data body = *entity;
    if (encrypt) {
        auto sealed = s_testCipher ? s_testCipher(body) : AES128EncryptData(body, *signature);
        if (!sealed) {
            anLog("envelope not built: encryption failed");
            return std::nullopt;
        }
        body = std::move(*sealed);
        // The GUID has to carry the digest of the entity as it travels, so both are made again
        // over the encrypted bytes; openEnvelope() checks the digest before it decrypts. The
        // signature keeps the digest of the unencrypted entity.
        m_entityMD5 = pcrypto::md5(body);
        m_guid = buildGUID(m_entityMD5, m_identityMD5, signature, m_timestamp);
    }
    m_enveloper.setCodex(encrypt ? 1 : 0);
    m_enveloper.setEntity(body);
    const std::string guidString = fnd::hexString(m_guid.data(), m_guid.size());
    const std::string signatureString = fnd::hexString(signature->data(), signature->size());
    m_enveloper.setGuid(guidString);
    // openEnvelope() requires this to be the entity's size once inflated, not the size of the
    // bytes in the envelope.
    m_enveloper.setLength(m_length);
    m_enveloper.setTs_secs(m_timestamp);
    m_enveloper.setSignature(signatureString);
    m_enveloper.setChecksum(envelopeChecksum(signatureString, m_serialNum, m_timestamp, m_length, guidString));

    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    try {
        m_enveloper.write(protocol);
    } catch (const AtException& e) {
        anLog("Exception occurred: %s, (null)", e.what());
        return std::nullopt; // a partial envelope is of no use to the collector
    }
    m_envelopeData = buffer->getBuffer();
    return m_envelopeData;
}

void TallyEnvelope::checkExchangeData() {
    const auto signature = this->signature();
    if (!signature) {
        return; // nothing to tell before the first envelope
    }
    // Bytes 2 to 17 of the signature as 32 hex digits. The record's checksum is the MD5 of this
    // text, not of the bytes themselves.
    const std::string middle = fnd::hexString(signature->data() + 2, 16);
    AnJsonValue::Object record;
    record["appkey"] = AnJsonValue(TallyApp::sharedInstance().appid().value_or(""));
    record["signature"] = AnJsonValue(fnd::hexString(*signature));
    record["checksum"] = AnJsonValue(AnUtil::md5(middle));
    if (auto anid = TallyWire::imprintPropertyValueWithKey("anid"); anid && !anid->empty()) {
        record["anid"] = AnJsonValue(*anid);
    }
    auto text = AnUtil::JSONFragment(AnJsonValue(std::move(record)));
    if (!text) {
        return;
    }
    const std::string path = TallyUtility::exchangeIdentityPath();
    // The read is capped at the new text's size, since a longer file cannot be equal to it. An
    // equal one is left alone, which spares a write at most attempts.
    auto existing = fnd::FileManager::readRegularTextFile(path, text->size());
    if (existing && *existing == *text) {
        return;
    }
    // Missing, or longer than this one (EFBIG): another, written anew without a word.
    const bool unreadable = !existing && existing.error()->code != ENOENT && existing.error()->code != EFBIG;
    // Readable by the owner only. A failure is logged and goes no further: the envelope does not
    // depend on it, and the next attempt comes through here again.
    if (auto error = fnd::FileManager::writeAtomically(path, *text, 0600)) {
        fnd::log("ANLOG: the exchange identity is not kept: " + error->localizedDescription);
    } else if (unreadable) {
        fnd::log("ANLOG: " + existing.error()->localizedDescription + "; the exchange identity is written anew");
    }
}

// XORs the signature's ends out of the GUID, which leaves the four bytes of the time, and compares
// them with m_timestamp. A result of 0 means the ends equal the signature's own, which is accepted
// for serial number 1.
bool TallyEnvelope::verifyTimestamp() const {
    if (!m_signature) {
        return false;
    }
    uint8_t b[4];
    const size_t at[4] = { 0, 1, 30, 31 };
    for (int i = 0; i < 4; ++i) {
        b[i] = m_guid[at[i]] ^ (*m_signature)[at[i]];
    }
    // Lowest byte first, as buildGUID() lays them: 04, 03, 02, 01 give 0x01020304.
    const uint32_t ts = b[0] | (uint32_t { b[1] } << 8) | (uint32_t { b[2] } << 16) | (uint32_t { b[3] } << 24);
    return ts == static_cast<uint32_t>(m_timestamp) || (ts == 0 && m_serialNum == 1);
}

// Works on the GUID, not on the text of envelopeChecksum(): it takes the time out and compares
// what is left with the two digests.
bool TallyEnvelope::verifyChecksum() const {
    Bytes32 plain = m_guid;
    const auto ts = static_cast<uint32_t>(m_timestamp);
    for (size_t i = 0; i < 32; ++i) {
        plain[i] ^= static_cast<uint8_t>(ts >> (8 * (i % 4)));
    }
    // Covers places 4 to 27. Digest bytes 0 and 15 cannot be compared, as the signature's ends lie
    // over them, and bytes 1 and 14 are left out too.
    for (size_t k = 2; k <= 13; ++k) {
        if (plain[2 * k] != m_entityMD5[k] || plain[2 * k + 1] != m_identityMD5[k]) {
            return false;
        }
    }
    return true;
}

namespace {

// The entry's records in order (sessions, then each message's errors, events and game events)
// split after the first `first` of them: the part up to there, or the part after it.
AtUALogEntry partOf(const AtUALogEntry& entry, size_t first, bool leading) {
    // A full copy, so both parts keep the fields that are not cut and the caller's entry stays as
    // it was.
    AtUALogEntry part = entry;
    size_t seen = 0;
    // Which of the next `count` records the part keeps, as a range of them.
    auto keep = [&](size_t count) {
        const size_t from = seen;
        seen += count;
        // With first = 3, two sessions and then four errors: the sessions split at 2, so the
        // leading part keeps both and the other none; the errors start at 2 and split at 1, so the
        // leading part keeps one and the other three.
        const size_t split = std::clamp(first, from, seen) - from;
        return leading ? std::pair<size_t, size_t>(0, split) : std::pair<size_t, size_t>(split, count);
    };
    auto cut = [](auto& list, std::pair<size_t, size_t> range) {
        // The tail goes first. Erasing the front would shift the records, and range.second would
        // then point to the wrong one.
        list.erase(list.begin() + static_cast<long>(range.second), list.end());
        list.erase(list.begin(), list.begin() + static_cast<long>(range.first));
    };
    if (part.sessions()) {
        cut(*part.sessions(), keep(part.sessions()->size()));
    }
    if (part.instant_msgs()) {
        auto& messages = *part.instant_msgs();
        auto cutList = [&](auto& list) {
            if (list) {
                cut(*list, keep(list->size()));
            }
        };
        // Both parts walk the lists in this same order, so their counts agree and a record lands
        // in exactly one of them.
        for (auto& message : messages) {
            cutList(message.errors());
            cutList(message.events());
            cutList(message.game_events());
        }
        // A message whose records all went to the other part would be an empty shell here, so it
        // is dropped.
        std::erase_if(messages, [](const AtInstantMsg& message) {
            auto empty = [](const auto& list) { return !list || list->empty(); };
            return empty(message.errors()) && empty(message.events()) && empty(message.game_events());
        });
    }
    if (!leading) {
        part.unsetActivate_msg(); // reported once, with the first part
    }
    return part;
}

// Counts the same lists that partOf() cuts. A kind of record added to the entry has to be added to
// both: left out of partOf(), it would be copied whole into both parts.
size_t recordsOf(const AtUALogEntry& entry) {
    size_t count = entry.sessions() ? entry.sessions()->size() : 0;
    auto sizeOf = [](const auto& list) { return list ? list->size() : 0; };
    if (entry.instant_msgs()) {
        for (const auto& message : *entry.instant_msgs()) {
            count += sizeOf(message.errors()) + sizeOf(message.events()) + sizeOf(message.game_events());
        }
    }
    return count;
}

// None when the object cannot be written, so a buffer that was only partly filled is not returned.
template <typename T>
std::optional<fnd::Data> bytesOf(const T& object) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    try {
        object.write(protocol);
    } catch (const AtException&) {
        return std::nullopt;
    }
    return buffer->getBuffer();
}

// Success means only that an object could be read from the bytes. Missing fields are found by
// validate(), and extra bytes after an envelope by openEnvelope()'s comparison.
template <typename T>
std::optional<T> objectOf(const fnd::Data& bytes) {
    T object;
    try {
        AtBinaryProtocol protocol(std::make_shared<AtMemoryBuffer>(bytes));
        object.read(protocol);
    } catch (const AtException&) {
        return std::nullopt;
    }
    return object;
}

} // namespace

namespace {

// An envelope's bytes, opened: its fields, its signature and GUID as bytes, and the log entry
// its entity holds; or, when they are no envelope this program writes, what does not hold.
struct OpenedEnvelope {
    AnEnvelope envelope;
    TallyEnvelope::Bytes32 signature {};
    TallyEnvelope::Digest identity {}; // the identity digest the GUID carries in its odd bytes
    AtUALogEntry entry;
    std::string fault; // empty when the bytes are one
};

// Runs the checks from the outside in and stops at the first that fails, leaving its reason in
// fault. The order matters: later steps dereference fields and copy 32 bytes because earlier ones
// made sure of them. The entry is filled in only when everything holds.
OpenedEnvelope openEnvelope(const fnd::Data& bytes) {
    OpenedEnvelope opened;
    auto fail = [&](const char* fault) {
        opened.fault = fault;
        // This moves the result out, so a call must go straight into a return; opened, and the
        // envelope reference into it, are not to be read afterwards.
        return std::move(opened);
    };
    auto read = objectOf<AnEnvelope>(bytes);
    if (!read) {
        return fail("it does not read as an envelope");
    }
    opened.envelope = std::move(*read);
    const AnEnvelope& envelope = opened.envelope;
    try {
        // Has to come before the dereferences below, which count on these fields being set.
        envelope.validate();
    } catch (const AtException&) {
        return fail("a field of the envelope is missing");
    }
    // Every byte is one the writer lays down: nothing after the envelope, no field it does
    // not write, no field in another form.
    if (bytesOf(envelope) != bytes) {
        return fail("it holds more than the envelope, or in another form");
    }
    if (*envelope.version() != TallyEnvelope::kVersion) {
        return fail("another version");
    }
    const auto signature = fnd::dataFromHex(*envelope.signature());
    const auto guid = fnd::dataFromHex(*envelope.guid());
    if (!signature || signature->size() != 32 || !guid || guid->size() != 32) {
        return fail("the signature or the GUID is not 32 bytes");
    }
    std::copy(signature->begin(), signature->end(), opened.signature.begin());
    if (TallyEnvelope::envelopeChecksum(*envelope.signature(), envelope.serial_num(), envelope.ts_secs(),
                                        envelope.length(), *envelope.guid()) != *envelope.checksum()) {
        return fail("the checksum does not hold");
    }
    // The GUID holds the entity's digest, the signature's ends and the time; the identity
    // digest in its odd bytes is the one part not checked (a backup restored under another
    // vendor identifier keeps its envelopes).
    const auto ts = static_cast<uint32_t>(envelope.ts_secs());
    for (size_t k = 0; k < opened.identity.size(); ++k) {
        // Takes the time back out of the odd places: byte 1 of the digest sits at place 3, under
        // the time's top byte. Bytes 0 and 15 come out as signature bytes instead, which does not
        // matter, as buildGUID() lays the signature over those places again.
        opened.identity[k] = static_cast<uint8_t>((*guid)[2 * k + 1] ^ (ts >> (8 * ((2 * k + 1) % 4))));
    }
    const auto wanted = TallyEnvelope::buildGUID(pcrypto::md5(*envelope.entity()), opened.identity, opened.signature,
                                                 envelope.ts_secs());
    if (!std::equal(wanted.begin(), wanted.end(), guid->begin())) {
        return fail("the GUID does not hold for the entity");
    }
    // An unset codex means the entity is not encrypted.
    const int32_t codex = envelope.codexIsSet() ? envelope.codex() : 0;
    if (codex != 0 && codex != 1) {
        return fail("an unknown codex");
    }
    // Checked before a buffer of this size is allocated; a negative length would turn into a huge
    // one when cast to size_t.
    if (envelope.length() <= 0 || static_cast<size_t>(envelope.length()) >= kAtMaxEntryBytes) {
        return fail("the stated length is out of range");
    }
    // The key comes from the envelope's own signature and not from the stored one, so an envelope
    // made under an earlier signature still opens.
    auto compressed = codex == 1 ? TallyEnvelope::AES128DecryptData(*envelope.entity(), opened.signature)
                                 : std::optional<fnd::Data>(*envelope.entity());
    if (!compressed) {
        return fail("the entity does not decrypt");
    }
    fnd::Data plain(static_cast<size_t>(envelope.length()));
    uLongf plainLength = static_cast<uLongf>(plain.size());
    // uncompress() takes the room in plainLength and returns the bytes produced there. Data longer
    // than stated fails for want of room; shorter data succeeds, and only the second comparison
    // catches it.
    if (::uncompress(plain.data(), &plainLength, compressed->data(), static_cast<uLong>(compressed->size())) != Z_OK ||
        plainLength != plain.size()) {
        return fail("the entity does not inflate to its stated length");
    }
    auto entry = objectOf<AtUALogEntry>(plain);
    if (!entry) {
        return fail("the entity holds no log entry");
    }
    try {
        entry->validate();
    } catch (const AtException&) {
        return fail("a field of the log entry is missing");
    }
    // The one field that nothing above covers: the envelope is addressed to the key its
    // entry was recorded under.
    if (!entry->app_info() || envelope.address() != entry->app_info()->key()) {
        return fail("it is addressed to another key than its entry's");
    }
    opened.entry = std::move(*entry);
    return opened;
}

} // namespace

// Does the full opening, decryption and inflation included, and keeps only the verdict.
std::optional<std::string> TallyEnvelope::envelopeFault(const fnd::Data& bytes) {
    OpenedEnvelope opened = openEnvelope(bytes);
    if (opened.fault.empty()) {
        return std::nullopt;
    }
    return std::move(opened.fault);
}

// Makes two complete envelopes out of one, with the same serial number, time, signature and
// identity digest; only the entity and the fields that follow from it are new. None when the bytes
// do not open or hold fewer than two records.
std::optional<std::pair<fnd::Data, fnd::Data>> TallyEnvelope::splitEnvelopeData(const fnd::Data& bytes) {
    OpenedEnvelope opened = openEnvelope(bytes);
    const size_t records = opened.fault.empty() ? recordsOf(opened.entry) : 0;
    if (records < 2) {
        return std::nullopt;
    }
    const AnEnvelope& envelope = opened.envelope;
    const Bytes32& signature = opened.signature;
    const bool encrypted = envelope.codexIsSet() && envelope.codex() == 1;
    auto remade = [&](const AtUALogEntry& part) -> std::optional<fnd::Data> {
        const auto partBytes = bytesOf(part);
        // Deflated first, then encrypted, and the digest taken last, the reverse of the order in
        // which openEnvelope() undoes them.
        auto entity = partBytes ? AnUtil::deflatedData(*partBytes) : std::nullopt;
        if (entity && encrypted) {
            entity = AES128EncryptData(*entity, signature);
        }
        if (!entity) {
            return std::nullopt;
        }
        const auto partGuid = buildGUID(pcrypto::md5(*entity), opened.identity, signature, envelope.ts_secs());
        const std::string guidText = fnd::hexString(partGuid.data(), partGuid.size());
        AnEnvelope out = envelope;
        out.setEntity(*entity);
        // The size before deflating, which is what openEnvelope() inflates to.
        out.setLength(static_cast<int32_t>(partBytes->size()));
        out.setGuid(guidText);
        // Set last, because it covers the new length and the new GUID.
        out.setChecksum(
            envelopeChecksum(*envelope.signature(), envelope.serial_num(), envelope.ts_secs(), out.length(), guidText));
        return bytesOf(out);
    };
    // Five records split into two and three. With at least two records the half is never 0, so
    // neither part is left without any.
    auto first = remade(partOf(opened.entry, records / 2, true));
    auto rest = remade(partOf(opened.entry, records / 2, false));
    // Both or none: one half alone would lose the records of the other.
    if (!first || !rest) {
        return std::nullopt;
    }
    return std::pair(std::move(*first), std::move(*rest));
}

// Logs the bytes as hex and returns the same text: 0a and ff give "< 0a ff >" and a line break.
// With length 0 the pointer is not read.
std::string TallyEnvelope::printBytes(const uint8_t* bytes, size_t length) {
    std::string out = "< ";
    for (size_t i = 0; i < length; ++i) {
        out += fnd::stringFormat("%02x ", bytes[i]);
    }
    out += ">\n";
    anLog("%s", out.c_str());
    return out;
}
