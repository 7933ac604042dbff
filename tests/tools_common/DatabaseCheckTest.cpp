#include "tools/common/DatabaseCheck.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/DatabaseDamage.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

const std::string kHeldCheck = FW_HELD_DATABASE_CHECK_BINARY;

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
}

std::string textOf(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text = "(no row)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        text = value ? value : "";
    }
    sqlite3_finalize(statement);
    return text;
}

// The number of four bytes at `at`, as SQLite writes the numbers of its -wal and -journal.
uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(i));
    }
    return value;
}

// As the servers open their databases.
sqlite3* openAsAServer(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr),
        SQLITE_OK);
    return db;
}

// A database of the servers' kind (tables with unique keys, indexes over them, records that
// overflow their page) as a kill -9 leaves it: the last transaction in the -wal alone, beside
// a file that holds everything before it. Which pages of the file hold which b-tree, and
// which of them the -wal holds newer, is kept for the damage.
struct CrashImage {
    std::string file, wal, shm;
    struct Page {
        uint32_t number;
        bool index;
        std::string type; // "leaf", "internal" or "overflow"
    };
    std::vector<Page> pages; // of the file, none the -wal holds

    static const CrashImage& get() {
        static const CrashImage image = make();
        return image;
    }

    // Writes the image at `path` (with its -wal and -shm).
    void writeAt(const std::string& path) const {
        fwtest::writeFile(path, file);
        fwtest::writeFile(path + "-wal", wal);
        fwtest::writeFile(path + "-shm", shm);
    }

private:
    static CrashImage make() {
        fwtest::TempDir dir;
        const std::string path = dir.file("made.db");
        sqlite3* db = openAsAServer(path);
        // The last transaction's table comes first, so that the file's last page is none of
        // its: a file cut there loses a page the -wal does not hold anew.
        exec(db, "PRAGMA journal_mode = WAL;"
                 "CREATE TABLE tail(id INTEGER PRIMARY KEY, value TEXT);"
                 "INSERT INTO tail VALUES(1, 'before');"
                 "CREATE TABLE accounts(id INTEGER PRIMARY KEY, phone TEXT UNIQUE, name TEXT, balance INTEGER);"
                 "CREATE TABLE records(id INTEGER PRIMARY KEY, owner TEXT, at REAL, note TEXT);");
        std::mt19937_64 random(97);
        exec(db, "BEGIN");
        for (int i = 0; i < 300; ++i) {
            exec(db, "INSERT INTO accounts(phone, name, balance) VALUES('138" + std::to_string(10000000 + i * 7919) +
                         "', 'name " + std::to_string(random() % 1000) + "', " + std::to_string(random() % 100000) +
                         ")");
        }
        for (int i = 0; i < 1500; ++i) {
            // One in fifty overflows its page.
            const size_t length = i % 50 == 0 ? 6000 : random() % 120;
            exec(db, "INSERT INTO records(owner, at, note) VALUES('138" + std::to_string(10000000 + (i % 300) * 7919) +
                         "', " + std::to_string(1.7e9 + i * 61.5) + ", '" + std::string(length, 'a' + i % 26) + "')");
        }
        exec(db, "COMMIT;"
                 "CREATE INDEX records_by_owner ON records(owner, at);"
                 "CREATE INDEX accounts_by_name ON accounts(name, balance);"
                 "PRAGMA wal_checkpoint(TRUNCATE)");
        CrashImage image;
        std::set<std::string> indexes;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index'", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            indexes.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        sqlite3_prepare_v2(db, "SELECT name, pageno, pagetype FROM dbstat", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            image.pages.push_back({ static_cast<uint32_t>(sqlite3_column_int64(statement, 1)),
                                    indexes.count(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) > 0,
                                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)) });
        }
        sqlite3_finalize(statement);

        exec(db, "UPDATE tail SET value = 'after!' WHERE id = 1");
        image.file = fwtest::readFile(path);
        image.wal = fwtest::readFile(path + "-wal");
        image.shm = fwtest::readFile(path + "-shm");
        sqlite3_close(db);

        // The pages the -wal holds: each frame's header begins with its page's number.
        const uint32_t pageSize = bigEndian(image.wal, 8);
        std::set<uint32_t> inWal;
        for (size_t frame = 32; frame + 24 + pageSize <= image.wal.size(); frame += 24 + pageSize) {
            inWal.insert(bigEndian(image.wal, frame));
        }
        EXPECT_FALSE(inWal.empty());
        EXPECT_EQ(inWal.count(1), 0u) << "the header is the file's";
        std::erase_if(image.pages, [&](const Page& page) { return inWal.count(page.number) > 0; });
        return image;
    }
};

