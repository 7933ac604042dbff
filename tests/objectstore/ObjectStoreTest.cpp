#include "tests/objectstore/StoreClient.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Data.h"
#include "tests/support/Gate.h"
#include "tests/support/HangCatcher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fwtest::RawClient;
using storetest::between;
using storetest::StoreRequest;

namespace {

class ObjectStoreTest : public storetest::StoreTest {};

// The part numbers and ETags of an upload's listing, "1:<etag>;2:<etag>;".
std::string partsOf(const std::string& listing) {
    std::string out;
    for (size_t at = listing.find("<Part>"); at != std::string::npos; at = listing.find("<Part>", at + 1)) {
        auto field = [&](const std::string& tag) {
            size_t start = listing.find("<" + tag + ">", at) + tag.size() + 2;
            return listing.substr(start, listing.find("</" + tag + ">", start) - start);
        };
        out += field("PartNumber") + ":" + field("ETag") + ";";
    }
    return out;
}

// How many files the directory holds, in all its folders.
size_t fileCount(const std::filesystem::path& dir) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        count += entry.is_regular_file();
    }
    return count;
}

std::string md5Of(const std::string& bytes) {
    auto digest = pcrypto::md5(pcrypto::bytesOf(bytes));
    return fnd::hexString(digest.data(), digest.size());
}

} // namespace

TEST_F(ObjectStoreTest, ABodyThatDoesNotArriveWholeChangesNothing) {
    startStore();
    ASSERT_EQ(put("k", "old"), 200);
    std::string etag = get("k").header("ETag");
    ASSERT_EQ(send({ "POST", "log", "?append&position=0", {}, "abc" }).status, 200);
    std::string id = between(send({ "POST", "big", "?uploads", {}, "" }).body, "<UploadId>", "</UploadId>");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(send({ "PUT", "big", "?partNumber=1&uploadId=" + id, {}, "p1" }).status, 200);
    std::string parts = partsOf(send({ "GET", "big", "?uploadId=" + id, {}, "" }).body);

    struct Case {
        const char* name;
        StoreRequest request;
    };
    // Bodies longer than the front holds in memory, cut off halfway: what of them waited
    // in a file goes with the connection, and no handler sees them.
    const std::string body(200000, 'n');
    const std::vector<Case> cases = {
        { "a replacing put", { "PUT", "k", "", {}, body } },
        { "an append", { "POST", "log", "?append&position=3", {}, body } },
        { "a part again", { "PUT", "big", "?partNumber=1&uploadId=" + id, {}, body } },
        { "a new part", { "PUT", "big", "?partNumber=2&uploadId=" + id, {}, body } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string text = build(test.request);
        {
            // Half the body, then the connection dies.
            RawClient client(m_store->port());
            client.send(text.substr(0, text.size() - body.size() / 2));
        }
        ASSERT_TRUE(temporariesGone());
        RawClient::Response object = get("k");
        EXPECT_EQ(object.body, "old");
        EXPECT_EQ(object.header("ETag"), etag);
        EXPECT_EQ(get("log").body, "abc");
        EXPECT_EQ(partsOf(send({ "GET", "big", "?uploadId=" + id, {}, "" }).body), parts);
    }
    // The append goes on from where it was.
    EXPECT_EQ(send({ "POST", "log", "?append&position=3", {}, "def" }).status, 200);
    EXPECT_EQ(get("log").body, "abcdef");
}

TEST_F(ObjectStoreTest, AReadRacingAReplacementGetsOneWholeVersion) {
    ObjectStoreOptions options;
    options.syncWrites = false;
    startStore(options);
    const std::string small(1000, 'a');
    const std::string large(300000, 'b');
    ASSERT_EQ(put("k", small), 200);
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i) {
            put("k", i % 2 ? small : large);
        }
        done = true;
    });
    int reads = 0;
    int torn = 0;
    while (!done) {
        RawClient::Response response = get("k");
        ++reads;
        // The bytes are one version whole, and the ETag is theirs.
        auto digest = pcrypto::md5(pcrypto::bytesOf(response.body));
        bool whole = response.body == small || response.body == large;
        torn += !whole || response.header("ETag") != "\"" + fnd::hexString(digest.data(), digest.size(), true) + "\"";
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

// What a crash left in the temporary folder goes when the store starts; anything else it cannot
// account for is set aside, whole, and the listing sees only objects. What a later start sets
// aside under the path of one an earlier start set aside takes a name of its own (".1", ".2"),
// and the earlier one stays as it was.
TEST_F(ObjectStoreTest, WhatACrashLeftIsClearedAndListingOnlySeesObjects) {
    startStore();
    ASSERT_EQ(put("a", "1"), 200);
    ASSERT_EQ(put("b", "2"), 200);
    namespace fs = std::filesystem;
    fs::path objects = fs::path(dataDirectory()) / "buckets" / "bkt" / "objects";
    const fs::path aside = fs::path(dataDirectory()) / "unaccounted" / "buckets" / "bkt";
    for (const std::string suffix : { "", ".1", ".2" }) {
        SCOPED_TRACE("set aside as \"" + suffix + "\"");
        m_store.reset();
        for (const char* stray : { "0123abcd.meta.tmp", "garbage" }) {
            std::ofstream(objects / stray) << "{" << suffix;
        }
        std::ofstream(fs::path(dataDirectory()) / "tmp" / "body-1") << "half a body";
        std::ofstream(fs::path(dataDirectory()) / "buckets" / "bkt" / "upload-7") << "half a body" << suffix;
        restartStore();
        RawClient::Response listing = send({ "GET", "", "", {}, "" });
        EXPECT_EQ(listing.status, 200);
        EXPECT_NE(listing.body.find("<Key>a</Key>"), std::string::npos);
        EXPECT_NE(listing.body.find("<Key>b</Key>"), std::string::npos);
        EXPECT_EQ(listing.body.find("<Contents>", listing.body.find("<Key>b</Key>")), std::string::npos);
        EXPECT_TRUE(fs::is_empty(fs::path(dataDirectory()) / "tmp"));
        EXPECT_EQ(fwtest::readFile((aside / "objects" / ("garbage" + suffix)).string()), "{" + suffix);
        EXPECT_EQ(fwtest::readFile((aside / ("upload-7" + suffix)).string()), "half a body" + suffix);
        EXPECT_FALSE(fs::exists(objects / "garbage"));
        EXPECT_EQ(get("a").body, "1");
    }
    EXPECT_EQ(fwtest::readFile((aside / "objects" / "garbage").string()), "{");
    EXPECT_EQ(fwtest::readFile((aside / "upload-7").string()), "half a body");
}

// The older layout's objects are taken over as the store starts. A file whose name reads as
// that layout's but whose key the store would refuse (no UTF-8 text, a control character, a
// character XML cannot carry) is no object of it: it is set aside as any stray file is. Before,
// such a name kept the store from starting ("cannot take over ...: the file system refused
// it"), and "00" was taken over as an object whose key, a NUL, no listing could carry.
TEST_F(ObjectStoreTest, ObjectsOfTheOlderLayoutAreTakenOver) {
    namespace fs = std::filesystem;
    fs::path objects = fs::path(dataDirectory()) / "buckets" / "bkt" / "objects";
    fs::create_directories(objects);
    std::ofstream(fs::path(dataDirectory()) / "buckets" / "bkt" / "bucket.json") << R"({"acl":"private"})";
    // The key "headimg/1.png" in hexadecimal names its data, as the older layout did, and
    // the description of a key whose data is gone (a removed object) is set aside.
    std::ofstream(objects / "68656164696d672f312e706e67") << "png bytes";
    std::ofstream(objects / "68656164696d672f312e706e67.meta")
        << R"({"etag":"\"E1\"","size":9,"contentType":"image/png","objectType":"Normal"})";
    std::ofstream(objects / "6f6c64.meta") << R"({"etag":"\"E2\"","size":3})";
    const std::vector<std::string> strays = { "deadbeef", "ff", "cafebabe", "00", "610a62", "efbfbe" };
    for (const std::string& stray : strays) {
        std::ofstream(objects / stray) << "stray " << stray;
    }
    std::ofstream(objects / "ff.meta") << R"({"size":8})";
    startStore();
    for (const std::string& stray : strays) {
        SCOPED_TRACE(stray);
        EXPECT_EQ(fwtest::readFile(m_dir.file("store/unaccounted/buckets/bkt/objects/" + stray)), "stray " + stray);
    }
    EXPECT_TRUE(fs::exists(fs::path(dataDirectory()) / "unaccounted/buckets/bkt/objects/ff.meta"));
    RawClient::Response object = get("headimg/1.png");
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(object.body, "png bytes");
    EXPECT_EQ(object.header("ETag"), "\"E1\"");
    EXPECT_EQ(object.header("Content-Type"), "image/png");
    EXPECT_EQ(get("old").status, 404);
    RawClient::Response listing = send({ "GET", "", "", {}, "" });
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find("<Key>headimg/1.png</Key>"), std::string::npos);
    EXPECT_EQ(listing.body.find("<Key>", listing.body.find("<Key>headimg/1.png</Key>") + 1), std::string::npos)
        << listing.body;
    EXPECT_FALSE(fs::exists(objects / "68656164696d672f312e706e67"));
    EXPECT_FALSE(fs::exists(objects / "6f6c64.meta"));
    EXPECT_TRUE(fs::exists(fs::path(dataDirectory()) / "unaccounted/buckets/bkt/objects/6f6c64.meta"));
}

