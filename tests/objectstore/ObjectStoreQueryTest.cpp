// The queries the store serves, and every other one refused from its head without a change.
#include "tests/objectstore/StoreClient.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fwtest::RawClient;
using storetest::between;
using storetest::StoreRequest;

namespace {

enum class Kind { Service, Bucket, Object };

// A query the store serves on a kind of target with a method: the names it holds without a
// value, those it holds with one, and those it may add.
struct Served {
    Kind kind;
    std::string method;
    std::set<std::string> flags;
    std::set<std::string> valued;
    std::set<std::string> optional;
};

// What the store serves, as the storage client sends it. A query of nothing but the
// security token is the plain request, served on every target.
const std::vector<Served> kServed = {
    { Kind::Service, "GET", {}, {}, { "prefix", "marker", "max-keys" } },
    { Kind::Bucket, "GET", {}, {}, { "prefix", "marker", "delimiter", "max-keys" } },
    { Kind::Bucket, "GET", { "acl" }, {}, {} },
    { Kind::Object, "GET", {}, { "CsAccessKeyId", "Expires", "Signature" }, {} }, // presigned: tested on its own
    { Kind::Object, "PUT", {}, { "partNumber", "uploadId" }, {} },
    { Kind::Object, "POST", { "uploads" }, {}, {} },
    { Kind::Object, "GET", {}, { "uploadId" }, { "max-parts", "part-number-marker" } },
    { Kind::Object, "DELETE", {}, { "uploadId" }, {} },
    { Kind::Object, "POST", {}, { "uploadId" }, {} },
    { Kind::Object, "POST", { "append" }, { "position" }, {} },
};

// The sub-resources a request signs.
const std::set<std::string> kSigned { "acl",     "uploadId", "partNumber", "uploads",       "logging",
                                      "website", "location", "lifecycle",  "referer",       "cors",
                                      "delete",  "append",   "position",   "security-token" };

// Whether the store signs or reads the parameter: given twice, one is refused 400.
bool readByTheStore(const std::string& name) {
    return kSigned.count(name) || name == "host" || std::any_of(kServed.begin(), kServed.end(), [&](const Served& s) {
               return s.flags.count(name) || s.valued.count(name) || s.optional.count(name);
           });
}

// How the store answers the query from the head of a signed request: 400 for a parameter
// it reads given twice, 501 for a query it does not serve, 0 when the request is served.
int refusalOf(Kind kind, const std::string& method, const std::string& query) {
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    std::set<std::string> names;
    for (const auto& [name, value] : params) {
        if (params.count(name) > 1 && readByTheStore(name)) {
            return 400;
        }
        if (name != "security-token") {
            names.insert(name);
        }
    }
    auto serves = [&](const Served& s) {
        if (s.kind != kind || s.method != method) {
            return false;
        }
        for (const auto& flag : s.flags) {
            if (!names.count(flag) || !params.find(flag)->second.empty()) {
                return false;
            }
        }
        for (const auto& name : s.valued) {
            if (!names.count(name)) {
                return false;
            }
        }
        return std::all_of(names.begin(), names.end(), [&](const auto& name) {
            return s.flags.count(name) || s.valued.count(name) || s.optional.count(name);
        });
    };
    return names.empty() || std::any_of(kServed.begin(), kServed.end(), serves) ? 0 : 501;
}

// The six forms of a name in a query.
std::vector<std::string> formsOf(const std::string& name) {
    std::string upper = name;
    std::string capitalised = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!capitalised.empty()) {
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    }
    return { name, name + "=", name + "=x1", name + "&" + name, upper, capitalised };
}

// Names of every kind the store meets: those it signs and reads, those of settings it keeps
// none of, and random ones (letters, digits, "-", "_", ".", percent-escapes of any byte, and
// none at all).
std::vector<std::string> namesToTry(uint32_t seed) {
    std::vector<std::string> names(kSigned.begin(), kSigned.end());
    for (const char* name : { "prefix", "marker", "delimiter", "max-keys", "max-parts", "part-number-marker", "host",
                              "CsAccessKeyId", "Expires", "Signature" }) {
        names.push_back(name);
    }
    for (const char* name :
         { "tagging",      "versioning", "versions",  "versionId",  "policy",  "replication", "encryption",
           "restore",      "select",     "retention", "legal-hold", "torrent", "object-lock", "requestPayment",
           "notification", "accelerate", "inventory", "analytics",  "metrics", "made-up",     "" }) {
        names.push_back(name);
    }
    std::mt19937 random(seed);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
    const char* hex = "0123456789abcdefABCDEF";
    for (int i = 0; i < 24; ++i) {
        std::string name;
        for (size_t length = random() % 10; name.size() < length;) {
            if (random() % 4 == 0) {
                name += { '%', hex[random() % 22], hex[random() % 22] };
            } else {
                name += letters[random() % letters.size()];
            }
        }
        names.push_back(name);
    }
    return names;
}