// The check refuses the database at `path` in one line that names it (and says `why`, when
// given), and leaves every file of its folder as it was, none made.
void expectRefusedAsItLies(const fwtest::TempDir& dir, const std::string& path, const std::string& why = "") {
    const auto files = fwtest::filesIn(dir.path());
    auto refused = tools::checkDatabase(path);
    EXPECT_TRUE(refused) << "not refused";
    if (refused) {
        EXPECT_NE(refused->localizedDescription.find(path), std::string::npos) << refused->localizedDescription;
        EXPECT_NE(refused->localizedDescription.find(why), std::string::npos) << refused->localizedDescription;
        EXPECT_EQ(refused->localizedDescription.find('\n'), std::string::npos) << refused->localizedDescription;
    }
    EXPECT_TRUE(fwtest::filesIn(dir.path()) == files) << "the files changed";
}

// The check passes the database at `path`, and leaves every file of its folder as it was,
// none made.
void expectPassedAsItLies(const fwtest::TempDir& dir, const std::string& path) {
    const auto files = fwtest::filesIn(dir.path());
    auto refused = tools::checkDatabase(path);
    EXPECT_FALSE(refused) << refused->localizedDescription;
    EXPECT_TRUE(fwtest::filesIn(dir.path()) == files) << "the check changed the files";
}