// A bucket whose settings are gone while its objects' records are there is the bucket still:
// the start (or the first request that finds them gone) tells of it in one line, its objects
// are served and written as before, and it is not empty to a removal; its settings, which
// nothing tells any more, are answered 500 (never made up anew) until a bucket PUT writes them.
// So with settings moved away from damage, the way back the README gives. Before, every request
// of the bucket was answered NoSuchBucket, and a store bound to it wrote its default settings
// in their place as it started.
TEST_F(ObjectStoreTest, ABucketWhoseSettingsAreGoneServesItsObjects) {
    namespace fs = std::filesystem;
    enum class Loss { BeforeAStart, WhileItServes, MovedAwayFromDamage };
    for (Loss loss : { Loss::BeforeAStart, Loss::WhileItServes, Loss::MovedAwayFromDamage }) {
        SCOPED_TRACE("loss " + std::to_string(static_cast<int>(loss)));
        m_store.reset();
        fs::remove_all(dataDirectory());
        startStore();
        const std::string location =
            "<CreateBucketConfiguration><LocationConstraint>elsewhere</LocationConstraint></CreateBucketConfiguration>";
        ASSERT_EQ(send({ "PUT", "", "", { { "x-cs-acl", "public-read" } }, location }).status, 200);
        ASSERT_EQ(put("a", "first"), 200);
        const fs::path settings = fs::path(dataDirectory()) / "buckets" / storetest::kBucket / "bucket.json";
        fnd::LogCapture log;
        auto told = [&] {
            const std::vector<std::string> lines = log.lines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(settings.string()) != std::string::npos;
            });
        };
        if (loss == Loss::WhileItServes) {
            fs::remove(settings);
        } else {
            m_store.reset();
            if (loss == Loss::BeforeAStart) {
                fs::remove(settings);
            } else {
                fwtest::writeFile(settings.string(), "{\"acl\":");
            }
            restartStore();
            EXPECT_EQ(told(), 1) << "at the start";
        }
        if (loss == Loss::MovedAwayFromDamage) {
            EXPECT_EQ(send({ "GET", "", "?acl", {}, "" }).status, 500);
            fs::rename(settings, m_dir.file("moved"));
        }
        RawClient::Response object = get("a");
        EXPECT_EQ(object.status, 200);
        EXPECT_EQ(object.body, "first");
        EXPECT_EQ(put("b", "second"), 200);
        EXPECT_EQ(send({ "POST", "log", "?append&position=0", {}, "x" }).status, 200);
        RawClient::Response listing = send({ "GET", "", "", {}, "" });
        EXPECT_EQ(listing.status, 200);
        EXPECT_NE(listing.body.find("<Key>b</Key>"), std::string::npos) << listing.body;
        EXPECT_EQ(send({ "DELETE", "b", "", {}, "" }).status, 204);
        RawClient::Response acl = send({ "GET", "", "?acl", {}, "" });
        EXPECT_EQ(acl.status, 500);
        EXPECT_EQ(between(acl.body, "<Code>", "</Code>"), "InternalError");
        RawClient::Response removal = send({ "DELETE", "", "", {}, "" });
        EXPECT_EQ(between(removal.body, "<Code>", "</Code>"), "BucketNotEmpty");
        EXPECT_FALSE(fs::exists(settings)) << "settings made up";
        EXPECT_EQ(told(), 1) << ::testing::PrintToString(log.lines());
        // A bucket PUT writes them, and the objects stay.
        ASSERT_EQ(send({ "PUT", "", "", { { "x-cs-acl", "public-read-write" } }, "" }).status, 200);
        acl = send({ "GET", "", "?acl", {}, "" });
        EXPECT_EQ(acl.status, 200);
        EXPECT_NE(acl.body.find("<Grant>public-read-write</Grant>"), std::string::npos) << acl.body;
        EXPECT_EQ(get("a").body, "first");
        EXPECT_EQ(get("log").body, "x");
    }
}

namespace {

// A file of the small store the damage test breaks: its path in the data folder, the object
// (or "upload", or "bucket") it is of, and whether it is a record.
struct StoreFile {
    std::string path;
    std::string owner;
    bool record;
};

// One damage to the file, drawn from `random`: bits flipped anywhere in a record, a record
// cut, zero-filled or gone, a record of valid JSON but another shape, a data file cut, grown
// or gone. `dataNames` are the data files of the store, which a record may be made to name.
// Answers what was done, for the trace ("removed" for a file gone).
std::string damageFile(const std::filesystem::path& root, const StoreFile& file, bool olderLayout,
                       const std::vector<std::string>& dataNames, std::mt19937& random) {
    const std::string path = (root / file.path).string();
    std::string bytes = fwtest::readFile(path);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const size_t kinds = file.record ? 5 : (olderLayout ? 2 : 3);
    switch (below(kinds)) {
    case 0: { // cut
        const size_t length = bytes.empty() ? 0 : below(bytes.size());
        fwtest::writeFile(path, bytes.substr(0, length));
        return "cut to " + std::to_string(length);
    }
    case 1: {
        if (!file.record) {
            fwtest::writeFile(path, bytes + "grown");
            return "grown";
        }
        if (bytes.empty()) {
            return "none";
        }
        const size_t at = below(bytes.size());
        const int bit = static_cast<int>(below(8));
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        fwtest::writeFile(path, bytes);
        return "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
    }
    case 2: {
        if (!file.record) {
            std::filesystem::remove(path);
            return "removed";
        }
        const size_t from = bytes.empty() ? 0 : below(bytes.size());
        const size_t length = 1 + below(bytes.size() - from + 1);
        bytes.replace(from, std::min(length, bytes.size() - from), std::min(length, bytes.size() - from), '\0');
        fwtest::writeFile(path, bytes);
        return std::to_string(length) + " zeros from " + std::to_string(from);
    }
    case 3: {
        // The older layout's description is not needed: without it, an object is as long as
        // its data, which no length then tells.
        if (olderLayout) {
            return "none";
        }
        std::filesystem::remove(path);
        return "removed";
    }
    default: {
        nlohmann::json record = nlohmann::json::parse(bytes, nullptr, false);
        if (!record.is_object() || record.empty()) {
            return "none";
        }
        auto field = std::next(record.begin(), static_cast<long>(below(record.size()))).key();
        nlohmann::json& value = record[field];
        const std::vector<nlohmann::json> others = { 5, -1, 1.5, nullptr, nlohmann::json::array(), true, "12" };
        std::string done = "\"" + field + "\" ";
        switch (below(4)) {
        case 0:
            // The older layout kept no length for some objects: one without it is as long as
            // its data, which is no damage.
            if (olderLayout && field == "size") {
                return "none";
            }
            record.erase(field);
            return done + "removed";
        case 1:
            value = others[below(others.size())];
            break;
        case 2: // another value of its own type
            if (value.is_string()) {
                const std::vector<std::string> texts = { value.get<std::string>() + "x", "../bucket.json",
                                                         dataNames[below(dataNames.size())] };
                value = texts[below(texts.size())];
            } else if (value.is_number_unsigned()) {
                const uint64_t number = value.get<uint64_t>();
                value = number > 0 && below(2) ? number - 1 : number + 1;
            } else if (value.is_boolean()) {
                value = !value.get<bool>();
            } else {
                value = nlohmann::json::object({ { "x", 5 } });
            }
            break;
        default:
            record["more"] = "x";
            return "a field \"more\" added";
        }
        done += "made " + value.dump();
        fwtest::writeFile(path, record.dump());
        return done;
    }
    }
}

} // namespace

