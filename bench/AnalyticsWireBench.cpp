// Serialising and parsing populated analytics log entries with the tagged binary protocol,
// against the same content as a JSON tree written to and read from CBOR by nlohmann::json.
// Besides entries/s and bytes/s it reports how many bytes reading allocates per input byte
// (the received bytes are moved into the buffer, not copied); it must stay at or below 2.

#include "analytics/wire/AtSchema.h"
#include "bench/BenchRatio.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Switches the counting in the replaced operator new on and off. That operator already runs while
// other static objects are being set up, before main; both atomics are initialised with constants,
// so they are valid by then.
std::atomic<bool> g_counting { false };
// Sum of the sizes asked for while g_counting is on. Frees are not subtracted, so it tells how
// much was requested in all, not how much was held at one time.
std::atomic<std::size_t> g_allocated { 0 };

// Entries in one pass of each benchmark loop. report() multiplies by it, so every benchmark has to
// go through the whole set in each iteration.
constexpr int kEntries = 10000;

std::string text(const char* prefix, int i) {
    return std::string(prefix) + std::to_string(i);
}

// The numbers are derived from i and j so that events differ: event(3, 1) is named
// "click_event_1", carries the label "button_1" and the number 1201, and ends with the timestamp
// 1460000003001. Entries lie 1000 apart, so the small j never runs into the next entry's range.
AtEvent event(int i, int j) {
    AtPropertyValue label;
    label.setString_value(text("button_", j));
    return AtEvent::initWithName(text("click_event_", j), std::map<std::string, AtPropertyValue> { { "label", label } },
                                 1200 + j, 1, 1460000000000 + i * 1000 + j);
}

// Fills every part that toJson() later reads without checking; a part left out here would make it
// dereference something empty. Only some values follow i: entry 53, for example, has 3 successful
// requests (53 % 50) and 2 failed ones (53 % 3).
AtUALogEntry makeEntry(int i) {
    AtUALogEntry entry;
    AtClientStats stats;
    stats.setSuccessful_requests(i % 50);
    stats.setFailed_requests(i % 3);
    stats.setLast_request_spent_ms(180);
    entry.setClient_stats(stats);
    AtAppInfo app;
    app.setKey("5673b2e5e0f55a1b5c000e32");
    app.setVersion("2.3.1");
    app.setPackage_name("com.lanqian.flowwallet");
    app.setSdk_type(1);
    app.setSdk_version("3.6.7");
    app.setChannel("App Store");
    entry.setApp_info(app);
    AtDeviceInfo device;
    device.setDevice_id("8f14e45fceea167a5a36dedd4bea2543aabbccdd");
    device.setMac_address("02:00:00:00:00:00");
    device.setModel("iPhone7,2");
    device.setOs("iOS");
    device.setOs_version("9.3.2");
    device.setResolution(AtResolution::initWithHeight(1334, 750));
    device.setIs_jailbroken(false);
    entry.setDevice_info(device);
    AtMiscInfo misc;
    misc.setTime_zone(8);
    misc.setLanguage("zh-Hans");
    misc.setCountry("CN");
    misc.setCarrier("中国移动");
    misc.setDisplay_name("岚钱包");
    misc.setAccess_type(2);
    entry.setMisc_info(misc);

    // The prefix has 31 characters, so the id has 32 for i below 10 and 35 from 1000 on. Entries
    // therefore differ in size, and totals have to be summed rather than taken from one entry.
    const std::string sessionId = text("A1B2C3D4E5F60718293A4B5C6D7E8F9", i);
    std::vector<AtPage> pages;
    for (int p = 0; p < 4; ++p) {
        pages.push_back(AtPage::initWithPage_name(text("KQHomeViewController", p), 15000 + p));
    }
    AtSession session;
    session.setId(sessionId);
    session.setStart_time(1460000000000 + i);
    session.setEnd_time(1460000060000 + i);
    session.setDuration(60000);
    session.setPages(pages);
    session.setLocations(std::vector<AtLocation> { AtLocation::initWithLat(30.52, 114.31, 1460000000000 + i) });
    // The same session goes in twice, id included, to give the list more than one element.
    // toJson() walks the list, so the peer's tree carries the repetition too.
    entry.setSessions(std::vector<AtSession> { session, session });

    // The message reuses the session's id, and its three events differ by j alone.
    AtInstantMsg message;
    message.setId(sessionId);
    message.setEvents(std::vector<AtEvent> { event(i, 0), event(i, 1), event(i, 2) });
    AtError error;
    error.setTs(1460000000000 + i);
    error.setContext("NSInvalidArgumentException: -[__NSCFNumber length]: unrecognized selector\n"
                     "0 CoreFoundation 0x0000000183e2 __exceptionPreprocess + 124\n"
                     "1 libobjc.A.dylib 0x00000001834c objc_exception_throw + 56\n");
    message.setErrors(std::vector<AtError> { error });
    entry.setInstant_msgs(std::vector<AtInstantMsg> { message });

    std::map<std::string, AtIdSnapshot> snapshots;
    snapshots["mc"] = AtIdSnapshot::initWithIdentity("02:00:00:00:00:00", 1460000000000, 1);
    snapshots["idfv"] = AtIdSnapshot::initWithIdentity("6F9619FF-8B86-D011-B42D-00C04FC964FF", 1460000000000, 1);
    snapshots["oid"] = AtIdSnapshot::initWithIdentity("8f14e45fceea167a5a36dedd4bea2543aabbccdd", 1460000000000, 1);
    AtIdTracking tracking;
    tracking.setSnapshots(snapshots);
    tracking.setChecksum("checksum");
    entry.setId_tracking(tracking);
    entry.setControl_policy(AtControlPolicy::initWithLatent(AtLatent::initWithLatency(0, 90000 + i)));
    return entry;
}