// The system's temporary folder (TMPDIR), where the check makes its copies, is another for
// the scope.
class TemporaryFolderScope {
public:
    explicit TemporaryFolderScope(const std::string& path) {
        if (const char* temporary = std::getenv("TMPDIR")) {
            m_saved = temporary;
        }
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolderScope() { m_saved ? ::setenv("TMPDIR", m_saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
    TemporaryFolderScope(const TemporaryFolderScope&) = delete;
    TemporaryFolderScope& operator=(const TemporaryFolderScope&) = delete;

private:
    std::optional<std::string> m_saved;
};

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A whole database, with what a crash left in its -wal, passes, and that last transaction
// is read by the connection opened after it: it is taken up, not refused or dropped. The
// check itself changes none of the files and makes none.
TEST(DatabaseCheckTest, AWholeDatabaseAndTheWalACrashLeftPass) {
    fwtest::TempDir dir;
    const std::string path = dir.file("server.db");
    CrashImage::get().writeAt(path);
    expectPassedAsItLies(dir, path);
    sqlite3* db = openAsAServer(path);
    EXPECT_EQ(textOf(db, "SELECT value FROM tail WHERE id = 1"), "after!");
    EXPECT_EQ(textOf(db, "SELECT COUNT(*) FROM records"), "1500");
    sqlite3_close(db);
}

// Damage that only the -wal's last transaction made (two tables given one root page, which
// the file alone does not have) is found: the check reads through the -wal.
TEST(DatabaseCheckTest, DamageTheWalHoldsIsRefused) {
    fwtest::TempDir dir;
    const std::string made = dir.file("made.db");
    CrashImage::get().writeAt(made);
    sqlite3* db = openAsAServer(made);
    exec(db, "PRAGMA writable_schema = ON;"
             "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'accounts')"
             " WHERE name = 'records'");
    const std::string path = dir.file("server.db");
    for (const char* suffix : { "", "-wal", "-shm" }) { // as a kill -9 leaves them
        fwtest::writeFile(path + suffix, fwtest::readFile(made + suffix));
    }
    sqlite3_close(db);
    std::filesystem::remove(made);
    EXPECT_EQ(fwtest::readFile(path), CrashImage::get().file) << "the damage is the -wal's alone";

    expectRefusedAsItLies(dir, path);
}

// A crash in the middle of a transaction of a database in rollback mode leaves a hot
// -journal with the pages as they were before it, beside a file that holds some of the
// transaction's pages and may hold one torn. The check reads the copy through that journal,
// as the server's connection then reads the files: the torn page is rolled back and the
// database passes, and the server reads the rows as they were before the transaction.
TEST(DatabaseCheckTest, AHotJournalIsRolledBackInTheCheck) {
    fwtest::TempDir dir;
    const std::string made = dir.file("made.db");
    sqlite3* db = openAsAServer(made);
    // A cache too small for the transaction: SQLite writes some of its pages into the file
    // before it ends, once their old bytes are in the journal.
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000)"
             " INSERT INTO t SELECT x, printf('value %08d', x) FROM n;"
             "PRAGMA cache_size = 10; BEGIN; UPDATE t SET v = upper(v)");
    const std::string file = fwtest::readFile(made);
    const std::string journal = fwtest::readFile(made + "-journal");
    exec(db, "ROLLBACK");
    sqlite3_close(db);
    // The header's count of records, and the page of the first, which follows the header's
    // sector.
    ASSERT_GT(bigEndian(journal, 8), 0u) << "the journal holds no record the file depends on";
    const uint32_t torn = bigEndian(journal, bigEndian(journal, 20));

    fwtest::TempDir alone;
    for (const fwtest::TempDir* folder : { &dir, &alone }) {
        fwtest::writeFile(folder->file("server.db"), file);
        fwtest::zeroDatabasePage(folder->file("server.db"), torn);
    }
    expectRefusedAsItLies(alone, alone.file("server.db")); // the torn page without its journal

    const std::string path = dir.file("server.db");
    fwtest::writeFile(path + "-journal", journal);
    std::filesystem::remove(made);
    expectPassedAsItLies(dir, path);
    sqlite3* server = openAsAServer(path);
    EXPECT_EQ(textOf(server, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(textOf(server, "SELECT COUNT(*) FROM t WHERE v GLOB 'value 0*'"), "3000");
    sqlite3_close(server);
}

// Where no copy can be made (no temporary folder), the database is refused, not taken
// unchecked, and left as it is.
TEST(DatabaseCheckTest, ADatabaseThatCannotBeCopiedIsRefused) {
    fwtest::TempDir dir;
    const std::string path = dir.file("server.db");
    CrashImage::get().writeAt(path);
    const auto files = fwtest::filesIn(dir.path());
    std::optional<fnd::Error> refused;
    {
        TemporaryFolderScope missing(dir.file("missing"));
        refused = tools::checkDatabase(path);
    }
    ASSERT_TRUE(refused) << "taken unchecked";
    EXPECT_NE(refused->localizedDescription.find("cannot check " + path + ": "), std::string::npos)
        << refused->localizedDescription;
    EXPECT_TRUE(fwtest::filesIn(dir.path()) == files) << "the files changed";
}

// A database that is missing or holds less than a page, beside a -wal or a -journal of any
// length, is refused as it lies, for that, before SQLite reads it: SQLite would take it for
// a new one and remove them as it first read it (a file of 0 bytes or 1 byte), or it is no
// state a crash leaves (a few bytes, a page less one). A whole page goes on to the check.
// Without either, a missing or empty database is a new one. Before, the file of 0 bytes
// passed and the one of 1 byte was refused, each after SQLite had removed the -wal.
TEST(DatabaseCheckTest, AFileShorterThanAPageBesideAWalOrJournalIsRefused) {
    const CrashImage& image = CrashImage::get();
    const size_t page = static_cast<uint8_t>(image.file[16]) << 8 | static_cast<uint8_t>(image.file[17]);
    const std::pair<const char*, std::string> besides[] = {
        { "-wal", image.wal }, { "-wal", "" }, { "-journal", std::string(512, '\x5a') }, { "-journal", "" }
    };
    const std::optional<size_t> lengths[] = { std::nullopt, 0, 1, 20, 100, page - 1, page }; // none: missing
    for (const std::optional<size_t>& length : lengths) {
        for (const auto& [suffix, bytes] : besides) {
            SCOPED_TRACE(testing::Message() << (length ? std::to_string(*length) + " bytes" : "missing") << " beside "
                                            << bytes.size() << " bytes of " << suffix);
            fwtest::TempDir dir;
            const std::string path = dir.file("server.db");
            if (length) {
                fwtest::writeFile(path, image.file.substr(0, *length));
            }
            fwtest::writeFile(path + suffix, bytes);
            fwtest::writeFile(path + "-shm", image.shm);
            const std::string companion = std::string(" beside a ") + suffix;
            if (!length) {
                expectRefusedAsItLies(dir, path, "is missing" + companion);
            } else if (*length < page) {
                expectRefusedAsItLies(dir, path, "less than a page," + companion);
            } else {
                auto refused = tools::checkDatabase(path);
                EXPECT_TRUE(!refused || refused->localizedDescription.find("less than a page") == std::string::npos)
                    << refused->localizedDescription;
            }
        }
    }
    for (const bool empty : { false, true }) {
        fwtest::TempDir dir;
        const std::string path = dir.file("new.db");
        if (empty) {
            fwtest::writeFile(path, "");
        }
        auto refused = tools::checkDatabase(path);
        EXPECT_FALSE(refused) << refused->localizedDescription;
        EXPECT_EQ(fwtest::filesIn(dir.path()).size(), empty ? 1u : 0u) << "a file made";
    }
}

// Over many seeds, damage of each kind a disk does to a database whose -wal still holds its
// last transaction: a page of a table or an index zeroed, a bit of an index's records
// flipped, a field of the header that SQLite reads changed, the file cut short. The rule:
// the check refuses it in one line naming the file, and none of the file, its -wal and its
// -shm has changed a byte (nothing was checkpointed into a damaged file, the -shm a crash
// left was not made anew).
TEST(DatabaseCheckTest, EveryKindOfDamageIsRefusedAndLeftAsItIs) {
    const CrashImage& image = CrashImage::get();
    std::vector<uint32_t> pages, indexLeaves;
    // Pages of the b-trees of tables and indexes. Not overflow pages: the last of a record's
    // chain holds nothing SQLite can check but the record's bytes.
    for (const auto& page : image.pages) {
        if (page.type != "overflow") {
            pages.push_back(page.number);
        }
        if (page.index && page.type == "leaf") {
            indexLeaves.push_back(page.number);
        }
    }
    ASSERT_FALSE(indexLeaves.empty());
    // The fields of the header SQLite reads (its magic text, the page size, the reserved
    // bytes, the payload fractions, the page count, the free list, the vacuum settings);
    // the others (the change counter, the schema cookie, the user version, ...) it does not
    // depend on.
    std::vector<size_t> headerBytes;
    for (auto [from, to] : { std::pair { 0, 17 }, { 20, 23 }, { 28, 39 }, { 52, 55 }, { 64, 67 } }) {
        for (int offset = from; offset <= to; ++offset) {
            headerBytes.push_back(static_cast<size_t>(offset));
        }
    }
    enum class Kind { ZeroedPage, FlippedIndexBit, Header, WriteVersion, Cut };
    const char* names[] = { "a zeroed page", "a bit flipped in an index", "a header field", "the write version",
                            "a cut" };
    const int kSeeds = 300;
    std::map<Kind, int> tried;
    for (int seed = 0; seed < kSeeds; ++seed) {
        fwtest::movedOn();
        std::mt19937_64 random(static_cast<uint64_t>(seed));
        const auto kind = static_cast<Kind>(random() % 5);
        ++tried[kind];
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << names[static_cast<int>(kind)]);
        fwtest::TempDir dir;
        const std::string path = dir.file("server.db");
        image.writeAt(path);
        switch (kind) {
        case Kind::ZeroedPage:
            fwtest::zeroDatabasePage(path, pages[random() % pages.size()]);
            break;
        case Kind::FlippedIndexBit:
            fwtest::flipBitInCells(path, indexLeaves[random() % indexLeaves.size()], random);
            break;
        case Kind::Header: {
            const size_t offset = headerBytes[random() % headerBytes.size()];
            fwtest::setDatabaseByte(path, offset, static_cast<uint8_t>(image.file[offset] ^ (1 << random() % 8)));
            break;
        }
        case Kind::WriteVersion: // beyond what this SQLite writes: it would only read the file
            fwtest::setDatabaseByte(path, 18, static_cast<uint8_t>(3 + random() % 253));
            break;
        case Kind::Cut:
            std::filesystem::resize_file(path, 1 + random() % (image.file.size() - 1));
            break;
        }
        expectRefusedAsItLies(dir, path);
    }
    for (int kind = 0; kind < 5; ++kind) {
        EXPECT_GT(tried[static_cast<Kind>(kind)], kSeeds / 10) << names[kind];
    }
}

// What a check killed (kill -9) in the middle of its copy left in the temporary folder goes
// at the next check, and only that: the folder of a check under way in another process, a
// folder with no lock (no check's, or one a check has just made), and a link to an ended
// check's folder, with what it leads to, stay. The check under way then goes on and passes.
TEST(DatabaseCheckTest, WhatAKilledCheckLeftGoesAtTheNextAndNothingElse) {
    fwtest::TempDir temporary, data, elsewhere;
    const std::string path = data.file("server.db");
    CrashImage::get().writeAt(path);
    const std::string inTemporary = "TMPDIR=" + temporary.path().string();
    {
        fwtest::ChildProgram killed(kHeldCheck, { path }, { inTemporary });
        ASSERT_EQ(killed.readLine(), "copying");
        EXPECT_EQ(killed.signalAndWait(SIGKILL), -1);
    }
    const std::set<std::string> left = namesIn(temporary.path());
    ASSERT_EQ(left.size(), 1u) << "the killed check left no folder";
    const std::filesystem::path leftover = temporary.path() / *left.begin();
    const std::set<std::string> checkFiles { "copy.db", "lock" };
    EXPECT_EQ(namesIn(leftover), checkFiles);
    EXPECT_LT(std::filesystem::file_size(leftover / "copy.db"), CrashImage::get().file.size()) << "not mid-copy";

    std::filesystem::copy(leftover, elsewhere.path() / "ended", std::filesystem::copy_options::recursive);
    std::filesystem::create_directory_symlink(elsewhere.path() / "ended", temporary.path() / "fw-database-check-link");
    std::filesystem::create_directory(temporary.path() / "fw-database-check-unlocked");
    fwtest::writeFile((temporary.path() / "fw-database-check-unlocked" / "copy.db").string(), CrashImage::get().file);
    fwtest::ChildProgram live(kHeldCheck, { path }, { inTemporary });
    ASSERT_EQ(live.readLine(), "copying");
    std::set<std::string> stay = namesIn(temporary.path());
    stay.erase(*left.begin());
    ASSERT_EQ(stay.size(), 3u);
    {
        TemporaryFolderScope scope(temporary.path().string());
        auto refused = tools::checkDatabase(path);
        EXPECT_FALSE(refused) << refused->localizedDescription;
    }
    EXPECT_EQ(namesIn(temporary.path()), stay);
    EXPECT_EQ(namesIn(elsewhere.path() / "ended"), checkFiles);
    EXPECT_EQ(namesIn(temporary.path() / "fw-database-check-unlocked"), std::set<std::string> { "copy.db" });

    ::kill(live.helper().pid, SIGUSR1);
    EXPECT_EQ(live.readLine(), "passed");
    EXPECT_EQ(live.wait(), 0);
    EXPECT_EQ(namesIn(temporary.path()),
              (std::set<std::string> { "fw-database-check-link", "fw-database-check-unlocked" }));
}

// What a folder holds, all the way down, never through a link: each path with its kind and
// bytes (a link: where it leads).
void addContents(const std::filesystem::path& folder, const std::string& prefix,
                 std::map<std::string, std::string>& contents) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::file_status status = std::filesystem::symlink_status(entry.path());
        const std::string name = prefix + entry.path().filename().string();
        if (std::filesystem::is_symlink(status)) {
            contents[name] = "a link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (std::filesystem::is_regular_file(status)) {
            contents[name] = "a file of \"" + fwtest::readFile(entry.path().string()) + "\"";
        } else if (std::filesystem::is_directory(status)) {
            contents[name] = "a folder";
            addContents(entry.path(), name + "/", contents);
        } else if (std::filesystem::is_fifo(status)) {
            contents[name] = "a FIFO";
        } else {
            contents[name] = "of kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
}

std::map<std::string, std::string> contentsOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder))) {
        return { { ".", "gone" } };
    }
    addContents(folder, "", contents);
    return contents;
}