// Whatever damage befalls a store's files (bits flipped anywhere in a record, a record cut,
// zero-filled or gone, a record of valid JSON but of another shape, a data file cut, grown or
// gone, in the layout of today or the older one), the store starts, removes no byte of any file
// (each stays where it was, or is set aside), answers each object whole or 500 with an error
// document (never with other bytes, never 404 or 409 while its record is there) and tells of
// its record in a line, serves every undamaged object whole, and lists a bucket or an
// upload's parts whole or refuses to; a bucket whose settings are gone answers for its
// objects, and 500 for its settings. Before, a record that held JSON but not a whole record
// was taken for none (the object's data removed, 404, a PUT refused 409) or trusted (other
// bytes served), a part's record of the wrong shape ended the store at every start, and a
// bucket without its settings answered NoSuchBucket for every object.
TEST_F(ObjectStoreTest, DamageToItsFilesNeverLosesOrMisservesAnObject) {
    namespace fs = std::filesystem;
    constexpr uint32_t kSeeds = 300;
    ObjectStoreOptions options;
    options.syncWrites = false;
    options.http.workers = 2;
    startStore(options);
    const std::map<std::string, std::string> objects = { { "photo", "the bytes of a photograph" },
                                                         { "log", "line one\nline two\n" },
                                                         { "big", "part one, part two" },
                                                         { "old/1", "bytes of the older layout" } };
    ASSERT_EQ(
        send({ "PUT", "photo", "", { { "Content-Type", "image/png" }, { "x-cs-meta-by", "me" } }, objects.at("photo") })
            .status,
        200);
    ASSERT_EQ(send({ "POST", "log", "?append&position=0", {}, "line one\n" }).status, 200);
    ASSERT_EQ(send({ "POST", "log", "?append&position=9", {}, "line two\n" }).status, 200);
    std::string id = between(send({ "POST", "big", "?uploads", {}, "" }).body, "<UploadId>", "</UploadId>");
    std::string etags;
    for (const auto& [number, bytes] : { std::pair("1", "part one, "), std::pair("2", "part two") }) {
        RawClient::Response part =
            send({ "PUT", "big", "?partNumber=" + std::string(number) + "&uploadId=" + id, {}, bytes });
        etags +=
            "<Part><PartNumber>" + std::string(number) + "</PartNumber><ETag>" + part.header("ETag") + "</ETag></Part>";
    }
    ASSERT_EQ(send({ "POST",
                     "big",
                     "?uploadId=" + id,
                     {},
                     "<CompleteMultipartUpload>" + etags + "</CompleteMultipartUpload>" })
                  .status,
              200);
    // An upload under way, whose parts the damage may reach.
    const std::map<int, std::string> parts = { { 1, "first part" }, { 2, "second" } };
    id = between(send({ "POST", "up", "?uploads", {}, "" }).body, "<UploadId>", "</UploadId>");
    for (const auto& [number, bytes] : parts) {
        ASSERT_EQ(send({ "PUT", "up", "?partNumber=" + std::to_string(number) + "&uploadId=" + id, {}, bytes }).status,
                  200);
    }
    m_store.reset();
    const fs::path objectsFolder = fs::path(dataDirectory()) / "buckets" / storetest::kBucket / "objects";
    // An append to "log" that a crash cut short: its mark, stating the length the data had,
    // beside the data, which holds bytes past what its record states.
    for (const auto& entry : fs::directory_iterator(objectsFolder)) {
        nlohmann::json record = nlohmann::json::parse(fwtest::readFile(entry.path().string()), nullptr, false);
        if (entry.path().extension() == ".meta" && record.value("key", "") == "log") {
            const std::string data = (objectsFolder / record.value("data", "")).string();
            fwtest::writeFile(data, fwtest::readFile(data) + "cut sh");
            fwtest::writeFile(data + ".appending", std::to_string(record.value("size", 0)));
        }
    }
    // The older layout: the key in hexadecimal names the data, its description beside it.
    const std::string hex = fnd::hexString(reinterpret_cast<const uint8_t*>("old/1"), 5);
    fwtest::writeFile((objectsFolder / hex).string(), objects.at("old/1"));
    fwtest::writeFile((objectsFolder / (hex + ".meta")).string(),
                      R"({"etag":"\"E0\"","size":25,"contentType":"text/plain","objectType":"Normal"})");
    // Every file of the store, whose it is, and the records' names by object.
    std::vector<StoreFile> files;
    std::vector<std::string> dataNames;
    std::map<std::string, std::string> recordOf;
    const fs::path start = m_dir.file("start");
    fs::rename(dataDirectory(), start);
    for (const auto& entry : fs::recursive_directory_iterator(start)) {
        const std::string path = fs::relative(entry.path(), start).string();
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "lock") {
            continue;
        }
        const std::string text = fwtest::readFile(entry.path().string());
        std::string owner = path.rfind("uploads/", 0) == 0 ? "upload" : name == "bucket.json" ? "bucket" : "";
        for (const auto& [key, bytes] : objects) {
            const bool names = text.find("\"key\":\"" + key + "\"") != std::string::npos;
            if (names || name.rfind(hex, 0) == 0) {
                owner = names ? key : "old/1";
                recordOf[owner] = name.substr(0, name.find('.'));
            }
        }
        const bool record = entry.path().extension() == ".meta" || entry.path().extension() == ".json";
        files.push_back({ path, owner, record });
        if (!record) {
            dataNames.push_back(name);
        }
    }
    for (StoreFile& file : files) {
        for (const auto& [key, name] : recordOf) {
            if (file.owner.empty() && fs::path(file.path).filename().string().rfind(name, 0) == 0) {
                file.owner = key;
            }
        }
        ASSERT_FALSE(file.owner.empty()) << file.path;
    }
    ASSERT_EQ(recordOf.size(), objects.size());
    std::vector<size_t> records; // the records among the files
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].record) {
            records.push_back(i);
        }
    }
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        fwtest::movedOn();
        std::mt19937 random(seed);
        fs::remove_all(dataDirectory());
        fs::copy(start, dataDirectory(), fs::copy_options::recursive);
        // One to three files, records the likelier, each damaged once (a data file both cut and
        // grown back to its length would be other bytes of that length, which no length tells).
        std::set<size_t> hit;
        for (size_t want = 1 + random() % 3; hit.size() < want;) {
            size_t at = random() % (files.size() * 3);
            hit.insert(at < files.size() ? at : records[at % records.size()]);
        }
        std::set<std::string> damaged;
        std::set<std::string> removedRecords; // their paths: what a removal leaves, no damage
        std::string done;
        for (size_t at : hit) {
            const StoreFile& file = files[at];
            const std::string damage = damageFile(dataDirectory(), file, file.owner == "old/1", dataNames, random);
            done += file.path + ": " + damage + "; ";
            damaged.insert(file.owner);
            if (file.record && damage == "removed") {
                removedRecords.insert(file.path);
            }
        }
        // An object, or a part, whose record is gone is gone: its data is set aside.
        auto gone = [&](const std::string& recordName) {
            return std::any_of(removedRecords.begin(), removedRecords.end(),
                               [&](const std::string& path) { return fs::path(path).filename() == recordName; });
        };
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + done);
        // Every byte there before the start, by content, wherever it is after.
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(dataDirectory())) {
            if (entry.is_regular_file() && entry.path().filename() != "lock") {
                before[entry.path().string()] = fwtest::readFile(entry.path().string());
            }
        }
        fnd::LogCapture log;
        startStore(m_options);
        std::set<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(dataDirectory())) {
            if (entry.is_regular_file()) {
                after.insert(fwtest::readFile(entry.path().string()));
            }
        }
        // The older layout's description goes once the new record holds all it held.
        auto takenOver = [&](const std::string& path, const std::string& bytes) {
            const fs::path folder = fs::path(dataDirectory()) / "buckets" / storetest::kBucket / "objects";
            auto digest = pcrypto::sha1(pcrypto::bytesOf("old/1"));
            const std::string record = (folder / (fnd::hexString(digest.data(), digest.size()) + ".meta")).string();
            nlohmann::json described = nlohmann::json::parse(bytes, nullptr, false);
            nlohmann::json now =
                nlohmann::json::parse(fs::exists(record) ? fwtest::readFile(record) : "", nullptr, false);
            return path == (folder / (hex + ".meta")).string() && described.is_object() && now.is_object() &&
                   std::all_of(described.items().begin(), described.items().end(), [&](const auto& field) {
                       return now.value(field.key(), nlohmann::json()) == field.value();
                   });
        };
        for (const auto& [path, bytes] : before) {
            EXPECT_TRUE(after.count(bytes) || takenOver(path, bytes)) << "lost: " << path;
        }
        bool anyRefused = false;
        for (const auto& [key, bytes] : objects) {
            SCOPED_TRACE(key);
            RawClient::Response got = get(key);
            EXPECT_TRUE(got.status == 200 || got.status == 500 || (got.status == 404 && gone(recordOf[key] + ".meta")))
                << got.status;
            EXPECT_TRUE(got.status != 200 || got.body == bytes) << got.body;
            if (got.status == 500) {
                EXPECT_EQ(between(got.body, "<Code>", "</Code>"), "InternalError");
                EXPECT_TRUE(log.contains(recordOf[key])) << ::testing::PrintToString(log.lines());
            }
            EXPECT_TRUE(damaged.count(key) || got.status == 200);
            anyRefused = anyRefused || got.status == 500;
            // A write that depends on what is there sees the object, or fails: never none.
            if (damaged.count(key)) {
                int status = send({ "PUT", key, "", { { "If-Match", "\"other\"" } }, "new" }).status;
                EXPECT_TRUE(status == 412 || (status == 500 && got.status == 500)) << status;
            }
        }
        RawClient::Response listing = send({ "GET", "", "", {}, "" });
        EXPECT_EQ(listing.status, anyRefused ? 500 : 200);
        for (const auto& [key, bytes] : objects) {
            const size_t at = listing.body.find("<Key>" + key + "</Key>");
            EXPECT_TRUE(listing.status != 200 ||
                        (gone(recordOf[key] + ".meta")
                             ? at == std::string::npos
                             : at != std::string::npos && between(listing.body.substr(at), "<Size>", "</Size>") ==
                                                              std::to_string(bytes.size())))
                << listing.body;
        }
        // (An upload's description names its bucket and key, which nothing else tells: one
        // that names others after the damage is, as far as anyone can tell, another's.)
        RawClient::Response listed = send({ "GET", "up", "?uploadId=" + id, {}, "" });
        EXPECT_TRUE(listed.status == 200 || ((listed.status == 500 || listed.status == 404) && damaged.count("upload")))
            << listed.status;
        for (const auto& [number, bytes] : parts) {
            const bool listedPart =
                listed.body.find("<PartNumber>" + std::to_string(number) + "</PartNumber>") != std::string::npos;
            EXPECT_TRUE(listed.status != 200 || listedPart != gone("part-" + std::to_string(number) + ".json"));
        }
        if (damaged.count("bucket")) {
            int settings = send({ "GET", "", "?acl", {}, "" }).status;
            EXPECT_TRUE(settings == 500 || (settings == 200 && !gone("bucket.json"))) << settings;
        }
        m_store.reset();
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// What the signature covers is what the request does: a store header outside it, a
// parameter the store reads given twice (signed by one value, read by another) or a target
// the library would read otherwise than the signature does is refused, and changes nothing.
TEST_F(ObjectStoreTest, ARequestDoesOnlyWhatItsSignatureSays) {
    startStore();
    ASSERT_EQ(put("secret", "secret text"), 200);
    ASSERT_EQ(put("mine", "mine"), 200);
    auto startUpload = [&] {
        return between(send({ "POST", "mine", "?uploads", {}, "" }).body, "<UploadId>", "</UploadId>");
    };
    const std::string first = startUpload();
    const std::string second = startUpload();
    ASSERT_EQ(send({ "PUT", "mine", "?partNumber=1&uploadId=" + first, {}, "p1" }).status, 200);
    // The parts of both uploads, or "gone".
    auto uploads = [&] {
        std::string found;
        for (const std::string& id : { first, second }) {
            RawClient::Response listing = send({ "GET", "mine", "?uploadId=" + id, {}, "" });
            found += (listing.status == 200 ? partsOf(listing.body) : "gone") + "|";
        }
        return found;
    };
    const std::string uploadsBefore = uploads();
    struct Case {
        const char* name;
        StoreRequest request;
        int status;
        std::string after; // what "mine" holds afterwards
    };
    const std::vector<Case> cases = {
        { "a copy source in another case, not signed",
          { "PUT", "mine", "", {}, "", true, { { "X-Cs-Copy-Source", "/bkt/secret" } } },
          403,
          "mine" },
        { "metadata in another case, not signed",
          { "PUT", "mine", "", {}, "new", true, { { "X-CS-META-a", "1" } } },
          403,
          "mine" },
        { "a store header twice",
          { "PUT", "mine", "", { { "x-cs-meta-a", "1" } }, "new", true, { { "x-cs-meta-a", "2" } } },
          400,
          "mine" },
        { "a part signed as one number, sent as another first",
          { "PUT", "mine", "?partNumber=2&partNumber=1&uploadId=" + first, {}, "p2" },
          400,
          "mine" },
        // Signed for the second upload, which the query names last.
        { "an abort of one upload signed for another",
          { "DELETE", "mine", "?uploadId=" + first + "&uploadId=" + second, {}, "" },
          400,
          "mine" },
        { "a listing's parameter twice", { "GET", "", "?max-keys=1&max-keys=2", {}, "" }, 400, "mine" },
        // Signed with the tab, which the HTTP library would trim from the key.
        { "a tab after the key", { "PUT", "mine\t", "", {}, "new" }, 400, "mine" },
        { "a copy source in another case, signed",
          { "PUT", "mine", "", { { "X-Cs-Copy-Source", "/bkt/secret" } } },
          200,
          "secret text" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(send(test.request).status, test.status);
        EXPECT_EQ(get("mine").body, test.after);
        EXPECT_EQ(uploads(), uploadsBefore);
    }
}

// A sub-resource the store does not serve is answered 501 from the head, its body left
// unread, and is never taken for the plain request: a bucket's uploads or settings for its
// listing, an object's access control for the object, or a put of it for a put whose body
// would take the object's place.
TEST_F(ObjectStoreTest, ASubResourceTheStoreDoesNotServeIsAnswered501AndChangesNothing) {
    startStore();
    ASSERT_EQ(put("k", "bytes"), 200);
    const std::string etag = get("k").header("ETag");
    const std::vector<std::pair<const char*, StoreRequest>> cases = {
        { "a bucket's uploads", { "GET", "", "?uploads" } },
        { "a bucket's uploads from a marker", { "GET", "", "?uploads&prefix=k" } },
        { "a bucket's logging", { "GET", "", "?logging" } },
        { "a bucket's rules for browsers", { "PUT", "", "?cors", {}, "<CORSConfiguration/>" } },
        { "a delete of several", { "POST", "", "?delete", {}, "<Delete><Object><Key>k</Key></Object></Delete>" } },
        { "an object's access control", { "GET", "k", "?acl" } },
        { "an object's access control set",
          { "PUT", "k", "?acl", { { "x-cs-acl", "public-read" } }, "<AccessControlPolicy/>" } },
        { "an object's website removed", { "DELETE", "k", "?website" } },
    };
    for (const auto& [name, request] : cases) {
        // Sent whole, and with half its body: the answer comes from the head.
        for (size_t unsent : std::set<size_t> { 0, request.body.size() / 2 }) {
            SCOPED_TRACE(std::string(name) + (unsent ? ", half its body sent" : ""));
            const std::string text = build(request);
            RawClient client(m_store->port());
            client.send(text.substr(0, text.size() - unsent));
            RawClient::Response response = client.readResponse();
            EXPECT_EQ(response.status, 501);
            EXPECT_EQ(between(response.body, "<Code>", "</Code>"), "NotImplemented");
            RawClient::Response object = get("k");
            EXPECT_EQ(object.body, "bytes");
            EXPECT_EQ(object.header("ETag"), etag);
        }
    }
    // What the store serves beside them is served as before.
    EXPECT_EQ(send({ "GET", "", "?acl" }).status, 200);
    RawClient::Response listing = send({ "GET", "" });
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find("<Key>k</Key>"), std::string::npos);
}