// The same content as a JSON tree, for the peer.
nlohmann::json toJson(const AtUALogEntry& entry) {
    using nlohmann::json;
    // Starts as null and becomes an object with the first key assigned. Each field added to
    // makeEntry() has to be added here as well, otherwise the two formats no longer carry the same
    // content and the comparison loses its meaning.
    json j;
    const auto& stats = *entry.client_stats();
    j["client_stats"] = { { "successful_requests", stats.successful_requests() },
                          { "failed_requests", stats.failed_requests() },
                          { "last_request_spent_ms", stats.last_request_spent_ms() } };
    const auto& app = *entry.app_info();
    j["app_info"] = {
        { "key", *app.key() },          { "version", *app.version() },         { "package_name", *app.package_name() },
        { "sdk_type", app.sdk_type() }, { "sdk_version", *app.sdk_version() }, { "channel", *app.channel() }
    };
    // The resolution below is written as literals, 1334 by 750, and not read from the entry, so it
    // must be kept equal to what makeEntry() sets. The same goes for the id tracking's checksum.
    const auto& device = *entry.device_info();
    j["device_info"] = { { "device_id", *device.device_id() },
                         { "mac_address", *device.mac_address() },
                         { "model", *device.model() },
                         { "os", *device.os() },
                         { "os_version", *device.os_version() },
                         { "resolution", { { "height", 1334 }, { "width", 750 } } },
                         { "is_jailbroken", device.is_jailbroken() } };
    const auto& misc = *entry.misc_info();
    j["misc_info"] = { { "time_zone", misc.time_zone() },        { "language", *misc.language() },
                       { "country", *misc.country() },           { "carrier", *misc.carrier() },
                       { "display_name", *misc.display_name() }, { "access_type", misc.access_type() } };
    for (const auto& session : *entry.sessions()) {
        json s = { { "id", *session.id() },
                   { "start_time", session.start_time() },
                   { "end_time", session.end_time() },
                   { "duration", session.duration() } };
        // Indexing a missing key creates a null, which the first push_back turns into an array. A
        // session without pages would thus have no "pages" key at all, rather than an empty array.
        for (const auto& page : *session.pages()) {
            s["pages"].push_back({ { "page_name", *page.page_name() }, { "duration", page.duration() } });
        }
        for (const auto& location : *session.locations()) {
            s["locations"].push_back({ { "lat", location.lat() }, { "lng", location.lng() }, { "ts", location.ts() } });
        }
        j["sessions"].push_back(s);
    }
    for (const auto& message : *entry.instant_msgs()) {
        json m = { { "id", *message.id() } };
        for (const auto& e : *message.events()) {
            json properties;
            // Only the string form of a property is copied, which suffices because event() sets
            // nothing else; a property of another kind would have no string to dereference.
            for (const auto& [key, value] : *e.properties()) {
                properties[key] = { { "string_value", *value.string_value() } };
            }
            m["events"].push_back({ { "name", *e.name() },
                                    { "properties", properties },
                                    { "duration", e.duration() },
                                    { "acc", e.acc() },
                                    { "ts", e.ts() } });
        }
        for (const auto& error : *message.errors()) {
            m["errors"].push_back({ { "ts", error.ts() }, { "context", *error.context() } });
        }
        j["instant_msgs"].push_back(m);
    }
    for (const auto& [domain, snapshot] : *entry.id_tracking()->snapshots()) {
        j["id_tracking"]["snapshots"][domain] = { { "identity", *snapshot.identity() },
                                                  { "ts", snapshot.ts() },
                                                  { "version", snapshot.version() } };
    }
    j["id_tracking"]["checksum"] = "checksum";
    j["control_policy"]["latent"] = { { "latency", entry.control_policy()->latent()->latency() },
                                      { "interval", entry.control_policy()->latent()->interval() } };
    return j;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The library may run a benchmark function several times to settle on an iteration count; the
// static keeps the entries from being made again each time.
const std::vector<AtUALogEntry>& entries() {
    static const std::vector<AtUALogEntry> all = [] {
        std::vector<AtUALogEntry> made;
        made.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            made.push_back(makeEntry(i));
        }
        return made;
    }();
    return all;
}

