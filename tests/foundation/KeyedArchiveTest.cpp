/*
 * Checks the keyed archive format from both ends: values written by the library must come back
 * equal, and hand-built bytes that break the format must be refused with a particular error code.
 * Objects pass through encodeWithCoder into an archiver, become an ArchiveValue, then bytes, and
 * return through initWithCoder. The byte-level cases start from one small valid text value, so
 * that each differs from good input in a known way. The last test takes the same route through
 * files, for archives and for the narrower property lists.
 */
#include "platform/foundation/KeyedArchive.h"
#include "tests/support/TestSupport.h"

#include <cstring>

using fnd::ArchiveErrorCode;
using fnd::ArchiveValue;

namespace {

// A record as a caller would write one: a base with its own keys, optional text, nested values.
struct PageRecord {
    // This name ties stored objects to the type: an object archived under another class name is
    // refused with WrongType when a PageRecord is asked for.
    static constexpr const char* kClassName = "PageRecord";
    double ts { 0 };
    std::optional<std::string> label;
    std::int32_t du { 0 };
    std::int64_t gpsTime { 0 };
    bool sending { false };
    ArchiveValue pageViews;

    void encodeWithCoder(fnd::KeyedArchiver& archiver) const {
        archiver.encodeDouble(ts, "self.ts");
        // A missing label is still written, as a nil entry, so its key is present in the archive
        // either way.
        archiver.encodeObject(label ? ArchiveValue(*label) : ArchiveValue(), "self.label");
        archiver.encodeInt32(du, "self.du");
        archiver.encodeInt64(gpsTime, "self.gps_time");
        archiver.encodeBool(sending, "self.sendingFlag");
        archiver.encodeObject(pageViews, "self.pageViews");
    }
    static PageRecord initWithCoder(fnd::KeyedUnarchiver& unarchiver) {
        PageRecord record;
        // Keys and kinds here must match encodeWithCoder exactly. An absent key quietly yields
        // zero or nil, so a misspelt key would lose the field without an error, while a kind that
        // does not fit is recorded as one.
        record.ts = unarchiver.decodeDoubleForKey("self.ts");
        // text() gives a null pointer for a nil value, which leaves label empty and so restores
        // std::nullopt. An empty string would still come back as a present label.
        if (const auto* text = unarchiver.decodeObjectForKey("self.label").text()) {
            record.label = *text;
        }
        record.du = unarchiver.decodeInt32ForKey("self.du");
        record.gpsTime = unarchiver.decodeInt64ForKey("self.gps_time");
        record.sending = unarchiver.decodeBoolForKey("self.sendingFlag");
        record.pageViews = unarchiver.decodeObjectForKey("self.pageViews");
        return record;
    }
    // Compares every field, pageViews included, so a field added to the struct but left out of the
    // coder methods fails the round trip once a test gives it a value other than its default.
    bool operator==(const PageRecord&) const = default;
};

fnd::Data archive(const ArchiveValue& value) {
    auto data = fnd::archivedData(value);
    EXPECT_TRUE(data) << data.error()->debugDescription();
    // EXPECT_TRUE does not stop the test, so a failed result must not be dereferenced; the empty
    // data returned instead is refused as Malformed by the reader.
    return data ? *data : fnd::Data {};
}

fnd::Data raw(std::initializer_list<int> values) {
    fnd::Data out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Four magic bytes and a version byte of 1 make a five-byte header, so the body starts at offset
// 5. The magic must point to at least four characters.
fnd::Data withHeader(const char* magic, const fnd::Data& body) {
    fnd::Data out(magic, magic + 4);
    out.push_back(1);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST(KeyedArchiveTest, ObjectsAndValuesRoundTripWithTheirKinds) {
    // The quarter second is exact in a double, so comparing with == is sound. The time in
    // milliseconds needs more than 32 bits, and -7 checks that the sign survives.
    PageRecord record { 1460000000.25,
                        std::nullopt,
                        -7,
                        1460000000000,
                        true,
                        ArchiveValue(ArchiveValue::Array { ArchiveValue(ArchiveValue::Array { "Home", 2.5 }) }) };
    auto data = archive(fnd::archiveObject(record));
    auto back = fnd::unarchiveRootObject<PageRecord>(data);
    ASSERT_TRUE(back) << back.error()->debugDescription();
    EXPECT_EQ(*back, record);

    // Every kind of value, objects inside collections included, as the root.
    ArchiveValue::Dictionary dictionary {
        { "text", "流量" },
        { "bytes", fnd::Data { 0, 255 } },
        { "int", std::int64_t { -1 } },
        { "double", 0.5 },
        { "bool", false },
        { "date", ArchiveValue::date(1.5) },
        { "nil", ArchiveValue() },
        { "objects", ArchiveValue::Array { fnd::archiveObject(record), fnd::archiveObject(PageRecord {}) } },
    };
    auto root = archive(ArchiveValue(dictionary));
    auto value = fnd::unarchiveValue(root);
    ASSERT_TRUE(value) << value.error()->debugDescription();
    EXPECT_EQ(*value, ArchiveValue(dictionary));
    EXPECT_EQ(value->dictionary()->at("date").dateValue(), 1.5);
    EXPECT_EQ(value->dictionary()->at("int").integer(), -1);
    const auto& objects = *value->dictionary()->at("objects").array();
    EXPECT_EQ(*fnd::objectFromValue<PageRecord>(objects[0]), record);
    EXPECT_ERROR(fnd::objectFromValue<PageRecord>(value->dictionary()->at("text")).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::WrongType));

    // Key presence, absent keys and integer kinds read as one another when the value fits.
    fnd::KeyedArchiver archiver("Counts");
    archiver.encodeInt64(5, "small");
    // 2^40 does not fit 32 bits; reading it back with decodeInt32ForKey below has to fail instead
    // of returning a truncated number.
    archiver.encodeInteger(std::int64_t { 1 } << 40, "wide");
    archiver.encodeInt32(3, "n");
    archiver.encodeInt32(4, "n"); // a later entry replaces the earlier one
    auto counts = fnd::unarchiveValue(archive(archiver.finish()));
    ASSERT_TRUE(counts);
    fnd::KeyedUnarchiver unarchiver(*counts->object());
    EXPECT_TRUE(unarchiver.containsValueForKey("small"));
    EXPECT_FALSE(unarchiver.containsValueForKey("missing"));
    EXPECT_EQ(unarchiver.decodeInt32ForKey("small"), 5);
    EXPECT_EQ(unarchiver.decodeInt32ForKey("n"), 4);
    EXPECT_EQ(unarchiver.decodeIntegerForKey("missing"), 0);
    EXPECT_TRUE(unarchiver.decodeObjectForKey("missing").isNil());
    // Must come before "wide" is read: absent keys have left no error so far, and the next read
    // sets one.
    EXPECT_FALSE(unarchiver.error());
    EXPECT_EQ(unarchiver.decodeInt32ForKey("wide"), 0);
    EXPECT_ERROR(unarchiver.error(), fnd::kArchiveErrorDomain, static_cast<int64_t>(ArchiveErrorCode::WrongType));
}

TEST(KeyedArchiveTest, ReaderNamesTheClassItExpectsAndRefusesEntriesOfAnotherKind) {
    fnd::KeyedArchiver other("SomethingElse");
    EXPECT_ERROR(fnd::unarchiveRootObject<PageRecord>(archive(other.finish())).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::WrongType));
    fnd::KeyedArchiver mislabelled("PageRecord");
    mislabelled.encodeInt64(1, "self.ts"); // a double asked for as an integer entry
    auto result = fnd::unarchiveRootObject<PageRecord>(archive(mislabelled.finish()));
    EXPECT_ERROR(result.error(), fnd::kArchiveErrorDomain, static_cast<int64_t>(ArchiveErrorCode::WrongType));
    // The message has to carry the key, so that a failed read can be traced to its field.
    EXPECT_NE(result.error()->localizedDescription.find("self.ts"), std::string::npos);
}

TEST(KeyedArchiveTest, UntrustedBytesAreRefusedWholeAndQuickly) {
    struct Case {
        const char* what;
        fnd::Data bytes;
        ArchiveErrorCode code;
    };
    // A text value is the tag 's', a four-byte length with the high byte first, then the bytes: 0,
    // 0, 0, 1 announces the single byte 'a'.
    const fnd::Data text = raw({ 's', 0, 0, 0, 1, 'a' });
    fnd::Data deep;
    // Each round opens an array of one element, which is the next array, and the final 'z' is a
    // nil in the innermost. Every count is honest, so depth is the only ground for refusal and the
    // code is TooDeep, not Malformed.
    for (int i = 0; i < 100; ++i) {
        deep.insert(deep.end(), { 'a', 0, 0, 0, 1 });
    }
    deep.push_back('z');
    // The huge lengths and counts have next to no bytes behind them, so a reader must not reserve
    // memory on their word. "cut short" likewise promises five bytes and holds one, and "key
    // twice" is a dictionary of two entries, both named "k".
    const Case cases[] = {
        { "empty", {}, ArchiveErrorCode::Malformed },
        { "another magic", withHeader("FWPL", text), ArchiveErrorCode::Malformed },
        { "a newer version",
          [&] {
              auto d = withHeader("FWKA", text);
              // Index 4 is the version byte, just after the magic.
              d[4] = 2;
              return d;
          }(),
          ArchiveErrorCode::UnsupportedVersion },
        { "cut short", withHeader("FWKA", raw({ 's', 0, 0, 0, 5, 'a' })), ArchiveErrorCode::Malformed },
        { "text length of 4 GiB", withHeader("FWKA", raw({ 's', 0xFF, 0xFF, 0xFF, 0xFF })),
          ArchiveErrorCode::Malformed },
        { "array count of 4 billion", withHeader("FWKA", raw({ 'a', 0xFF, 0xFF, 0xFF, 0xFF, 'z' })),
          ArchiveErrorCode::Malformed },
        { "object entry count of 4 billion", withHeader("FWKA", raw({ 'o', 0, 0, 0, 1, 'X', 0xFF, 0xFF, 0xFF, 0xFF })),
          ArchiveErrorCode::Malformed },
        { "trailing bytes",
          [&] {
              auto d = withHeader("FWKA", text);
              d.push_back(0);
              return d;
          }(),
          ArchiveErrorCode::Malformed },
        { "text not UTF-8", withHeader("FWKA", raw({ 's', 0, 0, 0, 1, 0xFF })), ArchiveErrorCode::Malformed },
        { "key twice", withHeader("FWKA", raw({ 'm', 0, 0, 0, 2, 0, 0, 0, 1, 'k', 'z', 0, 0, 0, 1, 'k', 'z' })),
          ArchiveErrorCode::Malformed },
        { "bool of 2", withHeader("FWKA", raw({ 'B', 2 })), ArchiveErrorCode::Malformed },
        { "unknown tag", withHeader("FWKA", raw({ '?' })), ArchiveErrorCode::Malformed },
        { "unknown entry kind", withHeader("FWKA", raw({ 'o', 0, 0, 0, 1, 'X', 0, 0, 0, 1, 0, 0, 0, 1, 'k', 9, 0 })),
          ArchiveErrorCode::Malformed },
        { "object without class name", withHeader("FWKA", raw({ 'o', 0, 0, 0, 0, 0, 0, 0, 0 })),
          ArchiveErrorCode::Malformed },
        { "nested 100 deep", withHeader("FWKA", deep), ArchiveErrorCode::TooDeep },
    };
    for (const auto& c : cases) {
        auto result = fnd::unarchiveValue(c.bytes);
        EXPECT_ERROR(result.error(), fnd::kArchiveErrorDomain, static_cast<int64_t>(c.code));
        if (!result) {
            SCOPED_TRACE(c.what);
            EXPECT_FALSE(result.error()->localizedDescription.empty());
        }
    }
    // The unaltered value is accepted, which shows that the refusals above come from the changes
    // made to it.
    EXPECT_TRUE(fnd::unarchiveValue(withHeader("FWKA", text)));
    // Header and body come to 5 + 6 = 11 bytes, over the limit of 8, though the content itself is
    // valid.
    EXPECT_ERROR(fnd::unarchiveValue(withHeader("FWKA", text), { .maxBytes = 8 }).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::TooLarge));
    // A property list holds neither nil nor coded objects.
    EXPECT_ERROR(fnd::propertyListFromData(withHeader("FWPL", raw({ 'z' }))).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::Malformed));

    // Writing refuses what no reader would take back.
    EXPECT_ERROR(fnd::archivedData(ArchiveValue(std::string("\xC3"))).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::Malformed));
}