// A request refused from its head (a body where none belongs, a head that cannot be read or
// is too large) is answered, its body left unread, and the connection closed; the answer
// to a HEAD is its head alone.
TEST_F(ObjectStoreTest, RequestsRefusedFromTheHeadAreAnsweredAndClosed) {
    startStore();
    ASSERT_EQ(put("k", "v"), 200);
    struct Case {
        const char* name;
        std::string head;
        int status { 400 };
    };
    const std::string tooLarge = "X-Filler: " + std::string(20 * 1024, 'f') + "\r\n\r\n";
    const std::vector<Case> cases = {
        { "a GET declaring a gibibyte", "GET /k HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n" },
        { "a HEAD with a chunked body", "HEAD /k HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" },
        { "a DELETE with a body", "DELETE /k HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n" },
        { "bucket settings of 100 KB", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 102400\r\n\r\n" },
        { "a copy with a body",
          "PUT /k HTTP/1.1\r\nHost: x\r\nx-cs-copy-source: /bkt/k\r\nContent-Length: 10\r\n\r\n" },
        // The HTTP-DNS endpoint answers anyone, unsigned: a body there would be a
        // stranger's, taking room in the temporary folder.
        { "an HTTP-DNS query declaring a gibibyte",
          "PUT /d?host=x HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n" },
        { "an HTTP-DNS query with a chunked body",
          "POST /d?host=x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" },
        { "a HEAD whose head cannot be read", "HEAD /k HTTP/1.1\r\nHost: x\r\nno field\r\n\r\n" },
        { "a HEAD whose head is too large", "HEAD /k HTTP/1.1\r\nHost: x\r\n" + tooLarge, 431 },
        { "a GET whose head cannot be read", "GET /k HTTP/1.1\r\nHost: x\r\nno field\r\n\r\n" },
        { "a GET whose head is too large", "GET /k HTTP/1.1\r\nHost: x\r\n" + tooLarge, 431 },
        // The HTTP library would read the target without its blanks, where the signature
        // (or a parameter of it) sees them.
        { "a raw tab in the target", "GET /k?x=a\tb HTTP/1.1\r\nHost: x\r\n\r\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(m_store->port());
        client.send(test.head);
        if (test.head.rfind("HEAD ", 0) == 0) {
            // The answer to a HEAD is its head alone.
            EXPECT_TRUE(client.closedWithin());
            EXPECT_EQ(client.unread().rfind("HTTP/1.1 " + std::to_string(test.status) + " ", 0), 0u) << client.unread();
            EXPECT_EQ(client.unread().find("\r\n\r\n") + 4, client.unread().size()) << client.unread();
            continue;
        }
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, test.status);
        EXPECT_NE(response.body.find("<Code>"), std::string::npos);
        EXPECT_TRUE(client.closedWithin());
    }
    EXPECT_EQ(get("k").body, "v");
}

TEST_F(ObjectStoreTest, AStrangersUploadIsRefusedFromItsHeadAndTakesNoRoom) {
    startStore();
    ASSERT_EQ(put("k", "old"), 200);
    auto badlySigned = [&](const StoreRequest& request) {
        std::string text = build(request);
        size_t at = text.find("Authorization: CS access:") + 25;
        return text.replace(at, text.find("\r", at) - at, "c2lnbmVkIGJ5IG5vYm9keQ==");
    };
    const std::string gibibyte = "Content-Length: 1073741824\r\n\r\n";
    struct Case {
        const char* name;
        std::string head; // announcing a gibibyte, of which nothing is sent
        std::string code;
    };
    std::string unsignedHead = "PUT /hog HTTP/1.1\r\nHost: 127.0.0.1\r\n" + gibibyte;
    std::string forgedHead = badlySigned({ "PUT", "hog", "", {}, "", false });
    forgedHead.replace(forgedHead.size() - 2, 2, gibibyte);
    std::string appendHead = badlySigned({ "POST", "k", "?append&position=3", {}, "", false });
    appendHead.replace(appendHead.size() - 2, 2, gibibyte);
    const std::vector<Case> cases = {
        { "an unsigned put", unsignedHead, "AccessDenied" },
        { "a put with a forged signature", forgedHead, "SignatureDoesNotMatch" },
        { "an append with a forged signature", appendHead, "SignatureDoesNotMatch" },
    };
    std::vector<std::unique_ptr<RawClient>> hogs;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        hogs.push_back(std::make_unique<RawClient>(m_store->port()));
        hogs.back()->send(test.head);
        RawClient::Response response = hogs.back()->readResponse();
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(between(response.body, "<Code>", "</Code>"), test.code);
        EXPECT_FALSE(response.header("x-cs-request-id").empty());
        EXPECT_FALSE(response.header("Date").empty());
        EXPECT_TRUE(hogs.back()->closedWithin());
    }
    // A signed upload meanwhile is stored.
    EXPECT_EQ(put("k", std::string(100, 'n')), 200);
    EXPECT_EQ(get("hog").status, 404);
}

TEST_F(ObjectStoreTest, ABodyIsKeptAsSentWithItsCodingAndType) {
    startStore();
    struct Case {
        const char* name;
        StoreRequest::Headers headers;
        std::string sent;
    };
    const std::vector<Case> cases = {
        { "coded",
          { { "Content-Encoding", "gzip" } },
          std::string("\x1f\x8b\x08\x00", 4) + "bytes as a client coded them" },
        { "a form", { { "Content-Type", "multipart/form-data; boundary=x" } }, "--x\r\n\r\nform\r\n--x--\r\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient::Response put = send({ "PUT", "k", "", test.headers, test.sent });
        EXPECT_EQ(put.status, 200);
        auto digest = pcrypto::md5(pcrypto::bytesOf(test.sent));
        EXPECT_EQ(put.header("ETag"), "\"" + fnd::hexString(digest.data(), digest.size(), true) + "\"");
        RawClient::Response object = get("k");
        EXPECT_EQ(object.status, 200);
        EXPECT_EQ(object.body, test.sent);
        for (const auto& [name, value] : test.headers) {
            EXPECT_EQ(object.header(name), value);
        }
    }
}

// The front hands a request over once its body has arrived whole; a body whose file
// cannot be read back then is the store's failure, and changes nothing.
TEST_F(ObjectStoreTest, ABodyThatCannotBeReadBackChangesNothing) {
    fwtest::Gate gate;
    std::atomic<bool> holding { false };
    ObjectStoreOptions options;
    options.http.workers = 1;
    options.http.spoolDirectory = m_dir.file("spool");
    std::filesystem::create_directory(options.http.spoolDirectory);
    options.fileStepHook = [&](std::string_view step) {
        if (step == "sync" && holding) {
            gate.enter(); // the one worker waits here
        }
        return 0;
    };
    startStore(options);
    ASSERT_EQ(put("k", "old"), 200);
    // The one worker is held by another request while the body arrives and waits for it.
    holding = true;
    RawClient held(m_store->port());
    held.send(build({ "PUT", "other", "", {}, "1" }));
    ASSERT_TRUE(gate.waitForInside(1));
    holding = false;
    const std::string body(200000, 'n');
    RawClient client(m_store->port());
    client.send(build({ "PUT", "k", "", {}, body }));
    // Its file, unnamed, is open in this process: once all beyond the memory's share is in
    // it, it is emptied.
    int spooled = -1;
    ASSERT_TRUE(fwtest::waitUntil([&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            struct stat info {};
            if (!error && target.rfind(options.http.spoolDirectory + "/", 0) == 0 &&
                ::stat(entry.path().c_str(), &info) == 0 && info.st_size == 200000 - 64 * 1024) {
                spooled = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
                return spooled >= 0;
            }
        }
        return false;
    }));
    ASSERT_EQ(::ftruncate(spooled, 0), 0);
    ::close(spooled);
    gate.open();
    EXPECT_EQ(held.readResponse().status, 200);
    RawClient::Response response = client.readResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(between(response.body, "<Code>", "</Code>"), "InternalError");
    EXPECT_EQ(get("k").body, "old");
    EXPECT_TRUE(temporariesGone());
}