// Makes a new buffer and protocol for each entry, so no entry gains from memory an earlier one has
// grown. BM_WireWrite times all of it, including the setup and handing out the bytes.
fnd::Data serialize(const AtUALogEntry& entry) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    entry.write(protocol);
    return buffer->getBuffer();
}

// The input of BM_WireRead and the byte total of BM_WireWrite, both taken from the same entries.
const std::vector<fnd::Data>& wireBytes() {
    static const std::vector<fnd::Data> all = [] {
        std::vector<fnd::Data> out;
        out.reserve(kEntries);
        for (const auto& entry : entries()) {
            out.push_back(serialize(entry));
        }
        return out;
    }();
    return all;
}

const std::vector<nlohmann::json>& jsonEntries() {
    static const std::vector<nlohmann::json> all = [] {
        std::vector<nlohmann::json> out;
        for (const auto& entry : entries()) {
            out.push_back(toJson(entry));
        }
        return out;
    }();
    return all;
}

// Last link of a chain: the first call builds jsonEntries(), which builds entries(). Callers fetch
// it outside their timed loops, so none of that work is measured.
const std::vector<std::vector<std::uint8_t>>& cborBytes() {
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& j : jsonEntries()) {
            out.push_back(nlohmann::json::to_cbor(j));
        }
        return out;
    }();
    return all;
}

template <typename Container>
std::size_t totalSize(const Container& all) {
    std::size_t total = 0;
    for (const auto& bytes : all) {
        total += bytes.size();
    }
    return total;
}

// bytesPerRound is the size of one pass over the set, not of the whole run. kIsRate divides by the
// measured time: 5 iterations in half a second give 5 * 10000 / 0.5 = 100000 entries/s.
void report(benchmark::State& state, std::size_t bytesPerRound) {
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEntries, benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * bytesPerRound), benchmark::Counter::kIsRate);
}