// A start removes a folder of the check's name only when it holds nothing but what a check
// makes. With the lock (nobody holding it), each combination of the copy and its -wal,
// -journal and -shm that a killed check can leave goes; beside each, anything else a folder
// may hold (a file of another name, the lock under the name it is made with beside it, and a
// folder, a link or a FIFO, also under a name a check gives a file) leaves the folder whole,
// with everything in it.
TEST(DatabaseCheckTest, AFolderHoldingAnythingButWhatACheckMakesIsLeftWhole) {
    fwtest::TempDir temporary, data, elsewhere;
    const std::string path = data.file("server.db");
    CrashImage::get().writeAt(path);
    const std::string outside = elsewhere.file("theirs");
    fwtest::writeFile(outside, "theirs");
    const std::vector<std::string> copies { "copy.db", "copy.db-wal", "copy.db-journal", "copy.db-shm" };
    struct Other {
        std::string name;
        std::function<void(const std::string& at)> make;
    };
    std::vector<Other> others;
    for (const char* name : { "notes", "lock.new", "copy.db-wal.old" }) {
        others.push_back({ name, [](const std::string& at) { fwtest::writeFile(at, "theirs"); } });
    }
    for (const char* name : { "theirs", "copy.db-wal" }) {
        for (const fwtest::NotAFile kind : fwtest::kNotAFile) {
            others.push_back({ name, [kind](const std::string& at) { fwtest::makeNotAFile(at, kind); } });
        }
        others.push_back({ name, [&](const std::string& at) { std::filesystem::create_symlink(outside, at); } });
        others.push_back({ name, [](const std::string& at) {
                              std::filesystem::create_directory(at);
                              fwtest::writeFile(at + "/inside", "theirs");
                          } });
    }
    std::vector<std::string> ended;
    std::map<std::string, std::map<std::string, std::string>> kept;
    for (unsigned mask = 0; mask < 1u << copies.size(); ++mask) {
        for (size_t other = 0; other <= others.size(); ++other) {
            const bool alone = other == others.size();
            bool taken = false; // its name is a copy's that is there
            for (size_t i = 0; i < copies.size(); ++i) {
                taken = taken || (!alone && mask & 1u << i && copies[i] == others[other].name);
            }
            if (taken) {
                continue;
            }
            const std::string name = "fw-database-check-" + std::to_string(mask) + "-" + std::to_string(other);
            const std::filesystem::path folder = temporary.path() / name;
            std::filesystem::create_directory(folder);
            fwtest::writeFile((folder / "lock").string(), "");
            for (size_t i = 0; i < copies.size(); ++i) {
                if (mask & 1u << i) {
                    fwtest::writeFile((folder / copies[i]).string(), "a copy's " + copies[i]);
                }
            }
            if (alone) {
                ended.push_back(name);
            } else {
                others[other].make((folder / others[other].name).string());
                kept[name] = contentsOf(folder);
            }
        }
    }
    {
        TemporaryFolderScope scope(temporary.path().string());
        auto refused = tools::checkDatabase(path);
        EXPECT_FALSE(refused) << refused->localizedDescription;
    }
    for (const std::string& name : ended) {
        EXPECT_FALSE(std::filesystem::exists(temporary.path() / name)) << name << " is left";
    }
    for (const auto& [name, contents] : kept) {
        EXPECT_EQ(contentsOf(temporary.path() / name), contents) << name;
    }
    EXPECT_EQ(fwtest::readFile(outside), "theirs");
}