TEST_F(ObjectStoreTest, PresignedUrlsReadOneObjectUntilTheyExpire) {
    startStore();
    const std::string object(1 << 20, 'x');
    ASSERT_EQ(put("k", object), 200);
    const std::string later = std::to_string(std::time(nullptr) + 3600);
    const std::string earlier = std::to_string(std::time(nullptr) - 1);
    std::string ranges = "Range: bytes=0-";
    for (int i = 1; i < 300; ++i) {
        ranges += ",0-";
    }
    struct Case {
        const char* name;
        std::string target;
        std::string headers;
        int status;
        size_t bodySize;
        std::string host { "127.0.0.1" }; // the bound bucket's
    };
    const std::vector<Case> cases = {
        { "in time", presigned("k", later), "", 200, object.size() },
        { "one range", presigned("k", later), "Range: bytes=0-9\r\n", 206, 10 },
        { "300 ranges of the whole", presigned("k", later), ranges + "\r\n", 200, object.size() },
        { "with a temporary credential's token", presigned("k", later, "", "to+k/en="), "", 200, object.size() },
        { "with another token than the one signed", presigned("k", later, "", "to+k/en=") + "x", "", 403, 0 },
        { "expired", presigned("k", earlier), "", 403, 0 },
        { "an expiry that is no number", presigned("k", "soon"), "", 403, 0 },
        { "with a sub-resource it does not sign", presigned("k", later, "&acl"), "", 403, 0 },
        { "with a store header", presigned("k", later), "x-cs-meta-a: 1\r\n", 403, 0 },
        { "with a query the store does not serve", presigned("k", later, "&tagging"), "", 501, 0 },
        { "of the bucket (its listing)", presigned("", later), "", 403, 0 },
        { "of the service (its buckets)", presigned("", later, "", "", ""), "", 403, 0, m_options.domain },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(m_store->port());
        client.send("GET " + test.target + " HTTP/1.1\r\nHost: " + test.host + "\r\n" + test.headers + "\r\n");
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, test.status);
        if (test.status / 100 == 2) {
            EXPECT_EQ(response.body.size(), test.bodySize);
        }
    }
}

TEST_F(ObjectStoreTest, ARangeGetsExactlyTheBytesItNamesOrTheSizeWhenThereAreNone) {
    startStore();
    std::string object;
    for (int i = 0; i < 10240; ++i) {
        object += static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(put("k", object), 200);
    struct Case {
        const char* name;
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    const std::vector<Case> cases = {
        { "a span", "bytes=0-9", 206, "bytes 0-9/10240", object.substr(0, 10) },
        { "a span past the end", "bytes=10239-99999", 206, "bytes 10239-10239/10240", object.substr(10239) },
        { "the last bytes", "bytes=-100", 206, "bytes 10140-10239/10240", object.substr(10140) },
        { "from the end", "bytes=10240-", 416, "bytes */10240", "" },
        { "none of the last bytes", "bytes=-0", 416, "bytes */10240", "" },
        { "a unit it does not know", "items=0-1", 200, "", object },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient::Response response = send({ "GET", "k", "", { { "Range", test.range } }, "" });
        EXPECT_EQ(response.status, test.status);
        EXPECT_EQ(response.header("Content-Range"), test.contentRange);
        EXPECT_EQ(response.header("Content-Length"), std::to_string(test.body.size()));
        EXPECT_TRUE(response.body == test.body);
    }
}

// A download resumed after the object was replaced starts again from the new object's first
// byte: the client's file never holds the head of one version and the tail of another.
TEST_F(ObjectStoreTest, AResumedDownloadOfAReplacedObjectGetsTheWholeNewOne) {
    // The first version is written a minute ago by the store's clock, so that the two differ
    // by their dates as well as their tags.
    ObjectStoreOptions earlier;
    earlier.clockOffsetSeconds = -60;
    startStore(earlier);
    std::string first(1000, 'a');
    std::string second(1000, 'b');
    ASSERT_EQ(put("k", first), 200);
    RawClient::Response held = send({ "GET", "k", "", {}, "" });
    ASSERT_EQ(held.body, first);
    m_options.clockOffsetSeconds = 0;
    restartStore();
    ASSERT_EQ(put("k", second), 200);
    RawClient::Response current = send({ "GET", "k", "", {}, "" });
    ASSERT_NE(current.header("ETag"), held.header("ETag"));
    ASSERT_NE(current.header("Last-Modified"), held.header("Last-Modified"));
    for (const std::string& validator : { held.header("ETag"), held.header("Last-Modified"),
                                          std::string("W/") + current.header("ETag"), std::string("anything") }) {
        SCOPED_TRACE(validator);
        RawClient::Response resumed =
            send({ "GET", "k", "", { { "Range", "bytes=400-" }, { "If-Range", validator } }, "" });
        EXPECT_EQ(resumed.status, 200);
        EXPECT_TRUE(resumed.body == second);
    }
    RawClient::Response same =
        send({ "GET", "k", "", { { "Range", "bytes=400-" }, { "If-Range", current.header("ETag") } }, "" });
    EXPECT_EQ(same.status, 206);
    EXPECT_TRUE(same.body == second.substr(400));
    RawClient::Response sameDate =
        send({ "GET", "k", "", { { "Range", "bytes=400-" }, { "If-Range", current.header("Last-Modified") } }, "" });
    EXPECT_EQ(sameDate.status, 206);
    EXPECT_EQ(send({ "GET", "k", "", { { "If-None-Match", current.header("ETag") } }, "" }).status, 304);
    EXPECT_EQ(send({ "GET", "k", "", { { "If-Match", held.header("ETag") } }, "" }).status, 412);
}

// A date names a version only where no other version of its key had it: a download resumed
// by the date of a version that another took the place of within the same second (or followed
// after a removal, or grew from by an append) starts again from the first byte.
TEST_F(ObjectStoreTest, AResumedDownloadByADateTwoVersionsShareGetsTheWholeObject) {
    startStore();
    // Past the second the store opened in, of whose removals it knows nothing.
    const std::string opened = get("none").header("Date");
    ASSERT_TRUE(fwtest::waitUntil([&] { return get("none").header("Date") != opened; }));
    const std::string first(1000, 'a');
    const std::string second(1000, 'b');
    struct Case {
        const char* name;
        std::vector<StoreRequest> writes; // the first version, then what makes the second
        std::string current;              // the second's bytes
    };
    const std::vector<Case> cases = {
        { "replaced", { { "PUT", "", "", {}, first }, { "PUT", "", "", {}, second } }, second },
        { "removed and put again",
          { { "PUT", "", "", {}, first }, { "DELETE", "", "", {}, "" }, { "PUT", "", "", {}, second } },
          second },
        { "appended to",
          { { "POST", "", "?append&position=0", {}, first }, { "POST", "", "?append&position=1000", {}, second } },
          first + second },
    };
    int serial = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Written again under new keys until the two versions fall within one second.
        RawClient::Response held;
        RawClient::Response current;
        std::string key;
        ASSERT_TRUE(fwtest::waitUntil([&] {
            key = "k" + std::to_string(++serial);
            for (size_t i = 0; i < test.writes.size(); ++i) {
                StoreRequest write = test.writes[i];
                write.key = key;
                EXPECT_LT(send(write).status, 300);
                if (i == 0) {
                    held = send({ "GET", key, "", { { "Range", "bytes=0-399" } }, "" });
                }
            }
            current = get(key);
            return held.header("Last-Modified") == current.header("Last-Modified");
        }));
        ASSERT_EQ(current.body, test.current);
        ASSERT_NE(held.header("ETag"), current.header("ETag"));
        RawClient::Response resumed =
            send({ "GET", key, "", { { "Range", "bytes=400-" }, { "If-Range", held.header("Last-Modified") } }, "" });
        EXPECT_EQ(resumed.status, 200);
        EXPECT_TRUE(resumed.body == test.current);
        // By its tag the current version is told apart, and a part of it given.
        RawClient::Response part =
            send({ "GET", key, "", { { "Range", "bytes=400-" }, { "If-Range", current.header("ETag") } }, "" });
        EXPECT_EQ(part.status, 206);
        EXPECT_TRUE(part.body == test.current.substr(400));
    }
}

// An appendable object's tag chains the digest of each append to the tag before: no body's
// own tag is one, not even that of a body of the very text the chain digests, so a download
// resumed by such a tag never takes the tail of a body put in its place.
TEST_F(ObjectStoreTest, AnAppendableObjectsTagIsNoBodysTag) {
    startStore();
    std::string first = send({ "POST", "log", "?append&position=0", {}, "abc" }).header("ETag");
    ASSERT_EQ(first, get("log").header("ETag"));
    std::string chained = send({ "POST", "log", "?append&position=3", {}, "def" }).header("ETag");
    ASSERT_EQ(chained, get("log").header("ETag"));
    std::string digested = md5Of("def");
    std::transform(digested.begin(), digested.end(), digested.begin(), ::toupper);
    const std::string crafted = first + digested;
    for (const char* way : { "PUT", "POST" }) {
        SCOPED_TRACE(way);
        send({ "DELETE", "log", "", {}, "" });
        StoreRequest write { way, "log", way == std::string("POST") ? "?append&position=0" : "", {}, crafted };
        ASSERT_EQ(send(write).status, 200);
        EXPECT_NE(get("log").header("ETag"), chained);
        RawClient::Response resumed =
            send({ "GET", "log", "", { { "Range", "bytes=6-" }, { "If-Range", chained } }, "" });
        EXPECT_EQ(resumed.status, 200);
        EXPECT_TRUE(resumed.body == crafted);
    }
}

// A write made only if the object is (or is not) the version the client names is made in
// the step that weighs that, or refused 412 with the object as it was.
TEST_F(ObjectStoreTest, AConditionalWriteIsMadeOnlyWhereItsConditionHolds) {
    startStore();
    struct Case {
        const char* name;
        std::string method;
        std::string key; // "k" holds "old" when the write comes; "none" holds nothing
        std::vector<std::pair<std::string, std::string>> conditions;
        int status;
        std::string after; // what the key then holds ("-": nothing)
    };
    // Stand for the tags of what "k" holds and of the copy's source ("W/" before them: weak).
    const std::string current = "the tag of what it holds";
    const std::string source = "the tag of the copy's source";
    const std::string ifSource = "x-cs-copy-source-if-match";
    const std::string unlessSource = "x-cs-copy-source-if-none-match";
    const std::vector<Case> cases = {
        { "a put of the version it holds", "PUT", "k", { { "If-Match", current } }, 200, "new" },
        { "a put of another version", "PUT", "k", { { "If-Match", "\"0\"" } }, 412, "old" },
        { "a put of the version it holds, weak", "PUT", "k", { { "If-Match", "W/" + current } }, 412, "old" },
        { "a put of an empty list", "PUT", "k", { { "If-Match", "" } }, 412, "old" },
        { "a put of any version", "PUT", "k", { { "If-Match", "*" } }, 200, "new" },
        { "a put of any version where there is none", "PUT", "none", { { "If-Match", "*" } }, 412, "-" },
        { "a put where there is none", "PUT", "none", { { "If-None-Match", "*" } }, 200, "new" },
        { "a put where there is one", "PUT", "k", { { "If-None-Match", "*" } }, 412, "old" },
        { "a put unless it is the version it holds", "PUT", "k", { { "If-None-Match", current } }, 412, "old" },
        { "a copy where there is one", "COPY", "k", { { "If-None-Match", "*" } }, 412, "old" },
        // A copy's conditions on its source (store headers, signed) are weighed on the version it copies.
        { "a copy of the source's version", "COPY", "k", { { ifSource, source } }, 200, "new" },
        { "a copy of another source version", "COPY", "k", { { ifSource, "\"0\"" } }, 412, "old" },
        { "a copy unless the source is that version", "COPY", "k", { { unlessSource, source } }, 412, "old" },
        { "a copy unless the source is another", "COPY", "k", { { unlessSource, "\"0\"" } }, 200, "new" },
        { "a copy unless the source is that, weak", "COPY", "k", { { unlessSource, "W/" + source } }, 412, "old" },
        { "a removal of another version", "DELETE", "k", { { "If-Match", "\"0\"" } }, 412, "old" },
        { "a removal of the version it holds, weak", "DELETE", "k", { { "If-Match", "W/" + current } }, 412, "old" },
        { "a removal of the version it holds", "DELETE", "k", { { "If-Match", current } }, 204, "-" },
    };
    ASSERT_EQ(put("source", "new"), 200);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        send({ "DELETE", "none", "", {}, "" });
        ASSERT_EQ(put("k", "old"), 200);
        StoreRequest request { test.method, test.key, "", {}, test.method == "PUT" ? "new" : "" };
        if (test.method == "COPY") {
            request.method = "PUT";
            request.headers.push_back({ "x-cs-copy-source", std::string("/") + storetest::kBucket + "/source" });
        }
        const std::string tag = get("k").header("ETag");
        for (auto [name, value] : test.conditions) {
            const std::string weak = value.rfind("W/", 0) == 0 ? "W/" : "";
            if (value == weak + current) {
                value = weak + tag;
            } else if (value == weak + source) {
                value = weak + get("source").header("ETag");
            }
            // The store's own headers are signed; the others need not be.
            (name.rfind("x-cs-", 0) == 0 ? request.headers : request.unsignedHeaders).push_back({ name, value });
        }
        EXPECT_EQ(send(request).status, test.status);
        RawClient::Response held = get(test.key);
        EXPECT_EQ(held.status == 200 ? held.body : "-", test.after);
    }
}