// Every file and folder under `dir` (but the data directory's temporary one), by their
// paths from `path`, with the files' bytes. Read through the system's calls: a table of
// thousands of requests reads the whole directory after each.
void addContents(const std::string& dir, const std::string& path, std::map<std::string, std::string>& found) {
    DIR* listing = ::opendir(dir.c_str());
    ASSERT_NE(listing, nullptr) << dir;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (path.empty() && name == "tmp")) {
            continue;
        }
        struct stat info {};
        const bool folder =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN && ::lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode));
        if (folder) {
            found[path + name + "/"] = "";
            addContents(dir + "/" + name, path + name + "/", found);
            continue;
        }
        std::string& bytes = found[path + name];
        int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t count; fd >= 0 && (count = ::read(fd, buffer, sizeof(buffer))) > 0;) {
            bytes.append(buffer, static_cast<size_t>(count));
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ::closedir(listing);
}

std::map<std::string, std::string> contentsOf(const std::string& dir) {
    std::map<std::string, std::string> found;
    addContents(dir, "", found);
    return found;
}

// The targets a query is tried on, each holding what a query taken for another request
// would lose: an object with its type and metadata under an upload, an empty bucket with
// settings of its own, a bucket that is not there.
enum class Target { Service, EmptyBucket, MissingBucket, Object };

class ObjectStoreQueryTest : public storetest::StoreTest {
protected:
    // The response, from its head alone for a HEAD.
    RawClient::Response exchange(const StoreRequest& request) {
        const std::string text = build(request);
        RawClient client(m_store->port());
        client.send(text);
        return request.method == "HEAD" ? client.readHeadAnswer() : client.readResponse();
    }
};

std::string targetName(const ::testing::TestParamInfo<Target>& target) {
    const char* names[] = { "Service", "EmptyBucket", "MissingBucket", "Object" };
    return names[static_cast<int>(target.param)];
}

class ObjectStoreUnservedQueryTest : public ObjectStoreQueryTest, public ::testing::WithParamInterface<Target> {};

} // namespace