// A folder of the check's name that another user owns is left alone, though it holds nothing
// but what a check makes and nobody holds its lock.
TEST(DatabaseCheckTest, AFolderOfAnotherUserIsLeftAlone) {
    constexpr uid_t kAnother = 65534;
    fwtest::TempDir temporary, data;
    const std::string path = data.file("server.db");
    CrashImage::get().writeAt(path);
    const std::filesystem::path folder = temporary.path() / "fw-database-check-theirs";
    std::filesystem::create_directory(folder);
    fwtest::writeFile((folder / "lock").string(), "");
    fwtest::writeFile((folder / "copy.db").string(), "part of a copy");
    if (::geteuid() == kAnother) {
        GTEST_SKIP() << "it runs as the user it would give a folder to (uid " << kAnother << ")";
    }
    if (::chown(folder.c_str(), kAnother, kAnother) != 0) {
        GTEST_SKIP() << "no folder of another user can be made here (that takes root, or CAP_CHOWN): "
                     << std::strerror(errno);
    }
    const auto contents = contentsOf(folder);
    {
        TemporaryFolderScope scope(temporary.path().string());
        auto refused = tools::checkDatabase(path);
        EXPECT_FALSE(refused) << refused->localizedDescription;
    }
    EXPECT_EQ(contentsOf(folder), contents);
}