TEST_F(ObjectStoreTest, ClientsThatDoNotReadALargeObjectHoldNoWorker) {
    ObjectStoreOptions options;
    options.syncWrites = false;
    options.http.workers = 2;
    options.http.writeTimeoutSeconds = 10 * fwtest::kWatchdogSeconds; // nothing may wait for it
    startStore(options);
    const std::string large(16 << 20, 'l'); // far more than the sockets between hold
    ASSERT_EQ(put("large", large), 200);
    ASSERT_EQ(put("small", "s"), 200);
    // Three times as many clients as workers ask for it and read nothing.
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(std::make_unique<RawClient>(m_store->port(), "127.0.0.2", 1024));
        readers.back()->send(build({ "GET", "large", "", {}, "" }));
    }
    ASSERT_TRUE(fwtest::waitUntil([&] { return m_store->requestCount() == 8; }));
    // Another is answered meanwhile, and one that reads after all gets the object whole.
    // Through its small buffer that takes as long as the machine gives it: waited for while
    // bytes keep coming.
    EXPECT_EQ(get("small").body, "s");
    RawClient::Response whole = readers[0]->readResponse();
    for (size_t had = 0; whole.status == 0 && !readers[0]->closed() && readers[0]->unread().size() > had;) {
        had = readers[0]->unread().size();
        whole = readers[0]->readResponse();
    }
    EXPECT_EQ(whole.body.size(), large.size());
    EXPECT_TRUE(whole.body == large);
}

TEST_F(ObjectStoreTest, AnAppendHoldsNoLockWhileItsBodyArrives) {
    ObjectStoreOptions options;
    // The body's end waits for the requests beside it, which a busy machine may hold up.
    options.http.readTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    startStore(options);
    ASSERT_EQ(put("other", "other"), 200);
    ASSERT_EQ(send({ "POST", "log", "?append&position=0", {}, "abc" }).status, 200);
    std::string firstEtag = get("log").header("ETag");
    // A body longer than what the store keeps in memory, most of it sent.
    const std::string more(100000, 'd');
    std::string text = build({ "POST", "log", "?append&position=3", {}, more });
    RawClient trickling(m_store->port());
    trickling.send(text.substr(0, text.size() - 20000));
    // Meanwhile the store answers reads and writes, of this object too, at once.
    EXPECT_EQ(get("other").body, "other");
    EXPECT_EQ(put("third", "3"), 200);
    EXPECT_EQ(get("log").body, "abc");
    trickling.send(text.substr(text.size() - 20000));
    RawClient::Response appended = trickling.readResponse();
    EXPECT_EQ(appended.status, 200);
    EXPECT_EQ(appended.header("x-cs-next-append-position"), std::to_string(3 + more.size()));
    RawClient::Response whole = get("log");
    EXPECT_EQ(whole.body, "abc" + more);
    EXPECT_EQ(whole.header("x-cs-object-type"), "Appendable");
    EXPECT_NE(whole.header("ETag"), firstEtag);
    EXPECT_EQ(send({ "POST", "other", "?append&position=5", {}, "!" }).status, 409); // not appendable
}

TEST_F(ObjectStoreTest, ACompletionTakesOnlyThePartsItNamesExactly) {
    startStore();
    std::string id = between(send({ "POST", "big", "?uploads", {}, "" }).body, "<UploadId>", "</UploadId>");
    RawClient::Response one = send({ "PUT", "big", "?partNumber=1&uploadId=" + id, {}, "first-" });
    RawClient::Response two = send({ "PUT", "big", "?partNumber=2&uploadId=" + id, {}, "second" });
    auto completion = [&](const std::string& first, const std::string& second) {
        return "<CompleteMultipartUpload><Part><PartNumber>" + first + "</PartNumber><ETag>" + one.header("ETag") +
               "</ETag></Part><Part><PartNumber>" + second + "</PartNumber><ETag>" + two.header("ETag") +
               "</ETag></Part></CompleteMultipartUpload>";
    };
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>> {
             { "1", " 2" }, { "1", "2 " }, { "+1", "2" }, { "1", "2.0" }, { "1", "2x" }, { "1", "3" } }) {
        SCOPED_TRACE(first + "," + second);
        RawClient::Response refused = send({ "POST", "big", "?uploadId=" + id, {}, completion(first, second) });
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(between(refused.body, "<Code>", "</Code>"), "InvalidPart");
        EXPECT_EQ(get("big").status, 404);
    }
    // A leading zero still names part 1, and part 1 is what is read.
    RawClient::Response done = send({ "POST", "big", "?uploadId=" + id, {}, completion("01", "2") });
    EXPECT_EQ(done.status, 200);
    RawClient::Response object = get("big");
    EXPECT_EQ(object.body, "first-second");
    EXPECT_EQ(object.header("ETag"), "\"" + between(done.body, "<ETag>&quot;", "&quot;</ETag>") + "\"");
    EXPECT_EQ(send({ "GET", "big", "?uploadId=" + id, {}, "" }).status, 404);
}

TEST_F(ObjectStoreTest, KeysOfAnyLengthUpToTheLimit) {
    startStore();
    for (size_t length : { 1, 126, 127, 200, 1023 }) {
        SCOPED_TRACE(length);
        std::string key(length, 'k');
        ASSERT_EQ(put(key, std::to_string(length)), 200);
        EXPECT_EQ(get(key).body, std::to_string(length));
        EXPECT_NE(send({ "GET", "", "", {}, "" }).body.find("<Key>" + key + "</Key>"), std::string::npos);
    }
    RawClient::Response tooLong = send({ "PUT", std::string(1024, 'k'), "", {}, "x" });
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_EQ(between(tooLong.body, "<Code>", "</Code>"), "KeyTooLongError");
    EXPECT_TRUE(temporariesGone());
}

// Paging through a listing by the marker each page gives visits every key and common
// prefix once, in order, whatever the page size, prefix and delimiter: the model is the set
// of keys itself.
TEST_F(ObjectStoreTest, PagingThroughAListingVisitsEachKeyAndCommonPrefixOnce) {
    startStore();
    std::mt19937 random(7);
    const std::string letters = "ab/-";
    std::set<std::string> keys;
    while (keys.size() < 25) {
        std::string key(1, letters[random() % 2]); // no key starts with a slash
        for (size_t length = random() % 5; length > 0; --length) {
            key += letters[random() % letters.size()];
        }
        keys.insert(key);
    }
    for (const std::string& key : keys) {
        ASSERT_EQ(put(key, key), 200) << key;
    }
    // The texts of every <tag> inside every <group>, as a page lists them.
    auto texts = [](const std::string& body, const std::string& group, const std::string& tag) {
        std::vector<std::string> found;
        const std::string open = "<" + group + "><" + tag + ">";
        for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
            size_t start = at + open.size();
            found.push_back(body.substr(start, body.find("</" + tag + ">", start) - start));
        }
        return found;
    };
    for (const std::string prefix : { "", "a", "b/" }) {
        for (const std::string delimiter : { "", "a", "b", "/", "-" }) {
            // Each key, or the common prefix it rolls up into, once, in order.
            std::set<std::string> model;
            for (const std::string& key : keys) {
                if (key.rfind(prefix, 0) != 0) {
                    continue;
                }
                size_t at = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
                model.insert(at == std::string::npos ? key : key.substr(0, at + delimiter.size()));
            }
            for (int maxKeys = 1; maxKeys <= 4; ++maxKeys) {
                SCOPED_TRACE("prefix '" + prefix + "', delimiter '" + delimiter + "', max-keys " +
                             std::to_string(maxKeys));
                std::vector<std::string> visited;
                std::string marker;
                for (size_t pages = 0; pages <= model.size(); ++pages) {
                    RawClient::Response page = send({ "GET",
                                                      "",
                                                      "?prefix=" + prefix + "&delimiter=" + delimiter +
                                                          "&max-keys=" + std::to_string(maxKeys) + "&marker=" + marker,
                                                      {},
                                                      "" });
                    ASSERT_EQ(page.status, 200);
                    std::vector<std::string> entries = texts(page.body, "Contents", "Key");
                    for (const std::string& common : texts(page.body, "CommonPrefixes", "Prefix")) {
                        entries.push_back(common);
                    }
                    std::sort(entries.begin(), entries.end());
                    visited.insert(visited.end(), entries.begin(), entries.end());
                    if (between(page.body, "<IsTruncated>", "</IsTruncated>") != "true") {
                        EXPECT_EQ(page.body.find("<NextMarker>"), std::string::npos);
                        break;
                    }
                    ASSERT_EQ(entries.size(), static_cast<size_t>(maxKeys));
                    marker = between(page.body, "<NextMarker>", "</NextMarker>");
                    ASSERT_EQ(marker, entries.back());
                }
                EXPECT_EQ(visited, std::vector<std::string>(model.begin(), model.end()));
            }
        }
    }
}

