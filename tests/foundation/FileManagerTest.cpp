#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>

using fnd::FileManager;

TEST(FileManagerTest, AtomicWriteReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    fwtest::TempDir dir;
    std::string path = dir.file("store.json");
    ASSERT_FALSE(FileManager::writeAtomically(path, std::string("first version, rather long")));
    ASSERT_FALSE(FileManager::writeAtomically(path, std::string("second")));
    EXPECT_EQ(fwtest::readFile(path), "second");
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path().string()), std::vector<std::string> { "store.json" });
    EXPECT_EQ(FileManager::attributes(path)->permissions, 0600u) << "the owner's alone unless told otherwise";

    ASSERT_FALSE(FileManager::writeAtomically(path, fnd::Data { 0, 1, 2 }, 0644));
    EXPECT_EQ(FileManager::attributes(path)->permissions, 0644u);
    EXPECT_EQ(*FileManager::readFile(path), (fnd::Data { 0, 1, 2 }));
}

TEST(FileManagerTest, FailedAtomicWriteKeepsTheOldFile) {
    fwtest::TempDir dir;
    EXPECT_ERROR(FileManager::writeAtomically(dir.file("missing/x"), std::string("x")), fnd::kPosixErrorDomain, ENOENT);
    EXPECT_FALSE(FileManager::fileExists(dir.file("missing")));

    // A directory standing where the file should be: the rename fails, the directory
    // stays and no temporary file is left beside it.
    ASSERT_FALSE(FileManager::createDirectory(dir.file("taken")));
    fwtest::writeFile(dir.file("taken/inside"), "keep");
    auto error = FileManager::writeAtomically(dir.file("taken"), std::string("new"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->userInfo.at(fnd::kFilePathKey), dir.file("taken"));
    EXPECT_EQ(fwtest::readFile(dir.file("taken/inside")), "keep");
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.path().string())->size(), 1u);
}

TEST(FileManagerTest, ConcurrentAtomicWritersNeverLeaveAMixedFile) {
    fwtest::TempDir dir;
    std::string path = dir.file("shared");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            std::string contents(4096, static_cast<char>('a' + t));
            for (int i = 0; i < 25; ++i) {
                EXPECT_FALSE(FileManager::writeAtomically(path, contents));
            }
        });
    }
    bool sawMixed = false;
    for (int i = 0; i < 200; ++i) {
        std::string contents = fwtest::readFile(path);
        if (!contents.empty() &&
            (contents.size() != 4096 || contents.find_first_not_of(contents[0]) != std::string::npos)) {
            sawMixed = true;
        }
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_FALSE(sawMixed);
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.path().string())->size(), 1u);
}

TEST(FileManagerTest, DirectoriesMovesCopiesAndRemoval) {
    fwtest::TempDir dir;
    std::string nested = dir.file("a/b/c");
    ASSERT_FALSE(FileManager::createDirectory(nested));
    ASSERT_FALSE(FileManager::createDirectory(nested)) << "an existing directory is fine";
    EXPECT_TRUE(FileManager::isDirectory(nested));
    for (const char* made : { "a", "a/b", "a/b/c" }) {
        EXPECT_EQ(FileManager::attributes(dir.file(made))->permissions, 0700u) << made << " is the owner's alone";
    }
    fwtest::writeFile(nested + "/f.txt", "text");
    EXPECT_ERROR(FileManager::createDirectory(nested + "/f.txt"), fnd::kPosixErrorDomain, EEXIST);
    EXPECT_ERROR(FileManager::createDirectory(nested + "/f.txt/g"), fnd::kPosixErrorDomain, ENOTDIR);

    ASSERT_FALSE(FileManager::copyItem(dir.file("a"), dir.file("copy")));
    EXPECT_EQ(fwtest::readFile(dir.file("copy/b/c/f.txt")), "text");
    EXPECT_ERROR(FileManager::copyItem(dir.file("a"), dir.file("copy")), fnd::kPosixErrorDomain, EEXIST);

    fwtest::writeFile(dir.file("other.txt"), "other");
    EXPECT_ERROR(FileManager::moveItem(dir.file("other.txt"), nested + "/f.txt"), fnd::kPosixErrorDomain, EEXIST);
    EXPECT_EQ(fwtest::readFile(nested + "/f.txt"), "text") << "a move never replaces";
    ASSERT_FALSE(FileManager::moveItem(dir.file("other.txt"), nested + "/g.txt"));
    EXPECT_FALSE(FileManager::fileExists(dir.file("other.txt")));

    EXPECT_EQ(*FileManager::contentsOfDirectory(nested), (std::vector<std::string> { "f.txt", "g.txt" }));
    ASSERT_FALSE(FileManager::removeItem(dir.file("a")));
    EXPECT_FALSE(FileManager::fileExists(dir.file("a")));
    EXPECT_ERROR(FileManager::removeItem(dir.file("a")), fnd::kPosixErrorDomain, ENOENT);
    EXPECT_ERROR(FileManager::contentsOfDirectory(dir.file("a")).error(), fnd::kPosixErrorDomain, ENOENT);
}