// Every query but the ones the store serves is refused from its head (501, or 400 for a
// parameter it reads given twice) and changes nothing: none is taken for the plain request,
// nor for a served one it is added to.
TEST_P(ObjectStoreUnservedQueryTest, IsRefusedAndChangesNothing) {
    ObjectStoreOptions options;
    options.syncWrites = false;
    startStore(options);
    const std::string domain = m_options.domain;
    StoreRequest vacant { "PUT",
                          "",
                          "",
                          { { "x-cs-acl", "public-read" } },
                          "<CreateBucketConfiguration><LocationConstraint>cn-test</LocationConstraint>"
                          "</CreateBucketConfiguration>" };
    vacant.host = "vacant." + domain;
    ASSERT_EQ(send(vacant).status, 200);
    ASSERT_EQ(send({ "PUT", "k1", "", { { "Content-Type", "text/plain" }, { "x-cs-meta-a", "1" } }, "bytes" }).status,
              200);
    const std::string id = between(send({ "POST", "k1", "?uploads" }).body, "<UploadId>", "</UploadId>");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(send({ "PUT", "k1", "?partNumber=1&uploadId=" + id, {}, "p1" }).status, 200);

    const Kind kind = GetParam() == Target::Service  ? Kind::Service
                      : GetParam() == Target::Object ? Kind::Object
                                                     : Kind::Bucket;
    const std::string host = GetParam() == Target::Service         ? domain
                             : GetParam() == Target::EmptyBucket   ? "vacant." + domain
                             : GetParam() == Target::MissingBucket ? "missing." + domain
                                                                   : "127.0.0.1";
    const std::string key = GetParam() == Target::Object ? "k1" : "";
    // The values the served queries carry, each of something there.
    const std::map<std::string, std::string> values = { { "partNumber", "1" },
                                                        { "uploadId", id },
                                                        { "position", "0" } };
    const uint32_t seed = 20240611;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> names = namesToTry(seed);
    std::map<std::string, std::string> before = contentsOf(dataDirectory());
    int sent = 0;
    for (const std::string method : { "GET", "HEAD", "PUT", "POST", "DELETE" }) {
        // Each name is tried alone and beside each query the store serves there (but a
        // presigned one, which has tests of its own).
        std::vector<std::string> bases = { "" };
        for (const Served& served : kServed) {
            if (served.kind == kind && served.method == method && !served.valued.count("Signature") &&
                (!served.flags.empty() || !served.valued.empty())) {
                std::string base;
                for (const auto& flag : served.flags) {
                    base += (base.empty() ? "" : "&") + flag;
                }
                for (const auto& name : served.valued) {
                    base += (base.empty() ? "" : "&") + name + "=" + values.at(name);
                }
                bases.push_back(base);
            }
        }
        for (const std::string& base : bases) {
            for (const std::string& name : names) {
                for (const std::string& form : formsOf(name)) {
                    const std::string query = base.empty() ? form : base + "&" + form;
                    SCOPED_TRACE(method + " ?" + query);
                    StoreRequest request { method, key, "?" + query };
                    if (method == "PUT" || method == "POST") {
                        // Settings that a put or a post taken for another would put in the
                        // place of the bucket's or the object's: each request's its own, so
                        // that they differ from whatever an earlier one served left.
                        const std::string serial = std::to_string(++sent);
                        request.headers = { { "Content-Type", "application/xml" },
                                            { "x-cs-acl", "public-read-write-" + serial } };
                        request.body =
                            "<Tagging><TagSet><Tag><Key>a</Key><Value>" + serial + "</Value></Tag></TagSet></Tagging>";
                    }
                    request.host = host;
                    const int expected = refusalOf(kind, method, query);
                    RawClient::Response response = exchange(request);
                    std::map<std::string, std::string> after = contentsOf(dataDirectory());
                    if (expected == 0) {
                        EXPECT_NE(response.status, 501);
                    } else {
                        EXPECT_EQ(response.status, expected);
                        if (method != "HEAD") {
                            EXPECT_EQ(between(response.body, "<Code>", "</Code>"),
                                      expected == 501 ? "NotImplemented" : "InvalidArgument");
                        }
                        EXPECT_EQ(after, before);
                    }
                    before = std::move(after);
                    if (::testing::Test::HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ObjectStoreUnservedQueryTest,
                         ::testing::Values(Target::Service, Target::EmptyBucket, Target::MissingBucket, Target::Object),
                         targetName);

// Each query the store serves is served as before, alone and beside a security token.
TEST_F(ObjectStoreQueryTest, EachServedQueryIsServed) {
    startStore();
    const std::string domain = m_options.domain;
    const std::string bucket = "made." + domain;
    const auto npos = std::string::npos;
    for (const std::string token : { "", "security-token=t0k3n" }) {
        SCOPED_TRACE(token.empty() ? "alone" : "beside a security token");
        auto served = [&](StoreRequest request, const std::string& host = "127.0.0.1") {
            if (!token.empty()) {
                request.query += (request.query.empty() ? "?" : "&") + token;
            }
            request.host = host;
            return exchange(request);
        };
        EXPECT_EQ(served({ "PUT", "", "", { { "x-cs-acl", "public-read" } } }, bucket).status, 200);
        RawClient::Response buckets = served({ "GET", "", "?prefix=ma&marker=a&max-keys=5" }, domain);
        EXPECT_EQ(buckets.status, 200);
        EXPECT_NE(buckets.body.find("<Name>made</Name>"), npos) << buckets.body;
        RawClient::Response acl = served({ "GET", "", "?acl" }, bucket);
        EXPECT_EQ(acl.status, 200);
        EXPECT_NE(acl.body.find("<Grant>public-read</Grant>"), npos) << acl.body;

        EXPECT_EQ(served({ "PUT", "k", "", {}, "bytes" }).status, 200);
        EXPECT_EQ(served({ "GET", "k" }).body, "bytes");
        EXPECT_EQ(served({ "HEAD", "k" }).header("Content-Length"), "5");
        EXPECT_EQ(served({ "PUT", "c", "", { { "x-cs-copy-source", "/bkt/k" } } }).status, 200);
        EXPECT_EQ(get("c").body, "bytes");

        const std::string id = between(served({ "POST", "u", "?uploads" }).body, "<UploadId>", "</UploadId>");
        ASSERT_FALSE(id.empty());
        RawClient::Response part = served({ "PUT", "u", "?partNumber=1&uploadId=" + id, {}, "part" });
        EXPECT_EQ(part.status, 200);
        RawClient::Response parts = served({ "GET", "u", "?uploadId=" + id + "&max-parts=1&part-number-marker=0" });
        EXPECT_EQ(parts.status, 200);
        EXPECT_NE(parts.body.find("<PartNumber>1</PartNumber>"), npos) << parts.body;
        const std::string completion = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" +
                                       part.header("ETag") + "</ETag></Part></CompleteMultipartUpload>";
        EXPECT_EQ(served({ "POST", "u", "?uploadId=" + id, {}, completion }).status, 200);
        EXPECT_EQ(get("u").body, "part");
        const std::string aborted = between(served({ "POST", "v", "?uploads" }).body, "<UploadId>", "</UploadId>");
        EXPECT_EQ(served({ "DELETE", "v", "?uploadId=" + aborted }).status, 204);
        EXPECT_EQ(served({ "GET", "v", "?uploadId=" + aborted }).status, 404);

        RawClient::Response appended = served({ "POST", "a", "?append&position=0", {}, "ab" });
        EXPECT_EQ(appended.status, 200);
        EXPECT_EQ(appended.header("x-cs-next-append-position"), "2");
        RawClient::Response listing = served({ "GET", "", "?prefix=&marker=&delimiter=/&max-keys=100" });
        EXPECT_EQ(listing.status, 200);
        for (const std::string key : { "a", "c", "k", "u" }) {
            EXPECT_NE(listing.body.find("<Key>" + key + "</Key>"), npos) << key;
            EXPECT_EQ(served({ "DELETE", key }).status, 204);
        }
        EXPECT_EQ(served({ "DELETE", "" }, bucket).status, 204);
        EXPECT_EQ(send({ "GET", "", "?acl" }).status, 200) << "the bound bucket stays";
    }
}