TEST(KeyedArchiveTest, PropertyListFilesKeepDefaultsValueTrees) {
    fwtest::TempDir dir;
    fnd::DefaultsValue::Dictionary headers {
        { "Content-Type", "text/html; charset=gb2312" },
        { "X-HcHTTPRequest-Expires", 1460000000.5 },
        { "X-HcHTTPRequest-Response-Status-Code", 200 },
        { "nested", fnd::DefaultsValue::Array { true, fnd::Data { 1, 2 }, fnd::DefaultsValue::date(3) } },
    };
    const std::string path = dir.file("headers.cachedheaders");
    // The write functions return an error, so a false result means success.
    ASSERT_FALSE(fnd::writePropertyListFile(fnd::DefaultsValue(headers), path));
    auto back = fnd::readPropertyListFile(path);
    ASSERT_TRUE(back) << back.error()->debugDescription();
    EXPECT_EQ(*back, fnd::DefaultsValue(headers));

    // A file larger than the limit is refused before it is read; a missing one is a posix error.
    EXPECT_ERROR(fnd::readPropertyListFile(path, { .maxBytes = 16 }).error(), fnd::kArchiveErrorDomain,
                 static_cast<int64_t>(ArchiveErrorCode::TooLarge));
    EXPECT_EQ(fnd::readPropertyListFile(dir.file("missing")).error()->domain, fnd::kPosixErrorDomain);

    ASSERT_FALSE(fnd::writeArchiveFile(ArchiveValue(ArchiveValue::Array { "a" }), dir.file("cache.archive")));
    EXPECT_EQ(*fnd::readArchiveFile(dir.file("cache.archive")), ArchiveValue(ArchiveValue::Array { "a" }));
    // An archive is not a property list, and the other way round.
    EXPECT_FALSE(fnd::readPropertyListFile(dir.file("cache.archive")));
    // The path still holds the property list written at the start.
    EXPECT_FALSE(fnd::readArchiveFile(path));
}
