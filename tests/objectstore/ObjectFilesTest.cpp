#include "tools/objectstore/ObjectFiles.h"

#include "tests/support/AllocationMeter.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Gate.h"
#include "tests/support/TestSupport.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using nlohmann::json;
using objstore::FileError;
using objstore::ListQuery;
using objstore::ObjectFiles;
using objstore::ObjectPage;
using objstore::ObjectRecord;

namespace {

// What a reader finds under the key: the data as long as the record says, and the record's
// ETag (which the tests set to the content it belongs to). "-" for none.
std::string readObject(ObjectFiles& files, const std::string& key) {
    FileError error = FileError::None;
    auto object = files.openObject("bkt", key, &error);
    if (!object) {
        return "-";
    }
    std::string data(static_cast<size_t>(object->record.size), '\0');
    ssize_t read = data.empty() ? 0 : ::pread(object->data->fd(), data.data(), data.size(), 0);
    if (read != static_cast<ssize_t>(data.size())) {
        return "short";
    }
    return data + "|" + object->record.etag;
}

// A record with this ETag (the files set the rest).
ObjectRecord etagged(const std::string& etag) {
    ObjectRecord record;
    record.etag = etag;
    return record;
}

// Appends the bytes to the appendable object under the key (made anew, in the place of any
// object there, when `anew`), its ETag then `etag`.
bool append(ObjectFiles& files, const std::string& key, const std::string& content, const std::string& etag,
            bool anew = false) {
    if (anew && files.deleteObject("bkt", key) != FileError::None) {
        return false;
    }
    FileError error = FileError::None;
    auto claim = files.beginAppend(
        "bkt", key, [](const ObjectRecord*) { return FileError::None; }, &error);
    if (!claim || ::pwrite(claim->data->fd(), content.data(), content.size(), claim->offset) !=
                      static_cast<ssize_t>(content.size())) {
        return false;
    }
    ObjectRecord record = etagged(etag);
    record.objectType = "Appendable";
    return files.endAppend(*claim, static_cast<int64_t>(content.size()), record) == FileError::None;
}

bool put(ObjectFiles& files, const std::string& key, const std::string& content) {
    FileError error = FileError::None;
    auto body = files.incoming(&error);
    return body && body->write(content.data(), content.size()) && body->finish(false) &&
           files.commitObject("bkt", key, *body, etagged(content)) == FileError::None;
}

// Runs the operation on the directory in a child process that ends at the files' n-th
// step, as a crash there would (nothing after it happens, nothing is cleaned up).
// Whether the child got that far.
bool crashesAtStep(const fs::path& root, int n, const std::function<void(ObjectFiles&)>& operation) {
    pid_t child = fork();
    if (child == 0) {
        int steps = 0;
        bool counting = false;
        ObjectFiles files(root, false, [&](std::string_view step) {
            // A crash as a file is opened to be read leaves what the step before it left.
            if (counting && step != "read" && ++steps == n) {
                _exit(0);
            }
            return 0;
        });
        if (files.open()) {
            _exit(2);
        }
        counting = true;
        operation(files);
        _exit(1);
    }
    std::optional<int> status = fwtest::reapChild(child);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Every file under the directory (none when it is not there), but the lock.
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() != "lock") {
            found.insert(fs::relative(entry.path(), root).string());
        }
    }
    return found;
}

// Every entry under the directory, whatever it is (a link not followed), but the lock.
std::set<std::string> entriesUnder(const fs::path& root, const fs::path& folder = {}) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(root / folder)) {
        const fs::path name = folder / entry.path().filename();
        found.insert(name.string());
        if (fs::is_directory(fs::symlink_status(entry.path()))) {
            found.merge(entriesUnder(root, name));
        }
    }
    found.erase("lock");
    return found;
}

bool sendPart(ObjectFiles& files, int number, const std::string& content) {
    FileError error = FileError::None;
    auto body = files.incoming(&error);
    return body && body->write(content.data(), content.size()) && body->finish(false) &&
           files.commitPart("00ab", number, *body, {}) == FileError::None;
}

// What the upload "00ab" holds, each part's number and bytes ("1=ne,2=w,"; "-": no upload),
// and "+<file>" for each file in the uploads' folder that no upload names.
std::string uploadOf(ObjectFiles& files, const fs::path& root) {
    FileError error = FileError::None;
    std::string found = files.uploadInfo("00ab", &error) ? "" : "-";
    std::set<std::string> named { "00ab/upload.json" };
    for (const auto& [number, part] : files.parts("00ab", &error)) {
        named.insert("00ab/part-" + std::to_string(number) + ".json");
        named.insert("00ab/" + part.data);
        auto data = files.openPart("00ab", part, &error);
        char bytes[16];
        ssize_t count = data ? ::pread(data->fd(), bytes, sizeof(bytes), 0) : -1;
        found +=
            std::to_string(number) + "=" + (count < 0 ? "?" : std::string(bytes, static_cast<size_t>(count))) + ",";
    }
    for (const std::string& file : filesUnder(root / "uploads")) {
        if (!named.count(file)) {
            found += "+" + file;
        }
    }
    return found;
}

// A listing page as "<keys>|<common prefixes>|more" (or "|end" when nothing follows).
std::string pageText(const ObjectPage& page) {
    std::string text;
    for (const ObjectRecord& object : page.objects) {
        text += (text.empty() ? "" : ",") + object.key;
    }
    text += "|";
    for (size_t i = 0; i < page.prefixes.size(); ++i) {
        text += (i ? "," : "") + page.prefixes[i];
    }
    return text + (page.truncated ? "|more" : "|end");
}

std::string listed(const ObjectFiles& files) {
    FileError error = FileError::None;
    return pageText(files.listObjects("bkt", {}, &error));
}

// Opens the directory with the bucket "bkt", its object "k" ("old") and an upload "00ab" of it.
void openWithObjectAndUpload(ObjectFiles& files) {
    ASSERT_FALSE(files.open());
    ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
    ASSERT_TRUE(put(files, "k", "old"));
    ASSERT_EQ(files.createUpload("00ab", { "bkt", "k", {}, {} }), FileError::None);
}