void BM_WireWrite(benchmark::State& state) {
    const auto& all = entries();
    for (auto _ : state) {
        for (const auto& entry : all) {
            benchmark::DoNotOptimize(serialize(entry));
        }
    }
    // The total is asked for after the loop, so wireBytes() may be built here without entering the
    // timing.
    report(state, totalSize(wireBytes()));
}

void BM_WireRead(benchmark::State& state) {
    const auto& all = wireBytes();
    std::size_t allocatedPerRound = 0;
    for (auto _ : state) {
        // A reader hands the bytes it received to the buffer; copying them in is the caller's
        // choice and not counted here.
        state.PauseTiming();
        // Each iteration needs its own copy because the loop below moves the bytes out; with `all`
        // itself there would be nothing left to read in the second iteration.
        std::vector<fnd::Data> received = all;
        state.ResumeTiming();
        // Reset in every iteration, so the figure kept at the end is that of the last round alone
        // and does not grow with the iteration count. The reset comes before the switch, and the
        // copy above is made while counting is off.
        g_allocated = 0;
        g_counting = true;
        for (auto& bytes : received) {
            auto buffer = std::make_shared<AtMemoryBuffer>(std::move(bytes));
            AtBinaryProtocol protocol(buffer);
            AtUALogEntry entry;
            entry.read(protocol);
            benchmark::DoNotOptimize(entry);
        }
        g_counting = false;
        allocatedPerRound = g_allocated;
    }
    report(state, totalSize(all));
    // Bytes requested per byte of input: 3000000 requested for 2000000 read would show as 1.5. The
    // buffer object and the entry's strings and containers count as well, as far as they come from
    // operator new.
    state.counters["alloc/input"] = static_cast<double>(allocatedPerRound) / static_cast<double>(totalSize(all));
}

void BM_CborWrite(benchmark::State& state) {
    // The trees are ready before the loop, so only the encoding is timed, not the conversion from
    // the entries.
    const auto& all = jsonEntries();
    for (auto _ : state) {
        for (const auto& j : all) {
            benchmark::DoNotOptimize(nlohmann::json::to_cbor(j));
        }
    }
    report(state, totalSize(cborBytes()));
}

void BM_CborRead(benchmark::State& state) {
    const auto& all = cborBytes();
    std::size_t allocatedPerRound = 0;
    for (auto _ : state) {
        g_allocated = 0;
        g_counting = true;
        // from_cbor only reads its input, so the same bytes serve every iteration and no paused
        // copy is needed, unlike in BM_WireRead.
        for (const auto& bytes : all) {
            benchmark::DoNotOptimize(nlohmann::json::from_cbor(bytes));
        }
        g_counting = false;
        allocatedPerRound = g_allocated;
    }
    report(state, totalSize(all));
    state.counters["alloc/input"] = static_cast<double>(allocatedPerRound) / static_cast<double>(totalSize(all));
}

// The macro registers each function under its own name, and main pairs them by those names as
// strings: renaming a function means changing the string there too.
BENCHMARK(BM_WireWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CborWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CborRead)->Unit(benchmark::kMillisecond);

} // namespace

// The counting allocator below pairs malloc with free on purpose; once inlined, the compiler
// cannot see that the two replaced functions belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global operator for the whole program, the libraries' use of it included; the
// ordinary array form ends up here by default as well. Counting comes first, so a request that
// then fails is still counted. A size of 0 is raised to 1 because malloc(0) may return null, which
// would be taken for a lack of memory.
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocated.fetch_add(size, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Has to be replaced together with operator new, since the memory comes from malloc and must go
// back through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this form when it knows the size; free does not need it.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    // Each pair names the tagged protocol's benchmark first and its CBOR peer second, writing with
    // writing and reading with reading.
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_WireWrite", "BM_CborWrite" }, { "BM_WireRead", "BM_CborRead" } });
}