// An ended check's folder as a killed one leaves it: its lock, which nobody holds, and part
// of a copy. It is made under another name and takes the check's name whole, as a check's
// folder would have been found: a check would take a half-made one for an ended one.
void leaveEndedCheck(const std::filesystem::path& temporary) {
    std::string folder = (temporary / "ended-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    fwtest::writeFile(folder + "/lock", "");
    fwtest::writeFile(folder + "/copy.db", CrashImage::get().file.substr(0, 4096));
    const std::filesystem::path named = temporary / ("fw-database-check-" + folder.substr(folder.size() - 6));
    std::filesystem::rename(folder, named);
}

// Checks at the same moment in threads of one process, each removing as it starts what ended
// checks left (one left before each), never take each other's folders: every check passes,
// and once all have ended nothing is left.
TEST(DatabaseCheckTest, ChecksAtTheSameMomentLeaveEachOthersFoldersAlone) {
    fwtest::TempDir temporary, data;
    const std::string path = data.file("server.db");
    CrashImage::get().writeAt(path);
    TemporaryFolderScope scope(temporary.path().string());
    const int kThreads = 8, kChecks = 24;
    std::mutex mutex;
    std::vector<std::string> refusals;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kChecks; ++i) {
                leaveEndedCheck(temporary.path());
                if (auto refused = tools::checkDatabase(path)) {
                    std::lock_guard lock(mutex);
                    refusals.push_back(refused->localizedDescription);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first: " << refusals.front();
    for (const std::string& left : namesIn(temporary.path())) {
        ADD_FAILURE() << left << " is left, holding " << testing::PrintToString(namesIn(temporary.path() / left));
    }
}

} // namespace