TEST_F(ObjectStoreTest, DiskFailuresAreAnsweredAsSuchAndChangeNothing) {
    std::mutex failMutex;
    std::string failStep;
    int failErrno = 0;
    ObjectStoreOptions options;
    options.fileStepHook = [&](std::string_view step) {
        std::lock_guard lock(failMutex);
        return step == failStep ? failErrno : 0;
    };
    startStore(options);
    ASSERT_EQ(put("k", "old"), 200);
    struct Case {
        const char* name;
        std::string step;
        int error;
        StoreRequest request;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        { "a full disk under a put", "write", ENOSPC, { "PUT", "k", "", {}, "new" }, 507, "InsufficientStorage" },
        { "a read-only disk under a put", "data", EROFS, { "PUT", "k", "", {}, "new" }, 500, "InternalError" },
        { "a full disk under an append",
          "sync",
          ENOSPC,
          { "POST", "k2", "?append&position=0", {}, "new" },
          507,
          "InsufficientStorage" },
        { "a read-only disk under a delete", "unlink", EROFS, { "DELETE", "k", "", {}, "" }, 500, "InternalError" },
        { "a full disk under bucket settings", "json", ENOSPC, { "PUT", "", "", {}, "" }, 507, "InsufficientStorage" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        {
            std::lock_guard lock(failMutex);
            failStep = test.step;
            failErrno = test.error;
        }
        RawClient::Response response = send(test.request);
        {
            std::lock_guard lock(failMutex);
            failStep.clear();
        }
        EXPECT_EQ(response.status, test.status);
        EXPECT_EQ(between(response.body, "<Code>", "</Code>"), test.code);
        EXPECT_EQ(response.body.find(dataDirectory()), std::string::npos) << response.body;
        EXPECT_EQ(get("k").body, "old");
        EXPECT_EQ(get("k2").status, 404);
        EXPECT_TRUE(temporariesGone());
    }
    // A folder of the store missing on the way is no missing bucket: the settings that cannot
    // be written under it are the disk's failure, never 404.
    namespace fs = std::filesystem;
    const fs::path buckets = fs::path(dataDirectory()) / "buckets";
    fs::rename(buckets, buckets.string() + ".away");
    RawClient::Response settings = send({ "PUT", "", "", {}, "" });
    fs::rename(buckets.string() + ".away", buckets);
    EXPECT_EQ(settings.status, 500);
    EXPECT_EQ(between(settings.body, "<Code>", "</Code>"), "InternalError");
    EXPECT_EQ(get("k").body, "old");
}

// A file the store cannot open or read for another reason than that it is not there (no
// descriptor left, say) is a failure, never a missing object: nothing is answered as missing,
// and no removal or write that depends on what is there is made or acknowledged. A shortage
// of the system's is answered 503, for the client to come back.
TEST_F(ObjectStoreTest, AFileThatCannotBeReadIsAFailureNeverAMissingObject) {
    std::atomic<int> readError { 0 };
    ObjectStoreOptions options;
    options.avatarKeys["avatar"] = { "avatar-secret", storetest::kBucket, "headimg" };
    options.fileStepHook = [&](std::string_view step) { return step == "read" ? readError.load() : 0; };
    startStore(options);
    const std::string png = "\x89PNG\r\n\x1a\n an avatar";
    const std::string avatar = "headimg/" + md5Of(png).substr(0, 16) + ".png";
    ASSERT_EQ(put("k", "old"), 200);
    ASSERT_EQ(put(avatar, "the store's own"), 200); // other bytes under an avatar's name
    StoreRequest avatarPut { "PUT", avatar, "", {}, png };
    avatarPut.keyId = "avatar";
    avatarPut.secret = "avatar-secret";
    const std::vector<std::pair<const char*, StoreRequest>> requests = {
        { "a GET", { "GET", "k" } },
        { "a HEAD", { "HEAD", "k" } },
        { "a DELETE", { "DELETE", "k" } },
        { "a create where nothing may be", { "PUT", "k", "", { { "If-None-Match", "*" } }, "new" } },
        { "an avatar's put", avatarPut },
    };
    for (auto [error, status, code] : { std::tuple(EMFILE, 503, "SlowDown"), std::tuple(EIO, 500, "InternalError") }) {
        for (const auto& [name, request] : requests) {
            SCOPED_TRACE(std::string(name) + " (" + std::strerror(error) + ")");
            RawClient client(m_store->port());
            readError = error;
            client.send(build(request));
            RawClient::Response response = request.method == "HEAD" ? client.readHeadAnswer() : client.readResponse();
            readError = 0;
            EXPECT_EQ(response.status, status);
            if (request.method != "HEAD") {
                EXPECT_EQ(between(response.body, "<Code>", "</Code>"), code);
            }
            EXPECT_EQ(get("k").body, "old");
            EXPECT_EQ(get(avatar).body, "the store's own");
            EXPECT_TRUE(temporariesGone());
        }
    }
}

TEST_F(ObjectStoreTest, ADirectoryItCannotUseKeepsItFromStarting) {
    std::ofstream(m_dir.file("store")) << "a file, not a directory";
    ObjectStoreOptions options;
    options.dataDirectory = dataDirectory();
    options.keys["access"] = "secret";
    ObjectStore store(options);
    std::string problem;
    EXPECT_FALSE(store.start(&problem));
    EXPECT_NE(problem.find("cannot use the data directory"), std::string::npos) << problem;

    std::filesystem::remove(dataDirectory());
    startStore();
    ObjectStore second(m_options);
    EXPECT_FALSE(second.start(&problem));
    EXPECT_NE(problem.find("another object store uses"), std::string::npos) << problem;
}

// A request held inside a flush to the disk or a listing keeps no other request waiting:
// a test hook holds it there until the reads beside it are answered.
TEST_F(ObjectStoreTest, ReadsAreAnsweredWhileAFlushOrAListingIsHeld) {
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        std::string step; // the step to hold, and at which of its calls
        int call { 0 };
        int calls { 0 };
        bool holding { false };
        bool released { false };
    } held;
    ObjectStoreOptions options;
    options.fileStepHook = [&](std::string_view step) {
        std::unique_lock lock(held.mutex);
        if (step == held.step && ++held.calls == held.call) {
            held.holding = true;
            held.changed.notify_all();
            held.changed.wait(lock, [&] { return held.released; });
        }
        return 0;
    };
    startStore(options);
    // Whatever fails, nothing stays held and the store ends before what its hook uses.
    struct Release {
        Held& held;
        std::unique_ptr<ObjectStore>& store;
        ~Release() {
            {
                std::lock_guard lock(held.mutex);
                held.released = true;
                held.step.clear();
                held.changed.notify_all();
            }
            store.reset();
        }
    } release { held, m_store };
    ASSERT_EQ(put("k", "value"), 200);
    ASSERT_EQ(put("other", "1"), 200);
    struct Case {
        const char* name;
        StoreRequest request;
        std::string step;
        int call;
        int status;
    };
    const std::vector<Case> cases = {
        { "a put flushing its metadata", { "PUT", "other", "", {}, "2" }, "sync", 2, 200 },
        { "a removal flushing its folder", { "DELETE", "other", "", {}, "" }, "sync", 1, 204 },
        { "a listing", { "GET", "", "", {}, "" }, "list", 1, 200 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        {
            std::lock_guard lock(held.mutex);
            held.step = test.step;
            held.call = test.call;
            held.calls = 0;
            held.holding = held.released = false;
        }
        RawClient slow(m_store->port());
        slow.send(build(test.request));
        {
            std::unique_lock lock(held.mutex);
            ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                              [&] { return held.holding; }));
        }
        RawClient reader(m_store->port());
        reader.send(build({ "GET", "k", "", {}, "" }));
        RawClient::Response read = reader.readResponse();
        {
            std::lock_guard lock(held.mutex);
            held.released = true;
            held.step.clear();
            held.changed.notify_all();
        }
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, "value");
        EXPECT_EQ(slow.readResponse().status, test.status);
    }
}