// A link in the place of the data folder, of the folder it lies in in the home, or of a
// bucket's folder (to a folder outside the data) leaves what it leads to, and the folders
// in it, as they were: the store's folders are narrowed to their owner as they lie in the
// folder above the data (the home, when the data is there), never through a link. Before,
// the folder a link led to became 0700, then the folders in it, and a lock file was made
// where a link in its place led.
TEST(ObjectFilesTest, NoFolderALinkLeadsToIsNarrowed) {
    fwtest::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    const std::string previousHome = std::getenv("FLOWWALLET_HOME");
    setenv("FLOWWALLET_HOME", (dir.path() / "home").c_str(), 1);
    const struct {
        const char* name;
        fs::path link;
        fs::path data;
        fs::path open; // a folder of the store's in what the link leads to, open to others
    } cases[] = {
        { "the data folder", dir.path() / "data", dir.path() / "data", "buckets" },
        { "its folder in the home", dir.path() / "home/objectstore", dir.path() / "home/objectstore/data",
          "data/buckets" },
        { "a bucket's folder", dir.path() / "own/buckets/bkt", dir.path() / "own", "objects" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(outside);
        fs::create_directories(outside / c.open);
        fs::permissions(outside, fs::perms(0755));
        fs::permissions(outside / c.open, fs::perms(0777));
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(outside, c.link);
        ObjectFiles files(c.data, false);
        ASSERT_FALSE(files.open());
        ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
        EXPECT_EQ(fs::status(outside / c.open).permissions(), fs::perms(0777));
    }
    setenv("FLOWWALLET_HOME", previousHome.c_str(), 1);
    // Nor is its lock file made where a link in its place leads: the data folder is refused.
    fs::create_directory(dir.path() / "locked");
    fs::create_symlink(outside / "lock", dir.path() / "locked/lock");
    ObjectFiles files(dir.path() / "locked", false);
    EXPECT_TRUE(files.open());
    EXPECT_FALSE(fs::exists(outside / "lock"));
}

} // namespace

