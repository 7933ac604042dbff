// What the check of a server's database costs as it starts (tools/common/DatabaseCheck.h).
// The servers copy the files and run SQLite's integrity check on the copy; its peer here is
// SQLite's quick check of the files themselves, which reads every page as well but never
// looks an index's entries up in their table, and so passes a bit flipped in an index.
// Beside them, the application server's whole start on the same store (check, open, schema,
// the known clients, the port), and the collector's.
//
// The stores: the application server's demo, and the demo with 10,000 and with 1,000,000
// more records of each kind for one account (`--records PHONE:N`, whose largest N makes the
// largest store its README expects); the collector's with 10,000 and 1,000,000 events. Each
// is made once, before its first run, and is in the system's file cache when it is read: a
// start from a cold disk adds the reading of the file. The counter "MB" is the file's size.
//
//   fw_database_check_bench --benchmark_repetitions=3

#include "tools/appserver/AppServer.h"
#include "tools/collector/Collector.h"
#include "bench/BenchRatio.h"
#include "tools/common/DatabaseCheck.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder of the stores, removed when the program ends.
const fs::path& folder() {
    static const fs::path path = [] {
        fs::path made = fs::temp_directory_path() / ("database-check-bench-" + std::to_string(getpid()));
        fs::create_directories(made);
        std::atexit([] { fs::remove_all(folder()); });
        return made;
    }();
    return path;
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), message ? message : "");
        std::abort();
    }
}

// The application server's store with the demo and `records` more records, made by the
// server itself.
std::string appServerStore(int64_t records) {
    static std::map<int64_t, std::string> made;
    auto& path = made[records];
    if (path.empty()) {
        path = (folder() / ("appserver-" + std::to_string(records) + ".db")).string();
        appsrv::AppServerConfig config;
        config.databasePath = path;
        config.seedDemo = true;
        config.passwordIterations = 1000;
        config.extraRecordsPhone = "13800138000";
        config.extraRecordCount = records;
        appsrv::AppServer server(config);
        if (!server.start(0)) {
            std::abort();
        }
    }
    return path;
}

// The collector's database with `events` events, 100 to an envelope, in its own schema.
std::string collectorStore(int64_t events) {
    static std::map<int64_t, std::string> made;
    auto& path = made[events];
    if (path.empty()) {
        path = (folder() / ("collector-" + std::to_string(events) + ".db")).string();
        collector::CollectorConfig config;
        config.databasePath = path;
        if (!collector::Collector(config).summary()) { // makes the schema
            std::abort();
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        exec(db, "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                     std::to_string(events / 100) +
                     ") INSERT INTO envelopes(id, app_key, serial, codex, received, guid)"
                     " SELECT i + 1, 'app-key', i, 1, 1.7e9 + i, lower(hex(randomblob(32))) FROM n;"
                     "INSERT INTO sessions SELECT id, 's' || id, 1000, 2000, 1000 FROM envelopes;"
                     "INSERT INTO pages SELECT id, 's' || id, 'page', 1000 FROM envelopes;"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                     std::to_string(events) +
                     ") INSERT INTO events SELECT i / 100 + 1, 's' || (i / 100 + 1), 'tap' || (i % 40),"
                     " '{\"tap\":\"label\"}', 0, 1, 1700000000000 + i FROM n;"
                     "COMMIT;");
        sqlite3_close(db);
    }
    return path;
}

std::string storeOf(const benchmark::State& state) {
    return state.range(0) == 0 ? appServerStore(state.range(1)) : collectorStore(state.range(1));
}

void sizeCounter(benchmark::State& state, const std::string& path) {
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / (1024 * 1024);
}

// The check as the servers run it: the copy of the files and SQLite's integrity check of it.
void BM_IntegrityCheck(benchmark::State& state) {
    const std::string path = storeOf(state);
    for (auto _ : state) {
        if (tools::checkDatabase(path)) {
            state.SkipWithError("refused");
        }
    }
    sizeCounter(state, path);
}

void BM_QuickCheck(benchmark::State& state) {
    const std::string path = storeOf(state);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        exec(db, "PRAGMA quick_check");
        sqlite3_close(db);
    }
    sizeCounter(state, path);
}

// The server's start and stop on the store, the check included.
void BM_ServerStart(benchmark::State& state) {
    const std::string path = storeOf(state);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            appsrv::AppServerConfig config;
            config.databasePath = path;
            appsrv::AppServer server(config);
            if (!server.start(0)) {
                state.SkipWithError("not started");
            }
        } else {
            collector::CollectorConfig config;
            config.databasePath = path;
            collector::Collector server(config);
            if (!server.start(0)) {
                state.SkipWithError("not started");
            }
        }
    }
    sizeCounter(state, path);
}

// {0: the application server's store, 1: the collector's} x {records or events}.
const std::pair<int64_t, int64_t> kStores[] = { { 0, 0 }, { 0, 10000 }, { 0, 1000000 }, { 1, 10000 }, { 1, 1000000 } };

void stores(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({ "collector", "rows" });
    for (const auto& [collector, rows] : kStores) {
        bench->Args({ collector, rows });
    }
    bench->Unit(benchmark::kMillisecond)->MinTime(1);
}

BENCHMARK(BM_IntegrityCheck)->Apply(stores);
BENCHMARK(BM_QuickCheck)->Apply(stores);
BENCHMARK(BM_ServerStart)->Apply(stores);

} // namespace

// The integrity check against the quick check on each store.
int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [collector, rows] : kStores) {
        const std::string store =
            "/collector:" + std::to_string(collector) + "/rows:" + std::to_string(rows) + "/min_time:1.000";
        pairs.emplace_back("BM_IntegrityCheck" + store, "BM_QuickCheck" + store);
    }
    return benchratio::runWithRatios(argc, argv, pairs);
}