TEST(FileManagerTest, ReadingAndAttributes) {
    fwtest::TempDir dir;
    std::string path = dir.file("f.bin");
    fwtest::writeFile(path, std::string(100000, 'x'));
    EXPECT_EQ(FileManager::readFile(path)->size(), 100000u);
    EXPECT_EQ(*FileManager::fileSize(path), 100000u);
    auto attributes = FileManager::attributes(path);
    ASSERT_TRUE(attributes);
    EXPECT_FALSE(attributes->isDirectory);
    EXPECT_NEAR(attributes->modificationDate, fnd::now(), 60);
    EXPECT_LE(attributes->creationDate, attributes->modificationDate + 1);
    EXPECT_TRUE(FileManager::attributes(dir.path().string())->isDirectory);
    EXPECT_ERROR(FileManager::readFile(dir.file("none")).error(), fnd::kPosixErrorDomain, ENOENT);
    EXPECT_ERROR(FileManager::readFile(dir.path().string()).error(), fnd::kPosixErrorDomain, EISDIR);
    EXPECT_ERROR(FileManager::fileSize(dir.file("none")).error(), fnd::kPosixErrorDomain, ENOENT);
}

// The reader of the program's own files takes a regular file within its bound and refuses
// anything else at once, naming the file and saying what stood there: a FIFO (whose open
// would wait for a writer for ever), a link to a device that never ends, a directory, a
// link that leads round in a loop. Nothing is there: ENOENT, which callers take as a first
// start. The reader of a file itself refuses the same, and a link in the file's place too,
// wherever it leads (a file of the program's values would be another file's): ELOOP,
// naming the file; a folder on the way that is a link is taken as it is.
TEST(FileManagerTest, TheRegularFileReaderRefusesWhatIsNoRegularFileAtOnce) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("settings"), std::string(100, 'x'));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
    std::filesystem::create_symlink("loop", dir.file("loop"));
    std::filesystem::create_symlink("settings", dir.file("link"));
    std::filesystem::create_symlink(".", dir.file("folder-link"));
    const char* aLink = "a symbolic link, not a regular file";
    const struct {
        const char* name;
        size_t bound;
        int code; // 0: read
        const char* says;
        int itselfCode; // readRegularTextFileItself's
        const char* itselfSays;
    } cases[] = {
        { "settings", 100, 0, "", 0, "" },
        { "folder-link/settings", 100, 0, "", 0, "" },
        { "link", 100, 0, "", ELOOP, aLink },
        { "settings", 99, EFBIG, "File too large", EFBIG, "File too large" },
        { "fifo", 100, EINVAL, "a FIFO, not a regular file", EINVAL, "a FIFO, not a regular file" },
        { "zero", 100, EINVAL, "a character device, not a regular file", ELOOP, aLink },
        { ".", 100, EISDIR, "Is a directory", EISDIR, "Is a directory" },
        { "loop", 100, ELOOP, "Too many levels of symbolic links", ELOOP, aLink },
        { "none", 100, ENOENT, "No such file or directory", ENOENT, "No such file or directory" },
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        using Reader = fnd::Result<std::string> (*)(const std::string&, size_t);
        const struct {
            Reader read;
            int code;
            const char* says;
        } readers[] = { { &FileManager::readRegularTextFile, c.code, c.says },
                        { &FileManager::readRegularTextFileItself, c.itselfCode, c.itselfSays } };
        for (const auto& reader : readers) {
            SCOPED_TRACE(testing::Message() << c.name << (reader.read == readers[0].read ? "" : ", itself"));
            // On a thread of its own: an open that waits is seen, and let go, rather than hung on.
            auto reading = std::async(std::launch::async, [&] { return reader.read(path, c.bound); });
            if (reading.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) !=
                std::future_status::ready) {
                fnd::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                FAIL() << "the reader waits in " << path;
            }
            auto text = reading.get();
            if (reader.code == 0) {
                ASSERT_TRUE(text) << text.error()->debugDescription();
                EXPECT_EQ(*text, std::string(100, 'x'));
                continue;
            }
            ASSERT_FALSE(text);
            EXPECT_ERROR(text.error(), fnd::kPosixErrorDomain, reader.code);
            EXPECT_NE(text.error()->localizedDescription.find(path), std::string::npos)
                << text.error()->localizedDescription;
            EXPECT_NE(text.error()->localizedDescription.find(reader.says), std::string::npos)
                << text.error()->localizedDescription;
        }
    }
}