// A crash at any step of a change leaves the object as it was or as it became, and the next
// opening leaves nothing else: it removes the files the change made or left that a whole
// record shows to be former data, and sets aside, never removes, what it cannot account for
// (the data of an object whose record a removal took away, or an upload's files without its
// description), which only a removal or a completion leaves.
TEST(ObjectFilesTest, ACrashAtAnyStepLeavesTheOldObjectOrTheNewAndNoLeftovers) {
    struct Case {
        const char* name;
        std::function<void(ObjectFiles&)> prepare; // in the test's process, before the crash
        std::function<void(ObjectFiles&)> operation;
        std::string after;       // what a reader finds once the operation is done
        std::string uploadAfter; // what the upload holds then (see uploadOf)
        const char* setAside;    // where in the data folder what the opening sets aside was, if anywhere
    };
    const std::vector<Case> cases = {
        { "a replacement", [](ObjectFiles&) {}, [](ObjectFiles& files) { put(files, "k", "new"); }, "new|new", "-",
          nullptr },
        { "a completion",
          [](ObjectFiles& files) {
              ASSERT_EQ(files.createUpload("00ab", { "bkt", "k", {}, {} }), FileError::None);
              ASSERT_TRUE(sendPart(files, 1, "ne") && sendPart(files, 2, "w"));
          },
          [](ObjectFiles& files) {
              ASSERT_EQ(files.claimUpload("00ab"), FileError::None);
              FileError error = FileError::None;
              auto body = files.incoming(&error);
              for (const auto& [number, part] : files.parts("00ab", &error)) {
                  auto data = files.openPart("00ab", part, &error);
                  char bytes[16];
                  ssize_t count = ::pread(data->fd(), bytes, sizeof(bytes), 0);
                  body->write(bytes, static_cast<size_t>(count));
              }
              body->finish(false);
              files.finishUpload("00ab", "bkt", "k", *body, etagged("new"));
          },
          "new|new", "-", "uploads/00ab/" },
        { "a part sent again",
          [](ObjectFiles& files) {
              ASSERT_EQ(files.createUpload("00ab", { "bkt", "k", {}, {} }), FileError::None);
              ASSERT_TRUE(sendPart(files, 1, "first") && sendPart(files, 2, "w"));
          },
          [](ObjectFiles& files) { sendPart(files, 1, "again"); }, "old|old", "1=again,2=w,", nullptr },
        { "an append", [](ObjectFiles& files) { ASSERT_TRUE(append(files, "k", "old", "old", true)); },
          [](ObjectFiles& files) { append(files, "k", "+more", "old+more"); }, "old+more|old+more", "-", nullptr },
        { "a removal", [](ObjectFiles&) {}, [](ObjectFiles& files) { files.deleteObject("bkt", "k"); }, "-", "-",
          "buckets/bkt/objects/" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fwtest::TempDir dir;
        const fs::path start = dir.path() / "start";
        std::string uploadBefore;
        {
            ObjectFiles files(start, false);
            ASSERT_FALSE(files.open());
            ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
            ASSERT_TRUE(put(files, "k", "old"));
            test.prepare(files);
            uploadBefore = uploadOf(files, start);
        }
        // Each crash befalls a copy of the same start; the last copy saw the operation whole.
        fs::path root;
        int step = 1;
        for (;; ++step) {
            root = dir.path() / std::to_string(step);
            fs::copy(start, root, fs::copy_options::recursive);
            if (!crashesAtStep(root, step, test.operation)) {
                break;
            }
            SCOPED_TRACE("crash at step " + std::to_string(step));
            ObjectFiles files(root, false);
            ASSERT_FALSE(files.open());
            std::string found = readObject(files, "k");
            EXPECT_TRUE(found == "old|old" || found == test.after) << found;
            EXPECT_EQ(listed(files), found == "-" ? "||end" : "k||end");
            // Nothing is left but what the object (old or new) and the upload need.
            for (const std::string& file : filesUnder(root)) {
                EXPECT_EQ(file.rfind("tmp/", 0), std::string::npos) << file;
            }
            std::set<std::string> objects;
            for (const std::string& file : filesUnder(root / "buckets" / "bkt" / "objects")) {
                objects.insert(file);
            }
            // (An append a crash cut short keeps its mark, and what it wrote, until the next.)
            EXPECT_LE(objects.size(), found == "-" ? 0u : std::string(test.name) == "an append" ? 3u : 2u);
            for (const std::string& file : filesUnder(root / ObjectFiles::kSetAsideFolder)) {
                EXPECT_TRUE(test.setAside && file.rfind(test.setAside, 0) == 0) << file;
            }
            // An upload is as it was or as it became, with no file that nothing names; one
            // that became an object is there whole until the object is.
            std::string upload = uploadOf(files, root);
            EXPECT_TRUE(upload == uploadBefore || upload == test.uploadAfter) << upload;
            EXPECT_TRUE(upload == uploadBefore || found == test.after) << upload;
        }
        EXPECT_GT(step, 1) << "the operation took no step";
        ObjectFiles files(root, false);
        ASSERT_FALSE(files.open());
        EXPECT_EQ(readObject(files, "k"), test.after);
        EXPECT_EQ(uploadOf(files, root), test.uploadAfter);
    }
}

// An appendable object's data longer than its record states is an append's only where the
// append's mark is beside it, and only at the length the mark states (the data's as the
// append began): what an append a crash cut short wrote is kept and the object served as its
// record states. The same data without the mark, or with a record whose length was raised
// into the append's bytes or lowered, or a mark that states another length or none it could
// (an older store's empty mark is taken as that store took it), is damage: never served with
// a byte nobody stored, nor cut short. Before, with the mark, any length up to the data's was
// taken (a record raised from 3 to 4 served "abcd").
TEST(ObjectFilesTest, DataLongerThanItsRecordIsAnAppendsOnlyWhereTheAppendMarkedIt) {
    fwtest::TempDir dir;
    const fs::path start = dir.path() / "start";
    std::string dataName;
    {
        ObjectFiles files(start, false);
        ASSERT_FALSE(files.open());
        ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
        ASSERT_TRUE(append(files, "log", "abc", "abc", true));
        FileError error = FileError::None;
        auto claim = files.beginAppend(
            "bkt", "log", [](const ObjectRecord*) { return FileError::None; }, &error);
        ASSERT_TRUE(claim);
        ASSERT_EQ(::pwrite(claim->data->fd(), "def", 3, claim->offset), 3);
        dataName = claim->dataName;
        // The store goes (a crash) before the append ends.
    }
    const fs::path objects = "buckets/bkt/objects";
    const fs::path mark = objects / (dataName + ".appending");
    const fs::path record = objects / (dataName.substr(0, dataName.find('.')) + ".meta");
    auto sized = [&](const fs::path& root, int64_t size) {
        json value = json::parse(fwtest::readFile((root / record).string()));
        value["size"] = size;
        fwtest::writeFile((root / record).string(), value.dump());
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& root)> change;
        std::string found; // what a reader finds
    } cases[] = {
        { "as the crash left it", [](const fs::path&) {}, "abc|abc" },
        { "the mark gone", [&](const fs::path& root) { fs::remove(root / mark); }, "damaged" },
        { "the record's length raised into the append", [&](const fs::path& root) { sized(root, 4); }, "damaged" },
        { "the record's length lowered", [&](const fs::path& root) { sized(root, 2); }, "damaged" },
        { "a mark of no length (as a store before marks stated one left it)",
          [&](const fs::path& root) { fwtest::writeFile((root / mark).string(), ""); }, "abc|abc" },
        { "a mark that is no length", [&](const fs::path& root) { fwtest::writeFile((root / mark).string(), "x3"); },
          "damaged" },
        { "a mark of another length", [&](const fs::path& root) { fwtest::writeFile((root / mark).string(), "4"); },
          "damaged" },
    };
    int copies = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path root = dir.path() / std::to_string(++copies);
        fs::copy(start, root, fs::copy_options::recursive);
        test.change(root);
        const std::set<std::string> before = entriesUnder(root);
        ObjectFiles files(root, false);
        ASSERT_FALSE(files.open());
        FileError error = FileError::None;
        const std::string found = files.openObject("bkt", "log", &error) ? readObject(files, "log")
                                  : error == FileError::Damaged          ? "damaged"
                                                                         : "-";
        EXPECT_EQ(found, test.found);
        EXPECT_EQ(fwtest::readFile((root / objects / dataName).string()), "abcdef");
        EXPECT_EQ(entriesUnder(root), before);
    }
}

