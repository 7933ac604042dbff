/*
 * Records events through the public Tally calls and looks at what reaches the engine's temporary
 * container, to pin the limits on ids, durations and attributes. In the table tests a case empties
 * the container, makes one call and counts again. Reading goes through a helper that drains first,
 * so a count is not taken before pending work.
 */
#include "AnalyticsTestSupport.h"

#include "analytics/TallyInternal.h"
#include "platform/foundation/Log.h"

namespace {

// Before any session starts, every record waits in the engine's temporary container.
class TallyEventTest : public antest::AnalyticsTest {
protected:
    // Hands back the engine's own container by reference, so clear() on the result empties the
    // engine and not a copy.
    static std::vector<AnRecord>& waiting() {
        drain();
        return TallyInternal::sharedInstance().tmpContainer;
    }
};

TEST_F(TallyEventTest, EventIdLimits) {
    fnd::LogCapture log;
    struct Case {
        std::string id;
        bool accepted;
        bool warns;
    };
    const Case cases[] = {
        { std::string(128, 'a'), true, false },
        { std::string(129, 'a'), false, true },
        { [] {
             std::string s;
             // 43 characters of 3 bytes make 129 bytes: the limit counts bytes, not characters.
             for (int i = 0; i < 43; ++i)
                 s += "\xe4\xb8\xad";
             return s;
         }(),
          false, true },
        { "   ", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        log.clear();
        waiting().clear();
        Tally::event(c.id);
        EXPECT_EQ(waiting().size(), c.accepted ? 1u : 0u) << c.id.size();
        // Blank and empty ids are dropped without this warning.
        EXPECT_EQ(log.contains("max bytes length > 128"), c.warns) << c.id.size();
    }
}

TEST_F(TallyEventTest, DurationsAndPagesWithinTheirLimits) {
    struct Case {
        std::function<void()> call;
        size_t recorded;
    };
    // 7,200,000 is the first duration refused and 7,199,999 still passes; empty attributes record
    // nothing.
    const Case cases[] = {
        { [] { Tally::event_label_durations("e", "l", 0); }, 0 },
        { [] { Tally::event_label_durations("e", "l", 7200000); }, 0 },
        { [] { Tally::event_label_durations("e", "l", 7199999); }, 1 },
        { [] { Tally::event_durations("e", 7200000); }, 0 },
        { [] {
             Tally::event_durations("e", TallyAttributes { { "k", std::string("v") } }, 7200000);
         },
          0 },
        { [] { Tally::event("e", TallyAttributes {}); }, 0 },
        { [] { Tally::event("e", int64_t { 5 }); }, 1 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        waiting().clear();
        cases[i].call();
        EXPECT_EQ(waiting().size(), cases[i].recorded) << i;
    }
}

TEST_F(TallyEventTest, AttributeCounts) {
    TallyAttributes twelve;
    for (int i = 0; i < 12; ++i) {
        twelve["k" + std::to_string(i)] = std::to_string(i);
    }
    Tally::event("e", twelve);
    TallyAttributes eleven;
    for (int i = 0; i < 10; ++i) {
        eleven["k" + std::to_string(i)] = std::to_string(i);
    }
    // The counter adds its own "__ct__" entry to these ten, which makes eleven.
    Tally::event_counter("e", eleven, 3);
    auto& records = waiting();
    ASSERT_EQ(records.size(), 2u);
    // Twelve attributes are cut to ten.
    EXPECT_EQ(dynamic_cast<AnEkv&>(*records[0]).values.size(), 10u);
    const auto& counted = dynamic_cast<AnEkv&>(*records[1]).values;
    EXPECT_EQ(counted.size(), 11u);
    EXPECT_EQ(std::get<std::string>(counted.at("__ct__")), "3");
}

} // namespace
