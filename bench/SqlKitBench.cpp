// The SQLite wrapper against the SQLite C API it wraps: 100,000 inserts in one
// transaction and a full select of them, each both ways on a file of its own, and
// repeated queries with the statement cache against without it. Prints the ratios.

#include "bench/BenchRatio.h"
#include "sqlkit/SqlDatabase.h"
#include "sqlkit/SqlResultSet.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times matching pairs of loops over a SQLite file: the noinline functions hold the measured work,
// and the BM_ functions around them open and set up the databases. The insert pair gets a new file
// in each iteration, while the selects and the repeated queries read one shared file that
// filledFile makes on first use. Both sides take their strings from names(), so they store the
// same rows. main passes pairs of benchmark names to the ratio runner and then removes the
// directory of the run.
constexpr int kRows = 100000;

const char* kCreate = "create table item(id integer primary key, name text, price real)";
const char* kInsert = "insert into item(id, name, price) values (?, ?, ?)";
const char* kSelect = "select id, name, price from item";

// Built on the first call and kept unchanged to the end of the process; fillRaw depends on that
// when it binds these strings without a copy.
const std::vector<std::string>& names() {
    static const std::vector<std::string> values = [] {
        std::vector<std::string> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            out.push_back("package-" + std::to_string(i));
        }
        return out;
    }();
    return values;
}

// The process id in the directory name keeps two runs at the same time apart. The directory is
// made on demand, so callers need no set-up of their own.
std::string benchPath(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / ("fw-sqlkit-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A fresh file with the table, on the same settings for both sides.
std::string freshFile(const char* name) {
    std::string path = benchPath(name);
    // The insert benchmarks use the same name in each iteration; were the old file kept, its ids 0
    // to 99999 would clash with the new rows.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// The measured loops stay out of line, so that an instruction count under callgrind
// (--toggle-collect) can take each of them alone.
[[gnu::noinline]] void fillRaw(sqlite3* db) {
    // Without a transaction around the loop SQLite would commit after each insert, and the cost of
    // the commits would hide that of the calls.
    sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
    const auto& text = names();
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int64(statement, 1, i);
        const std::string& name = text[static_cast<size_t>(i)];
        // SQLITE_STATIC makes SQLite read the string in place, which holds because names()
        // outlives the statement. The length is passed, so SQLite need not look for a terminator.
        sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_double(statement, 3, i * 0.5);
        sqlite3_step(statement);
        // A statement that has been stepped must be reset before it takes new values; the reset
        // keeps the old bindings, which the next pass overwrites.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
}

[[gnu::noinline]] void fillWrapper(SqlDatabase& db) {
    db.beginTransaction();
    const auto& text = names();
    for (int i = 0; i < kRows; ++i) {
        db.executeUpdate(kInsert, i, text[static_cast<size_t>(i)], i * 0.5);
    }
    db.commit();
}

void BM_InsertRaw(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = freshFile("insert-raw.db");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // This setting belongs to the connection and not to the file, so freshFile cannot make it
        // in advance. It keeps waiting for the disk out of the figure.
        sqlite3_exec(db, "pragma synchronous=off", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        fillRaw(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertWrapper(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = freshFile("insert-wrapper.db");
        auto db = SqlDatabase::databaseWithPath(path);
        db->open();
        // fillRaw prepares its insert once for all rows; the cache is on here so that the wrapper,
        // given the same text for each row, is compared on like terms.
        db->setShouldCacheStatements(true);
        db->executeUpdate("pragma synchronous=off");
        state.ResumeTiming();
        fillWrapper(*db);
        state.PauseTiming();
        db->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Filled through the C API whichever benchmark asks first, so both sides read the same data.
// Callers ask for it before their timed loop, which keeps the fill out of the figures.
const std::string& filledFile() {
    static const std::string path = [] {
        std::string p = freshFile("select.db");
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        fillRaw(db);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

[[gnu::noinline]] void selectRaw(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sum += sqlite3_column_int64(statement, 0);
        // The text is fetched before its byte count, and copied at once because SQLite's pointer
        // holds only until the next step. The copy also matches the string that the wrapper's loop
        // takes.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        std::string name(text, static_cast<size_t>(sqlite3_column_bytes(statement, 1)));
        benchmark::DoNotOptimize(name);
        // The cast drops the fraction: row 3, priced 1.5, adds 3 and then 1. The sum just gives
        // the column reads a use, so that they are not optimised away.
        sum += static_cast<std::int64_t>(sqlite3_column_double(statement, 2));
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
}

[[gnu::noinline]] void selectWrapper(SqlDatabase& db) {
    auto rs = db.executeQuery(kSelect);
    std::int64_t sum = 0;
    while (rs->next()) {
        sum += rs->longLongIntForColumnIndex(0);
        auto name = rs->stringForColumnIndex(1);
        benchmark::DoNotOptimize(name);
        sum += static_cast<std::int64_t>(rs->doubleForColumnIndex(2));
    }
    benchmark::DoNotOptimize(sum);
}

void BM_SelectRaw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(filledFile().c_str(), &db);
    for (auto _ : state) {
        selectRaw(db);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SelectWrapper(benchmark::State& state) {
    auto db = SqlDatabase::databaseWithPath(filledFile());
    db->open();
    for (auto _ : state) {
        selectWrapper(*db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The one body of both cache benchmarks, so that they differ in nothing but the flag. Each pass
// takes in the whole life of a query: bind, one row, one string, close.
void repeatedQueries(benchmark::State& state, bool cached) {
    auto db = SqlDatabase::databaseWithPath(filledFile());
    db->open();
    db->setShouldCacheStatements(cached);
    std::int64_t id = 0;
    for (auto _ : state) {
        auto rs = db->executeQuery("select name, price from item where id = ?", id);
        rs->next();
        benchmark::DoNotOptimize(rs->stringForColumnIndex(0));
        rs->close();
        // Jumps about the table instead of reading neighbouring rows: 0, 7919, 15838, and after
        // 95028 comes 2947. As 7919 shares no factor with 100,000, each id comes up once before
        // one repeats, and each has a row.
        id = (id + 7919) % kRows;
    }
}

void BM_QueryCached(benchmark::State& state) {
    repeatedQueries(state, true);
}

void BM_QueryUncached(benchmark::State& state) {
    repeatedQueries(state, false);
}

BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryUncached)->Unit(benchmark::kMicrosecond);

} // namespace

// Aim: the wrapper within 1.05 of the C API; the cache's gain is uncached / cached.
int main(int argc, char** argv) {
    names(); // made once here, so that neither side's first run pays for them
    // Each pair is the numerator and then the denominator, and the names must match the registered
    // functions.
    int status = benchratio::runWithRatios(argc, argv,
                                           { { "BM_InsertWrapper", "BM_InsertRaw" },
                                             { "BM_SelectWrapper", "BM_SelectRaw" },
                                             { "BM_QueryUncached", "BM_QueryCached" } });
    // With an error code the removal does not throw, so a failed clean-up leaves the status of the
    // run as it was.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(benchPath("x")).parent_path(), ec);
    return status;
}