// Metadata holding text that is not UTF-8 has no JSON form: each operation that would keep
// it refuses it, and leaves no file that nothing names.
TEST(ObjectFilesTest, MetadataWithoutAJsonFormIsRefusedAndLeavesNothing) {
    fwtest::TempDir dir;
    ObjectFiles files(dir.path(), false);
    ASSERT_NO_FATAL_FAILURE(openWithObjectAndUpload(files));
    const std::set<std::string> before = filesUnder(dir.path());
    const std::string notText = "caf\xe9";
    ObjectRecord bad;
    bad.headers["x-cs-meta-city"] = notText;
    auto body = [&] {
        FileError error = FileError::None;
        auto file = files.incoming(&error);
        EXPECT_TRUE(file && file->write("new", 3) && file->finish(false));
        return file;
    };
    struct Case {
        const char* name;
        std::function<FileError()> operation;
    };
    const std::vector<Case> cases = {
        { "a put", [&] { return files.commitObject("bkt", "k", *body(), bad); } },
        { "a new appendable object",
          [&] {
              FileError error = FileError::None;
              auto claim = files.beginAppend(
                  "bkt", "log", [](const ObjectRecord*) { return FileError::None; }, &error);
              if (!claim) {
                  return FileError::None; // fails the test below
              }
              EXPECT_EQ(::pwrite(claim->data->fd(), "abc", 3, 0), 3);
              return files.endAppend(*claim, 3, bad);
          } },
        { "a completion",
          [&] {
              EXPECT_EQ(files.claimUpload("00ab"), FileError::None);
              return files.finishUpload("00ab", "bkt", "k", *body(), bad);
          } },
        { "a part",
          [&] {
              return files.commitPart("00ab", 1, *body(), { 0, "", notText, 0, "" });
          } },
        { "an upload",
          [&] {
              return files.createUpload("00cd", { "bkt", "k", "", bad.headers });
          } },
        { "a bucket",
          [&] {
              return files.writeBucket("other", { "", notText, "" });
          } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_NE(test.operation(), FileError::None);
        EXPECT_EQ(filesUnder(dir.path()), before);
        EXPECT_EQ(readObject(files, "k"), "old|old");
    }
    EXPECT_EQ(files.claimUpload("00ab"), FileError::None) << "a refused completion leaves its upload";
}

// A directory whose files or folders cannot be read as the store opens it (no descriptor left,
// a failing disk) is not opened, rather than what could not be read be taken for what a crash
// left behind; the refusal names what it could not read. Every object and upload is there once
// its files can be read again.
TEST(ObjectFilesTest, ADirectoryWhoseFilesCannotBeReadIsNotOpenedAndLosesNothing) {
    fwtest::TempDir dir;
    {
        ObjectFiles files(dir.path(), false);
        ASSERT_NO_FATAL_FAILURE(openWithObjectAndUpload(files));
        ASSERT_TRUE(sendPart(files, 1, "ne"));
    }
    const std::set<std::string> before = filesUnder(dir.path());
    for (const char* step : { "read", "folder" }) {
        for (int error : { EMFILE, EIO }) {
            SCOPED_TRACE(std::string(step) + ": " + std::strerror(error));
            ObjectFiles files(dir.path(), false, [&](std::string_view at) { return at == step ? error : 0; });
            auto refused = files.open();
            ASSERT_TRUE(refused);
            EXPECT_NE(refused->find("cannot read " + dir.path().string() + "/"), std::string::npos) << *refused;
            EXPECT_NE(refused->find(std::strerror(error)), std::string::npos) << *refused;
            EXPECT_EQ(filesUnder(dir.path()), before);
        }
    }
    ObjectFiles files(dir.path(), false);
    ASSERT_FALSE(files.open());
    EXPECT_EQ(readObject(files, "k"), "old|old");
    EXPECT_EQ(uploadOf(files, dir.path()), "1=ne,");
}

// An opening cut at any step of its take-over of objects of the older layout (each one's data
// linked under its new name, then the record that names it written, then the old names
// removed) leaves every object whole in one layout or the other: the next opening serves each
// one, and leaves nothing of the older layout behind and nothing set aside. Before, the data
// was renamed before the record naming it was written, and the opening after a cut between
// the two removed it as named by no record.
TEST(ObjectFilesTest, AnOpeningCutAtAnyStepOfTheTakeOverLosesNoObject) {
    fwtest::TempDir dir;
    const fs::path start = dir.path() / "start";
    const fs::path objects = fs::path("buckets/bkt/objects");
    fs::create_directories(start / objects);
    fwtest::writeFile((start / "buckets/bkt/bucket.json").string(), "{}");
    // The older layout named the data by the key in hexadecimal, and kept a description
    // beside it for most objects.
    const std::map<std::string, std::string> keys = { { "a", "first" }, { "b/2", "second" }, { "c", "" } };
    for (const auto& [key, bytes] : keys) {
        const std::string hex = fnd::hexString(reinterpret_cast<const uint8_t*>(key.data()), key.size());
        fwtest::writeFile((start / objects / hex).string(), bytes);
        if (key != "b/2") {
            fwtest::writeFile((start / objects / (hex + ".meta")).string(),
                              json { { "etag", bytes }, { "size", bytes.size() }, { "objectType", "Normal" } }.dump());
        }
    }
    int step = 1;
    for (;; ++step) {
        const fs::path root = dir.path() / std::to_string(step);
        fs::copy(start, root, fs::copy_options::recursive);
        pid_t child = fork();
        if (child == 0) {
            int steps = 0;
            ObjectFiles files(root, false, [&](std::string_view name) {
                if (name != "read" && name != "folder" && ++steps == step) {
                    _exit(0);
                }
                return 0;
            });
            _exit(files.open() ? 2 : 1);
        }
        std::optional<int> status = fwtest::reapChild(child);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) != 2);
        if (WEXITSTATUS(*status) == 1) {
            break; // the opening took fewer steps
        }
        SCOPED_TRACE("cut at step " + std::to_string(step));
        ObjectFiles files(root, false);
        ASSERT_FALSE(files.open());
        for (const auto& [key, bytes] : keys) {
            EXPECT_EQ(readObject(files, key), bytes + "|" + (key == "b/2" ? "" : bytes)) << key;
        }
        EXPECT_EQ(listed(files), "a,b/2,c||end");
        EXPECT_EQ(filesUnder(root / objects).size(), 2 * keys.size()); // a record and its data each
        EXPECT_EQ(filesUnder(root / ObjectFiles::kSetAsideFolder), std::set<std::string>());
    }
    EXPECT_GT(step, static_cast<int>(4 * keys.size())) << "the take-over took too few steps: " << step;
}

// Every file under the directory (but the lock) and what it holds.
std::map<std::string, std::string> contentsUnder(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const std::string& file : filesUnder(root)) {
        found[file] = fwtest::readFile((root / file).string());
    }
    return found;
}