// Narrowing takes bits away and adds none, on what lies at the path as it is: with a link at
// the path or on the way to it, what the link leads to keeps its mode, and so does a file
// that has another name outside. The way starts at the application's home for a path in it
// (the home taken as it is named, a link itself here), else at the folder the caller names.
// Before, only a link at the path itself was left alone: a linked Library or
// Documents/Cookies had the files and folders outside narrowed, and so had a hard link.
TEST(FileManagerTest, NarrowingTakesBitsAwayOnlyFromWhatLiesThereAsItIs) {
    namespace fs = std::filesystem;
    fwtest::TempDir dir;
    const std::string previousHome = std::getenv("FLOWWALLET_HOME");
    setenv("FLOWWALLET_HOME", dir.file("home").c_str(), 1);
    const struct {
        const char* path; // in dir
        const char* within;
        unsigned allowed;
        int answer;         // 1 narrowed, 0 left as it was, else the error
        const char* looked; // whose mode is then
        unsigned mode;
        const char* link; // what symbolicLinkOnTheWay names; "" none
    } cases[] = {
        { "home/own", "", 0600, 1, "real-home/own", 0600, "" },
        { "home/readonly", "", 0600, 0, "real-home/readonly", 0400, "" },
        { "home/open-folder", "", 0700, 1, "real-home/open-folder", 0700, "" },
        { "home/link-to-file", "", 0600, 0, "outside/file", 0666, "home/link-to-file" },
        { "home/second-name", "", 0600, 0, "outside/file", 0666, "" },
        { "home/Library/file", "", 0600, 0, "outside/file", 0666, "home/Library" },
        { "home/Library/folder", "", 0700, 0, "outside/folder", 0777, "home/Library" },
        { "home/Documents/Cookies/file", "", 0600, 0, "outside/file", 0666, "home/Documents/Cookies" },
        { "data/folder", ".", 0700, 0, "outside/folder", 0777, "data" },
        { "data/folder", "", 0700, 1, "outside/folder", 0700, "" }, // its own folder is taken as named
        { "home/none", "", 0600, ENOENT, "real-home/own", 0666, "" },
        { "outside/file", "home", 0600, EINVAL, "outside/file", 0666, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(dir.path());
        fs::create_directories(dir.file("real-home/Documents"));
        fs::create_directories(dir.file("outside/folder"));
        fwtest::writeFile(dir.file("outside/file"), "");
        fwtest::writeFile(dir.file("real-home/own"), "");
        fwtest::writeFile(dir.file("real-home/readonly"), "");
        fs::create_directory(dir.file("real-home/open-folder"));
        for (const auto& [name, mode] :
             { std::pair("outside/file", 0666), std::pair("outside/folder", 0777), std::pair("real-home/own", 0666),
               std::pair("real-home/readonly", 0400), std::pair("real-home/open-folder", 0777) }) {
            ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0) << name;
        }
        fs::create_symlink(dir.file("real-home"), dir.file("home"));
        fs::create_symlink(dir.file("outside/file"), dir.file("real-home/link-to-file"));
        fs::create_hard_link(dir.file("outside/file"), dir.file("real-home/second-name"));
        fs::create_symlink(dir.file("outside"), dir.file("real-home/Library"));
        fs::create_symlink(dir.file("outside"), dir.file("real-home/Documents/Cookies"));
        fs::create_symlink(dir.file("outside"), dir.file("data"));

        const std::string within = *c.within ? dir.file(c.within) : "";
        const std::string link = FileManager::symbolicLinkOnTheWay(dir.file(c.path), within).value_or("");
        auto narrowed = FileManager::narrowPermissions(dir.file(c.path), c.allowed, within);
        if (c.answer == 0 || c.answer == 1) {
            ASSERT_TRUE(narrowed) << narrowed.error()->debugDescription();
            EXPECT_EQ(*narrowed, c.answer == 1);
        } else {
            EXPECT_ERROR(narrowed.error(), fnd::kPosixErrorDomain, c.answer);
        }
        EXPECT_EQ(FileManager::attributes(dir.file(c.looked))->permissions, c.mode);
        EXPECT_EQ(link, *c.link ? dir.file(c.link) : "");
    }
    setenv("FLOWWALLET_HOME", previousHome.c_str(), 1);
}