// A key must be text a listing (XML) can carry, and the values the store keeps text its
// metadata can: anything else is refused before a byte is written.
TEST_F(ObjectStoreTest, KeysAndKeptValuesThatAreNotTextAreRefusedBeforeAnythingIsWritten) {
    startStore();
    ASSERT_EQ(put("k", "old"), 200);
    const std::filesystem::path data(dataDirectory());
    const size_t before = fileCount(data);
    const std::string latin1 = "caf\xe9"; // not UTF-8
    struct Case {
        const char* name;
        StoreRequest request;
    };
    const std::vector<Case> cases = {
        { "a key", { "PUT", "k" + latin1, "", {}, "new" } },
        { "a key with a NUL", { "PUT", "odd/a%00b", "", {}, "new" } },
        { "a key with a line feed", { "PUT", "odd/a%0Ab", "", {}, "new" } },
        { "a key with a tab", { "PUT", "odd/a%09b", "", {}, "new" } },
        { "a key with DEL", { "PUT", "odd/a%7Fb", "", {}, "new" } },
        { "a key with U+FFFE", { "PUT", "odd/a%EF%BF%BEb", "", {}, "new" } },
        { "a key with U+FFFF", { "PUT", "odd/a%EF%BF%BF", "", {}, "new" } },
        { "an upload's key with U+FFFF", { "POST", "big%EF%BF%BF", "?uploads", {}, "" } },
        { "an append's key with a control", { "POST", "log%01", "?append&position=0", {}, "abc" } },
        { "an upload's key with a control", { "POST", "big%1F", "?uploads", {}, "" } },
        { "a metadata value", { "PUT", "k", "", { { "x-cs-meta-city", latin1 } }, "new" } },
        { "a kept entity header", { "PUT", "k", "", { { "Content-Disposition", "inline; name=" + latin1 } }, "new" } },
        { "a body's coding", { "PUT", "k", "", { { "Content-Encoding", latin1 } }, "new" } },
        { "an append's metadata", { "POST", "log", "?append&position=0", { { "x-cs-meta-city", latin1 } }, "abc" } },
        { "an upload's metadata", { "POST", "big", "?uploads", { { "x-cs-meta-city", latin1 } }, "" } },
        { "a bucket's access", { "PUT", "", "", { { "x-cs-acl", latin1 } }, "" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient::Response response = send(test.request);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(between(response.body, "<Code>", "</Code>"), "InvalidArgument");
        EXPECT_TRUE(temporariesGone());
        EXPECT_EQ(fileCount(data), before);
        EXPECT_EQ(get("k").body, "old");
    }
    // Their neighbours are characters a listing carries: U+FFFD, U+FFEF, U+10FFFF, 头.
    for (const char* key : { "odd/%EF%BF%BD", "odd/%EF%BF%AF", "odd/%F4%8F%BF%BF", "odd/%E5%A4%B4" }) {
        EXPECT_EQ(put(key, "x"), 200) << key;
    }
}

// A key limited to avatars puts an object into its folder under the MD5 of its bytes and
// reads the objects there; it does nothing else, and never takes the place of other bytes.
TEST_F(ObjectStoreTest, AnAvatarKeyPutsAvatarsIntoItsFolderAndReadsThemAndNothingElse) {
    ObjectStoreOptions options;
    options.avatarKeys["avatar"] = { "avatar-secret", storetest::kBucket, "headimg" };
    options.avatarKeys["elsewhere"] = { "elsewhere-secret", "other", "headimg" };
    startStore(options);
    const std::string png = "\x89PNG\r\n\x1a\n an avatar";
    const std::string other = "\x89PNG\r\n\x1a\n another avatar";
    const std::string third = "\x89PNG\r\n\x1a\n a third avatar";
    // Named as the application names them: by the first half of the digest.
    const std::string avatar = "headimg/" + md5Of(png).substr(0, 16) + ".png";
    const std::string taken = "headimg/" + md5Of(other).substr(0, 16) + ".png";
    // Put there with the store's own key: other bytes under an avatar's name.
    ASSERT_EQ(put(taken, "the store's own"), 200);
    ASSERT_EQ(put("headimg/kept.png", "kept"), 200);
    std::string capitals = md5Of(other);
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
    struct Case {
        const char* name;
        StoreRequest request;
        int status;
        const char* key { "avatar" };
    };
    const std::vector<Case> cases = {
        { "an avatar", { "PUT", avatar, "", {}, png }, 200 },
        { "the same avatar again", { "PUT", avatar, "", {}, png }, 200 },
        { "an avatar named by its whole digest", { "PUT", "headimg/" + md5Of(third) + ".png", "", {}, third }, 200 },
        { "reading it", { "GET", avatar }, 200 },
        { "reading another object of the folder", { "GET", "headimg/kept.png" }, 200 },
        { "other bytes in the place of an object", { "PUT", taken, "", {}, other }, 403 },
        { "a name that is not the MD5 of the bytes", { "PUT", "headimg/" + md5Of("x") + ".png", "", {}, other }, 403 },
        { "a name of another length", { "PUT", "headimg/" + md5Of(other).substr(0, 20) + ".png", "", {}, other }, 403 },
        { "the MD5 in capitals", { "PUT", "headimg/" + capitals + ".png", "", {}, other }, 403 },
        { "another ending", { "PUT", "headimg/" + md5Of(other) + ".jpg", "", {}, other }, 403 },
        { "a folder below", { "PUT", "headimg/a/" + md5Of(other) + ".png", "", {}, other }, 403 },
        { "outside the folder", { "PUT", "icons/" + md5Of(other) + ".png", "", {}, other }, 403 },
        { "beside the folder", { "PUT", "headimgs/" + md5Of(other) + ".png", "", {}, other }, 403 },
        { "the bucket's top", { "PUT", md5Of(other) + ".png", "", {}, other }, 403 },
        { "reading outside the folder", { "GET", "kept.png" }, 403 },
        { "another bucket's key", { "PUT", avatar, "", {}, png }, 403, "elsewhere" },
        { "a copy", { "PUT", taken, "", { { "x-cs-copy-source", "/bkt/" + avatar } }, "" }, 403 },
        { "a delete", { "DELETE", avatar }, 403 },
        { "a delete of several", { "POST", "", "?delete", {}, "<Delete></Delete>" }, 403 },
        { "a listing", { "GET", "" }, 403 },
        { "a listing of the folder", { "GET", "", "?prefix=headimg/" }, 403 },
        { "a multipart upload", { "POST", taken, "?uploads", {}, "" }, 403 },
        { "an append", { "POST", taken, "?append&position=0", {}, other }, 403 },
        { "an avatar's access", { "GET", avatar, "?acl" }, 403 },
        { "the bucket's settings", { "PUT", "", "", { { "x-cs-acl", "public-read" } }, "" }, 403 },
    };
    const std::filesystem::path data(dataDirectory());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StoreRequest request = test.request;
        request.keyId = test.key;
        request.secret = std::string(test.key) + "-secret";
        const size_t before = fileCount(data);
        RawClient::Response response = send(request);
        EXPECT_EQ(response.status, test.status) << response.body;
        if (test.status == 403) {
            EXPECT_EQ(between(response.body, "<Code>", "</Code>"), "AccessDenied");
            EXPECT_TRUE(temporariesGone());
            EXPECT_EQ(fileCount(data), before);
        }
    }
    EXPECT_EQ(get(avatar).body, png);
    EXPECT_EQ(get(taken).body, "the store's own");
    EXPECT_EQ(get("headimg/kept.png").body, "kept");
}

// An avatar key is everyone's, so what it stores is bounded where its holders cannot get
// round it: a picture (the first bytes of a PNG or a JPEG) of a stated size within the cap,
// sent without a coding and kept as the picture it is, and so many new ones from an
// address within a window, counted as they are taken in: a burst gets no more.
TEST_F(ObjectStoreTest, AnAvatarKeyStoresPicturesWithinItsLimits) {
    ObjectStoreOptions options;
    options.avatarKeys["avatar"] = { "avatar-secret", storetest::kBucket, "headimg" };
    options.avatarLimits.maxBytes = 1000;
    options.avatarLimits.perAddress = 4;
    startStore(options);
    auto avatarPut = [](const std::string& picture, StoreRequest::Headers headers = {},
                        StoreRequest::Headers unsignedHeaders = {}, bool chunked = false) {
        std::string body = picture;
        if (chunked) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", picture.size());
            body = size + std::string("\r\n") + picture + "\r\n0\r\n\r\n";
            unsignedHeaders.emplace_back("Transfer-Encoding", "chunked");
        }
        StoreRequest request("PUT", "headimg/" + md5Of(picture) + ".png", "", std::move(headers), body, !chunked,
                             std::move(unsignedHeaders));
        request.keyId = "avatar";
        request.secret = "avatar-secret";
        return request;
    };
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    const std::string jpeg = "\xff\xd8\xff\xe0";
    const struct {
        const char* name;
        StoreRequest request;
        int status;
        std::string kept; // the stored object's type, or the refusal's code
    } cases[] = {
        { "a PNG", avatarPut(png + "one"), 200, "image/png" },
        { "a JPEG, under its name's .png", avatarPut(jpeg + "two"), 200, "image/jpeg" },
        { "a PNG sent as a page", avatarPut(png + "three", { { "Content-Type", "text/html" } }), 200, "image/png" },
        { "a PNG sent to be saved as a page and kept",
          avatarPut(png + "five", {},
                    { { "Content-Disposition", "attachment; filename=avatar.html" },
                      { "Cache-Control", "public, max-age=31536000" } }),
          200, "image/png" },
        { "beyond the cap", avatarPut(png + std::string(1000, 'x')), 400, "EntityTooLarge" },
        { "of no stated length", avatarPut(png + "four", {}, {}, true), 411, "MissingContentLength" },
        { "in a coding", avatarPut(png + "four", {}, { { "Content-Encoding", "gzip" } }), 400, "InvalidArgument" },
        { "no picture", avatarPut("<html><script>"), 400, "InvalidArgument" },
        { "the same PNG again", avatarPut(png + "one"), 200, "image/png" },
        { "a fifth within the window", avatarPut(png + "four"), 503, "SlowDown" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient::Response response = send(test.request);
        EXPECT_EQ(response.status, test.status) << response.body;
        if (test.status == 200) {
            auto served = get(test.request.key);
            EXPECT_EQ(served.header("Content-Type"), test.kept);
            EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(served.header("Content-Disposition"), "");
            EXPECT_EQ(served.header("Cache-Control"), "");
        } else {
            EXPECT_EQ(between(response.body, "<Code>", "</Code>"), test.kept);
        }
    }
    auto sendFrom = [&](const std::string& address, const StoreRequest& request) {
        RawClient client(m_store->port(), address);
        client.send(build(request));
        return client.readResponse().status;
    };
    EXPECT_EQ(sendFrom("127.0.0.2", avatarPut(png + "four")), 200) << "another address";

    // Eight at once from one address.
    std::vector<std::future<int>> burst;
    for (int i = 0; i < 8; ++i) {
        burst.push_back(std::async(std::launch::async, [&, i] {
            return sendFrom("127.0.0.3", avatarPut(png + "burst " + std::to_string(i)));
        }));
    }
    std::map<int, int> statuses;
    for (auto& status : burst) {
        ++statuses[status.get()];
    }
    EXPECT_EQ(statuses, (std::map<int, int> { { 200, 4 }, { 503, 4 } }));
}