// A step of the opening that the system refuses (the take-over's link of an object's data, the
// write, flush or rename of its new record; the move of a file it cannot account for into
// kSetAsideFolder, from each place such a file may be) stops the opening, which names the file
// and why, and leaves every file as it was: no old name of an object removed, no file moved.
// The next opening that may take the step goes on from there.
TEST(ObjectFilesTest, AStepOfTheOpeningThatFailsStopsItAndLosesNothing) {
    fwtest::TempDir dir;
    const fs::path start = dir.path() / "start";
    {
        ObjectFiles files(start, false);
        ASSERT_NO_FATAL_FAILURE(openWithObjectAndUpload(files));
        ASSERT_TRUE(sendPart(files, 1, "ne"));
    }
    const struct {
        const char* file;  // what the opening finds, in the data folder
        const char* step;  // that fails
        const char* named; // by the refusal: the file, or its folder
    } cases[] = {
        { "buckets/bkt/objects/61", "link", "buckets/bkt/objects/61" },
        { "buckets/bkt/objects/61", "write", "buckets/bkt/objects/61" },
        { "buckets/bkt/objects/61", "sync", "buckets/bkt/objects/61" },
        { "buckets/bkt/objects/61", "json", "buckets/bkt/objects/61" },
        { "buckets/bkt/objects/garbage", "aside", "buckets/bkt/objects/garbage" },
        { "buckets/bkt/upload-7", "aside", "buckets/bkt/upload-7" },
        { "buckets/notabucket", "aside", "buckets/notabucket" },
        { "uploads/00cd/part-1", "aside", "uploads/00cd" },
        { "uploads/00ab/stray", "aside", "uploads/00ab/stray" },
    };
    int copies = 0;
    for (const auto& test : cases) {
        for (int error : { ENOSPC, EACCES, EIO, EXDEV }) {
            SCOPED_TRACE(std::string(test.file) + ", " + test.step + ": " + std::strerror(error));
            const fs::path root = dir.path() / std::to_string(++copies);
            fs::copy(start, root, fs::copy_options::recursive);
            fs::create_directories((root / test.file).parent_path());
            fwtest::writeFile((root / test.file).string(), "first");
            if (fs::path(test.file).filename() == "61") {
                // The key "a" in the older layout's hexadecimal, and its description.
                fwtest::writeFile((root / test.file).string() + ".meta", R"({"etag":"first","size":5})");
            }
            const std::map<std::string, std::string> before = contentsUnder(root);
            {
                ObjectFiles files(root, false, [&](std::string_view step) { return step == test.step ? error : 0; });
                auto refused = files.open();
                ASSERT_TRUE(refused);
                const bool aside = std::string(test.step) == "aside";
                EXPECT_NE(refused->find((aside ? "cannot move " : "cannot take over ") + (root / test.named).string()),
                          std::string::npos)
                    << *refused;
                // (A record that cannot be written names its failure in words, not by its errno value.)
                EXPECT_TRUE((!aside && std::string(test.step) != "link") ||
                            refused->find(std::strerror(error)) != std::string::npos)
                    << *refused;
            }
            EXPECT_EQ(contentsUnder(root), before);
            ObjectFiles files(root, false);
            ASSERT_FALSE(files.open());
            EXPECT_EQ(readObject(files, "k"), "old|old");
            EXPECT_EQ(readObject(files, "a"), std::string(test.file) == "buckets/bkt/objects/61" ? "first|first" : "-");
            EXPECT_EQ(uploadOf(files, root), "1=ne,");
        }
    }
}

