// The analytics cache file (the journal of records that wait for an envelope, or the earlier
// property-list form) as a damaged disk or a kill may leave it. Whatever reads is written
// anew as a journal, which reads back whole to the same records and hand-over, and is
// written again to the same bytes.

#include "analytics/TallyCacheFile.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

// Each kind's records as the journal would write them.
std::array<fnd::Data, TallyCacheFile::kKinds> archivesOf(const TallyCacheFile::Records& records) {
    std::array<fnd::Data, TallyCacheFile::kKinds> archives;
    for (size_t kind = 0; kind < records.size(); ++kind) {
        auto archive = archiveRecords(records[kind]);
        FUZZ_CHECK(archive.ok()); // a record read can always be kept again
        archives[kind] = *archive;
    }
    return archives;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto read = TallyCacheFile::parse(fnd::Data(data, data + size));
    if (!read) {
        return 0;
    }
    const auto written = TallyCacheFile::journalOf(read->records, read->handedOver);
    FUZZ_CHECK(written.has_value());
    const auto again = TallyCacheFile::parse(*written);
    FUZZ_CHECK(again && !again->damaged && again->appendable && again->end == written->size());
    FUZZ_CHECK(archivesOf(again->records) == archivesOf(read->records));
    FUZZ_CHECK(again->handedOver.staged == read->handedOver.staged);
    FUZZ_CHECK(again->handedOver.replaced == read->handedOver.replaced);
    FUZZ_CHECK(again->handedOver.crashes == read->handedOver.crashes);
    FUZZ_CHECK(TallyCacheFile::journalOf(again->records, again->handedOver) == written);
    return 0;
}