// The reader of what the program sends reads a file of its own folders only: a link in the
// file's place or in a folder's on the way is refused, naming the link, whatever it leads to;
// the base itself may be a link. Its other refusals are those of the reader above.
TEST(FileManagerTest, TheReaderBeneathAFolderFollowsNoLinkBelowIt) {
    fwtest::TempDir dir;
    const fwtest::TempDir outside;
    fwtest::writeFile(outside.file("secret"), "not the program's");
    std::filesystem::create_directories(dir.file("home/own"));
    fwtest::writeFile(dir.file("home/own/file"), "the program's");
    ASSERT_EQ(::mkfifo(dir.file("home/own/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside.file("secret"), dir.file("home/own/link"));
    std::filesystem::create_symlink("file", dir.file("home/own/near"));
    std::filesystem::create_symlink("self", dir.file("home/own/self"));
    std::filesystem::create_symlink(outside.path(), dir.file("home/linked"));
    std::filesystem::create_symlink("home", dir.file("home-link"));
    const std::string home = dir.file("home");
    const struct {
        std::string base;
        std::string path;
        int code;         // 0: read
        std::string link; // what the error names as the link
        const char* says;
    } cases[] = {
        { home, home + "/own/file", 0, "", "" },
        { home + "/", home + "/own/./file", 0, "", "" },
        { dir.file("home-link"), dir.file("home-link/own/file"), 0, "", "" },
        { home, home + "/own/link", ELOOP, home + "/own/link", "a symbolic link, not a regular file" },
        { home, home + "/own/near", ELOOP, home + "/own/near", "a symbolic link, not a regular file" },
        { home, home + "/own/self", ELOOP, home + "/own/self", "a symbolic link, not a regular file" },
        { home, home + "/linked/secret", ELOOP, home + "/linked", "/linked is a symbolic link" },
        { home, home + "/own/fifo", EINVAL, home + "/own/fifo", "a FIFO, not a regular file" },
        { home, home + "/own", EISDIR, home + "/own", "Is a directory" },
        { home, home + "/own/none", ENOENT, home + "/own/none", "No such file or directory" },
        { home, home + "/own/file/below", ENOTDIR, home + "/own/file/below", "Not a directory" },
        { home, outside.file("secret"), EINVAL, outside.file("secret"), "does not lie in" },
        { home, home + "/../home-link/own/file", EINVAL, home + "/../home-link/own/file", "does not lie in" },
        { home, home, EINVAL, home, "does not lie in" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto bytes = FileManager::readRegularFileBeneath(c.base, c.path, 100);
        if (c.code == 0) {
            ASSERT_TRUE(bytes) << bytes.error()->debugDescription();
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "the program's");
            continue;
        }
        ASSERT_FALSE(bytes);
        EXPECT_ERROR(bytes.error(), fnd::kPosixErrorDomain, c.code);
        EXPECT_EQ(bytes.error()->userInfo.at(fnd::kFilePathKey), c.link);
        EXPECT_NE(bytes.error()->localizedDescription.find(c.path), std::string::npos)
            << bytes.error()->localizedDescription;
        EXPECT_NE(bytes.error()->localizedDescription.find(c.says), std::string::npos)
            << bytes.error()->localizedDescription;
    }
    EXPECT_EQ(FileManager::readRegularFileBeneath(home, home + "/own/file", 5).error()->code, EFBIG);
}

TEST(FileManagerTest, TemporaryFilesAreUniqueAndPrivate) {
    fwtest::TempDir dir;
    auto first = FileManager::makeTemporaryFile(dir.path().string(), "upload");
    auto second = FileManager::makeTemporaryFile(dir.path().string(), "upload");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(FileManager::attributes(*first)->permissions, 0600u);
    EXPECT_EQ(std::filesystem::path(*first).filename().string().rfind("upload.", 0), 0u);
    EXPECT_ERROR(FileManager::makeTemporaryFile(dir.file("none")).error(), fnd::kPosixErrorDomain, ENOENT);
}