// A record file that is there but holds no record (cut short, emptied, nested or grown beyond
// any record, or something else in its place) is not what a crash leaves, since each is written
// whole and renamed into place: the opening keeps it with every file it may name, tells of it in
// a line naming it, and opens; what reads it then fails as it would had it been damaged after
// the opening (never waiting on a FIFO, never holding the file whole in memory), and everything
// else is served whole. The listings of a bucket holding such metadata, whose key cannot be
// known, are refused rather than given without it. A bucket's settings gone from it while it
// holds records are such damage too: never taken for the bucket's absence. Before, damaged
// metadata was taken for none and went with the object's intact data, and a part's record
// likewise; a bucket without its settings was none, its objects missing; a record nested a
// million deep ended the process at every opening, and a sparse one of gigabytes was read whole.
TEST(ObjectFilesTest, ARecordThatHoldsNoneIsKeptWithWhatItMayName) {
    fwtest::TempDir dir;
    const fs::path start = dir.path() / "start";
    {
        ObjectFiles files(start, false);
        ASSERT_NO_FATAL_FAILURE(openWithObjectAndUpload(files));
        ASSERT_TRUE(put(files, "other", "whole"));
        ASSERT_TRUE(sendPart(files, 1, "ne"));
    }
    fs::path kMeta; // the object "k"'s metadata
    for (const auto& entry : fs::directory_iterator(start / "buckets/bkt/objects")) {
        if (entry.path().extension() == ".meta" && fwtest::readFile(entry.path()).find("\"k\"") != std::string::npos) {
            kMeta = fs::relative(entry.path(), start);
        }
    }
    ASSERT_FALSE(kMeta.empty());
    struct Record {
        fs::path file;
        FileError object, listing, bucket, upload, parts; // how each read ends after the opening
    };
    const FileError ok = FileError::None;
    const FileError damaged = FileError::Damaged;
    const Record records[] = {
        { kMeta, damaged, damaged, ok, ok, ok },
        { "uploads/00ab/part-1.json", ok, ok, ok, ok, damaged },
        { "buckets/bkt/bucket.json", ok, ok, damaged, ok, ok },
        { "uploads/00ab/upload.json", ok, ok, ok, damaged, ok },
    };
    // OwnMark and Outside: an object's record naming, at its length, a file that is there but
    // is no data file of its object's ("<name>.<serial>"): its own append's mark, a file outside
    // its folder. Deep: a value nested a million deep (2 MB), each level of which a recursive
    // copy or walk of it would take a call deeper. Huge: a file of a gigabyte (sparse) that a
    // read into memory would hold whole.
    enum class Damage { Half, Empty, Fifo, Folder, LinkLoop, LinkNowhere, Gone, OwnMark, Outside, Deep, Huge };
    int copies = 0;
    for (const Record& record : records) {
        for (Damage damage :
             { Damage::Half, Damage::Empty, Damage::Fifo, Damage::Folder, Damage::LinkLoop, Damage::LinkNowhere,
               Damage::Gone, Damage::OwnMark, Damage::Outside, Damage::Deep, Damage::Huge }) {
            // (Any other record gone is what a removal leaves: no damage.)
            if ((damage == Damage::Gone && record.file.filename() != "bucket.json") ||
                ((damage == Damage::OwnMark || damage == Damage::Outside) && record.file != kMeta)) {
                continue;
            }
            SCOPED_TRACE(record.file.string() + ", damage " + std::to_string(static_cast<int>(damage)));
            const fs::path root = dir.path() / std::to_string(++copies);
            fs::copy(start, root, fs::copy_options::recursive);
            const std::string path = (root / record.file).string();
            if (damage == Damage::Half || damage == Damage::Empty) {
                std::string text = fwtest::readFile(path);
                fwtest::writeFile(path, damage == Damage::Half ? text.substr(0, text.size() / 2) : "");
            } else if (damage == Damage::Gone) {
                fs::remove(path);
            } else if (damage == Damage::OwnMark || damage == Damage::Outside) {
                json value = json::parse(fwtest::readFile(path));
                const std::string named =
                    damage == Damage::OwnMark ? value["data"].get<std::string>() + ".appending" : "../bucket.json";
                const fs::path file = fs::path(path).parent_path() / named;
                if (damage == Damage::OwnMark) {
                    fwtest::writeFile(file.string(), "3");
                }
                value["data"] = named;
                value["size"] = fs::file_size(file);
                fwtest::writeFile(path, value.dump());
            } else if (damage == Damage::LinkNowhere) {
                fs::remove(path);
                fs::create_symlink(path + ".gone", path);
            } else if (damage == Damage::Deep) {
                fwtest::writeFile(path, "{\"key\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
            } else if (damage == Damage::Huge) {
                fs::resize_file(path, 1 << 30);
            } else {
                fs::remove(path);
                fwtest::makeNotAFile(path, damage == Damage::Fifo     ? fwtest::NotAFile::Fifo
                                           : damage == Damage::Folder ? fwtest::NotAFile::Folder
                                                                      : fwtest::NotAFile::LinkLoop);
            }
            const std::set<std::string> before = entriesUnder(root);
            // On a thread of its own: an opening or a read that waits on a FIFO fails the test.
            struct Found {
                std::optional<std::string> refused;
                FileError object, listing, bucket, upload, parts;
                FileError present; // the bucket's, whose settings may be damaged
                std::string other, listed;
                std::vector<std::string> toldAtOpen; // the log's lines as the opening ended
                size_t peakBytes { 0 };              // the most memory held at once
            };
            auto found = std::make_shared<Found>();
            auto log = std::make_shared<fnd::LogCapture>();
            ASSERT_TRUE(fwtest::endsWithinWatchdog([root, found, log] {
                fwtest::AllocationMeter meter;
                ObjectFiles files(root, false);
                if ((found->refused = files.open())) {
                    return;
                }
                found->toldAtOpen = log->lines();
                files.openObject("bkt", "k", &found->object);
                found->listed = pageText(files.listObjects("bkt", {}, &found->listing));
                files.bucketInfo("bkt", &found->bucket);
                found->present = files.findBucket("bkt");
                files.uploadInfo("00ab", &found->upload);
                files.parts("00ab", &found->parts);
                found->other = readObject(files, "other");
                found->peakBytes = meter.peakBytes();
            }));
            ASSERT_FALSE(found->refused) << *found->refused;
            EXPECT_EQ(entriesUnder(root), before);
            auto told = [&](const std::vector<std::string>& lines) {
                return std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(path) != std::string::npos; });
            };
            EXPECT_EQ(told(found->toldAtOpen), 1) << ::testing::PrintToString(log->lines());
            EXPECT_EQ(told(log->lines()), 1) << ::testing::PrintToString(log->lines());
            EXPECT_EQ(found->object, record.object);
            EXPECT_EQ(found->listing, record.listing);
            EXPECT_EQ(found->listed, record.listing == ok ? "k,other||end" : "||end");
            EXPECT_EQ(found->bucket, record.bucket);
            EXPECT_EQ(found->present, FileError::None);
            EXPECT_EQ(found->upload, record.upload);
            EXPECT_EQ(found->parts, record.parts);
            EXPECT_EQ(found->other, "whole|whole");
            EXPECT_LT(found->peakBytes, 64u << 20);
        }
    }
    // Nor is an object's data waited on as a FIFO, to be read or appended to, nor taken for
    // its data when it is no regular file: an empty object's, replaced by a FIFO or a device
    // (through a link), is as long as its record states.
    const struct {
        const char* key;
        bool device; // else a FIFO
    } datas[] = { { "k", false }, { "empty", false }, { "empty", true } };
    for (const auto& data : datas) {
        SCOPED_TRACE(std::string(data.key) + (data.device ? ", a device" : ", a FIFO"));
        const fs::path root = dir.path() / ("data" + std::to_string(++copies));
        fs::copy(start, root, fs::copy_options::recursive);
        {
            ObjectFiles files(root, false);
            ASSERT_FALSE(files.open());
            ASSERT_TRUE(put(files, "empty", ""));
        }
        fs::path dataFile;
        for (const auto& entry : fs::directory_iterator(root / kMeta.parent_path())) {
            if (entry.path().extension() == ".meta") {
                auto record = json::parse(fwtest::readFile(entry.path().string()));
                if (record.value("key", "") == data.key) {
                    dataFile = entry.path().parent_path() / record.value("data", "");
                }
            }
        }
        ASSERT_FALSE(dataFile.empty());
        fs::remove(dataFile);
        if (data.device) {
            fs::create_symlink("/dev/null", dataFile);
        } else {
            fwtest::makeNotAFile(dataFile.string(), fwtest::NotAFile::Fifo);
        }
        auto errors = std::make_shared<std::pair<FileError, FileError>>();
        const std::string key = data.key;
        ASSERT_TRUE(fwtest::endsWithinWatchdog([root, errors, key] {
            ObjectFiles files(root, false);
            EXPECT_FALSE(files.open());
            files.openObject("bkt", key, &errors->first);
            files.beginAppend(
                "bkt", key, [](const ObjectRecord*) { return FileError::None; }, &errors->second);
        }));
        EXPECT_EQ(errors->first, FileError::Damaged);
        EXPECT_EQ(errors->second, FileError::Damaged);
    }
}

// A bucket whose objects cannot be listed is not taken for an empty one: it stays, with its
// object, and the removal answers why.
TEST(ObjectFilesTest, ABucketWhoseObjectsCannotBeListedStays) {
    fwtest::TempDir dir;
    std::atomic<int> folderError { 0 };
    ObjectFiles files(dir.path(), false,
                      [&](std::string_view step) { return step == "folder" ? folderError.load() : 0; });
    ASSERT_NO_FATAL_FAILURE(openWithObjectAndUpload(files));
    for (int error : { EMFILE, EIO }) {
        SCOPED_TRACE(std::strerror(error));
        folderError = error;
        EXPECT_EQ(files.deleteBucket("bkt"), objstore::fileErrorOf(error));
        folderError = 0;
        EXPECT_EQ(files.findBucket("bkt"), FileError::None);
        EXPECT_EQ(readObject(files, "k"), "old|old");
    }
}

// A page holds the keys after the marker that start with the prefix, in order, each run of
// keys that hold the delimiter after the prefix as one entry, and it reads the metadata of
// the objects it holds and of no other.
TEST(ObjectFilesTest, AListingPageHoldsItsKeysInOrderAndReadsOnlyTheirMetadata) {
    fwtest::TempDir dir;
    int reads = 0;
    std::function<void()> atFirstRead;
    std::function<void()> atDataOfFirst; // as the first record's data is looked at
    ObjectFiles files(dir.path(), false, [&](std::string_view step) {
        if (step == "list" && ++reads == 1 && atFirstRead) {
            atFirstRead();
        }
        if (step == "length" && reads == 1 && atDataOfFirst) {
            std::exchange(atDataOfFirst, nullptr)();
        }
        return 0;
    });
    ASSERT_FALSE(files.open());
    ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
    for (const char* key : { "e/1", "c", "b/2", "a", "d/y", "b/3", "e", "d/x/1", "b/1" }) {
        ASSERT_TRUE(put(files, key, key));
    }
    struct Case {
        const char* name;
        ListQuery query; // prefix, marker, delimiter, max keys
        std::string page;
    };
    const std::vector<Case> cases = {
        { "everything", {}, "a,b/1,b/2,b/3,c,d/x/1,d/y,e,e/1||end" },
        { "a first page", { "", "", "", 3 }, "a,b/1,b/2||more" },
        { "after a key", { "", "b/2", "", 3 }, "b/3,c,d/x/1||more" },
        { "after a text between keys", { "", "b/25", "", 2 }, "b/3,c||more" },
        { "the last page, full", { "", "d/y", "", 2 }, "e,e/1||end" },
        { "a prefix", { "b/", "", "", 1000 }, "b/1,b/2,b/3||end" },
        { "a prefix after the marker", { "d/", "a", "", 1000 }, "d/x/1,d/y||end" },
        { "a prefix before the marker", { "b/", "c", "", 1000 }, "||end" },
        { "a delimiter", { "", "", "/", 1000 }, "a,c,e|b/,d/,e/|end" },
        { "a delimiter, a page of two", { "", "", "/", 2 }, "a|b/|more" },
        { "a delimiter after the prefix", { "d/", "", "/", 1000 }, "d/y|d/x/|end" },
        // A common prefix is listed only when it is after the marker, as a key is.
        { "a marker inside a run", { "", "b/1", "/", 1000 }, "c,e|d/,e/|end" },
        { "a marker that is a common prefix", { "", "b/", "/", 1 }, "c||more" },
        { "a marker that is the last common prefix", { "", "e/", "/", 1000 }, "||end" },
        { "a marker that is a common prefix after the prefix", { "d/", "d/x/", "/", 1000 }, "d/y||end" },
        { "a run ends the listing", { "b", "", "/", 1 }, "|b/|end" },
        { "a run ends the page", { "", "a", "/", 1 }, "|b/|more" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reads = 0;
        FileError error = FileError::None;
        ObjectPage page = files.listObjects("bkt", test.query, &error);
        EXPECT_EQ(pageText(page), test.page);
        EXPECT_EQ(reads, static_cast<int>(page.objects.size()));
    }
    // An object removed while the page is read leaves its place to the next key.
    atFirstRead = [&] { EXPECT_EQ(files.deleteObject("bkt", "b/2"), FileError::None); };
    reads = 0;
    FileError error = FileError::None;
    EXPECT_EQ(pageText(files.listObjects("bkt", { "", "", "", 3 }, &error)), "a,b/1,b/3||more");
    EXPECT_EQ(error, FileError::None);
    // One replaced between the reading of its record and the look at the data it names (which
    // the replacement removes) is listed as it became, not taken for damaged.
    atFirstRead = nullptr;
    atDataOfFirst = [&] { EXPECT_TRUE(put(files, "a", "a2")); };
    reads = 0;
    ObjectPage page = files.listObjects("bkt", { "", "", "", 1 }, &error);
    EXPECT_EQ(error, FileError::None);
    EXPECT_EQ(pageText(page), "a||more");
    EXPECT_EQ(page.objects.empty() ? "" : page.objects[0].etag, "a2");
}

// The keys a listing finds follow every way an object comes and goes, and a new start: a
// page reads the metadata of the objects it holds and no other, and says where the end is.
TEST(ObjectFilesTest, TheListingFollowsTheObjects) {
    fwtest::TempDir dir;
    int reads = 0;
    auto counted = [&](std::string_view step) {
        reads += step == "list";
        return 0;
    };
    auto listedOnce = [&](const ObjectFiles& files, size_t maxKeys) {
        reads = 0;
        FileError error = FileError::None;
        ObjectPage page = files.listObjects("bkt", { "", "", "", maxKeys }, &error);
        EXPECT_EQ(reads, static_cast<int>(page.objects.size()));
        return pageText(page);
    };
    {
        ObjectFiles files(dir.path(), false, counted);
        ASSERT_FALSE(files.open());
        ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
        EXPECT_EQ(listed(files), "||end");
        ASSERT_TRUE(put(files, "b", "1"));
        ASSERT_TRUE(put(files, "b", "2"));
        ASSERT_TRUE(put(files, "gone", "1"));
        ASSERT_TRUE(put(files, "zz", "1"));
        FileError error = FileError::None;
        auto claim = files.beginAppend(
            "bkt", "log", [](const ObjectRecord*) { return FileError::None; }, &error);
        ASSERT_TRUE(claim);
        ASSERT_EQ(files.endAppend(*claim, 0, ObjectRecord {}), FileError::None);
        ASSERT_EQ(files.createUpload("00ab", { "bkt", "a", {}, {} }), FileError::None);
        ASSERT_EQ(files.claimUpload("00ab"), FileError::None);
        auto body = files.incoming(&error);
        ASSERT_TRUE(body && body->finish(false));
        ASSERT_EQ(files.finishUpload("00ab", "bkt", "a", *body, {}), FileError::None);
        ASSERT_EQ(files.deleteObject("bkt", "gone"), FileError::None);
        ASSERT_EQ(files.deleteObject("bkt", "zz"), FileError::None);
        EXPECT_EQ(listedOnce(files, 1000), "a,b,log||end");
        // The page is full at the last object: nothing follows it.
        EXPECT_EQ(listedOnce(files, 3), "a,b,log||end");
        EXPECT_EQ(listedOnce(files, 2), "a,b||more");
    }
    ObjectFiles files(dir.path(), false, counted);
    ASSERT_FALSE(files.open());
    EXPECT_EQ(listedOnce(files, 1000), "a,b,log||end");
    for (const char* key : { "a", "b", "log" }) {
        ASSERT_EQ(files.deleteObject("bkt", key), FileError::None);
    }
    EXPECT_EQ(listedOnce(files, 1000), "||end");
    ASSERT_EQ(files.deleteBucket("bkt"), FileError::None);
    ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
    EXPECT_EQ(listed(files), "||end");
}

// A version's date is strong when no other version of its key had it: the version it follows
// (the one it replaces, or the last one removed) is of another date; of a key without a
// version, what was removed before the files were opened is not known, so the date they
// were opened on is not strong.
TEST(ObjectFilesTest, AVersionsDateIsStrongWhenNoOtherVersionOfItsKeyHadIt) {
    fwtest::TempDir dir;
    std::string date = "opened";
    ObjectFiles files(dir.path(), false, nullptr, [&](ObjectRecord& record) { record.modified = date; });
    ASSERT_FALSE(files.open());
    ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
    struct Step {
        const char* what; // put, remove or append
        const char* date;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // on a key of its own
        bool strong;             // the last version's date
    };
    const std::vector<Case> cases = {
        { "a first version", { { "put", "d1" } }, true },
        { "a first version on the date of the opening", { { "put", "opened" } }, false },
        { "in the place of another date's", { { "put", "d1" }, { "put", "d2" } }, true },
        { "in the place of its date's", { { "put", "d2" }, { "put", "d2" } }, false },
        { "after a removal of another date's", { { "put", "d2" }, { "remove", "d3" }, { "put", "d3" } }, true },
        { "after a removal of its date's", { { "put", "d3" }, { "remove", "d3" }, { "put", "d3" } }, false },
        { "appended to on another date", { { "append", "d3" }, { "append", "d4" } }, true },
        { "appended to on its date", { { "append", "d4" }, { "append", "d4" } }, false },
    };
    int serial = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string key = "k" + std::to_string(++serial);
        for (const Step& step : test.steps) {
            date = step.date;
            FileError error = FileError::None;
            if (std::string(step.what) == "put") {
                ASSERT_TRUE(put(files, key, "x"));
            } else if (std::string(step.what) == "remove") {
                ASSERT_EQ(files.deleteObject("bkt", key), FileError::None);
            } else {
                auto claim = files.beginAppend(
                    "bkt", key, [](const ObjectRecord*) { return FileError::None; }, &error);
                ASSERT_TRUE(claim);
                ASSERT_EQ(files.endAppend(*claim, 0, ObjectRecord {}), FileError::None);
            }
        }
        FileError error = FileError::None;
        auto object = files.openObject("bkt", key, &error);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->record.modified, test.steps.back().date);
        EXPECT_EQ(object->record.strongDate, test.strong);
    }
}

// A version is stamped after the one it follows has taken its place: one whose key another
// write took meanwhile is stamped again, and shares that write's date.
TEST(ObjectFilesTest, AVersionWhoseKeyAnotherWriteTookMeanwhileIsStampedAgain) {
    fwtest::TempDir dir;
    std::mutex dateMutex;
    std::string date = "d1";
    std::atomic<bool> holdNextWrite { false };
    fwtest::Gate gate;
    ObjectFiles files(
        dir.path(), false,
        [&](std::string_view step) {
            if (step == "write" && holdNextWrite.exchange(false)) {
                gate.enter();
            }
            return 0;
        },
        [&](ObjectRecord& record) {
            std::lock_guard lock(dateMutex);
            record.modified = date;
        });
    ASSERT_FALSE(files.open());
    ASSERT_EQ(files.writeBucket("bkt", {}), FileError::None);
    ASSERT_TRUE(put(files, "k", "1"));
    {
        std::lock_guard lock(dateMutex);
        date = "d2";
    }
    FileError error = FileError::None;
    auto body = files.incoming(&error);
    ASSERT_TRUE(body && body->write("a", 1) && body->finish(false));
    // Held while its metadata is written, after it was stamped against the first version.
    holdNextWrite = true;
    std::thread writer([&] { EXPECT_EQ(files.commitObject("bkt", "k", *body, etagged("a")), FileError::None); });
    ASSERT_TRUE(gate.waitForInside(1));
    ASSERT_TRUE(put(files, "k", "2"));
    gate.open();
    writer.join();
    auto object = files.openObject("bkt", "k", &error);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->record.etag, "a");
    EXPECT_EQ(object->record.modified, "d2");
    EXPECT_FALSE(object->record.strongDate);
}
