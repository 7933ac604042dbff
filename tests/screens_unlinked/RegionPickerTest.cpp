/*
 * Tests a region picker from the parsing of its JSON list to the text it hands to its delegate.
 * The parser is checked on its own by turning the resulting tree into a short string. The picker
 * tests then wait for the list to load, tap rows by name through country, province and city, and
 * compare the body list, the chosen text and the step number. The delegate hears nothing while
 * rows are tapped; it is told when the picker disappears, so a test must pop or cover the picker
 * before reading what was heard.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/account/KQProfileSetViewController.h"
#include "screens/unlinked/KQLocationViewController.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace fwtest {
namespace {

// "name(child,child)" for each node, children in order; "-" for a node without a list.
std::string treeText(const KQLocationViewController::WorldList& list) {
    // Siblings are joined by one space. A node with an empty list prints "A()", while a node whose
    // idValue is null prints a bare "A", so the two cases stay distinct in the expected strings.
    std::string out;
    for (const auto& node : list) {
        out += (out.empty() ? "" : " ") + node->strKey;
        if (node->idValue) {
            // The recursion prints the children by the same rule, so a province with two cities
            // gives "P(c1 c2)".
            out += "(" + treeText(*node->idValue) + ")";
        }
    }
    return out;
}

// An object in place of an array counts as a list of one, and a State without a name passes its
// cities straight to the country, giving "A(c1 c2)" with no level between. Entries without a text
// name are dropped together with their children. Input that is broken, empty or of another shape
// gives an empty list instead of an error.
TEST(RegionWorldList, EveryShapeOfTheListAndOddNodes) {
    struct Case {
        const char* name;
        const char* json;
        const char* tree;
    } cases[] = {
        { "provinces",
          R"({"Location":{"CountryRegion":[{"Name":"A","State":[{"Name":"P","City":[{"Name":"c1"},{"Name":"c2"}]},{"Name":"Q","City":[]}]}]}})",
          "A(P(c1 c2) Q())" },
        { "one province object",
          R"({"Location":{"CountryRegion":[{"Name":"A","State":{"Name":"P","City":[{"Name":"c"}]}}]}})", "A(P(c))" },
        { "no province level",
          R"({"Location":{"CountryRegion":[{"Name":"A","State":{"City":[{"Name":"c1"},{"Name":"c2"}]}}]}})",
          "A(c1 c2)" },
        { "no State, State of another kind",
          R"({"Location":{"CountryRegion":[{"Name":"A"},{"Name":"B","State":"x"}]}})", "A() B()" },
        { "one city object",
          R"({"Location":{"CountryRegion":[{"Name":"A","State":[{"Name":"P","City":{"Name":"c"}}]}]}})", "A(P(c))" },
        { "one country object", R"({"Location":{"CountryRegion":{"Name":"A"}}})", "A()" },
        { "nodes of another shape are skipped",
          R"({"Location":{"CountryRegion":[7,{"State":[]},{"Name":3},{"Name":"A","State":[null,{"Name":"P","City":[1,{"Name":"c"},{"x":"y"}]},{"City":[]}]}]}})",
          "A(P(c))" },
        { "not a world list", R"([1,2,3])", "" },
        { "broken text", R"({"Location":)", "" },
        { "empty text", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(treeText(KQLocationViewController::worldFromJSONText(c.json)), c.tree) << c.name;
    }
}

// Keeps the reports in the order they arrive, repeats included, so a test can check how often the
// picker spoke as well as what it said.
class RecordingLocationDelegate : public KQLocationViewDelegate {
public:
    void locationView(KQLocationViewController&, const std::string& location) override { heard.push_back(location); }
    std::vector<std::string> heard;
};

class RegionPickerTest : public UnlinkedFixture {
protected:
    std::shared_ptr<KQLocationViewController> open(const std::string& current = "中国 广东 深圳") {
        auto picker = std::make_shared<KQLocationViewController>();
        // The current location and the delegate are set before the picker is shown, so both are in
        // place when its view appears.
        picker->setCurLocation(current);
        picker->setDelegate(delegate);
        show(picker);
        // The list is not ready as soon as the picker is shown. Tapping before worldLoaded() turns
        // true could find no rows, so the helper waits and then lets the layout settle.
        EXPECT_TRUE(waitFor([&] { return picker->worldLoaded(); }));
        driver.settle();
        return picker;
    }

    // Taps the row of the body list showing that name.
    bool tapRow(KQLocationViewController& picker, const std::string& name) {
        // An earlier tap may have replaced the list, so the layout settles before the cells are
        // read. The search covers visible cells alone: a name that is scrolled out of view gives
        // false, just like a name that is not in the list.
        driver.settle();
        for (const auto& cell : picker.tableViewBody()->visibleCells()) {
            auto row = std::dynamic_pointer_cast<KQLocationCell>(cell);
            if (row && row->labelTitle()->text() == name) {
                return driver.tap(*row);
            }
        }
        return false;
    }

    // Reads the data source and not the cells, so rows outside the visible part are included.
    std::vector<std::string> bodyNames(KQLocationViewController& picker) {
        std::vector<std::string> names;
        for (const auto& node : picker.arrayDataSource()) {
            names.push_back(node->strKey);
        }
        return names;
    }

    static std::string chosenText(KQLocationViewController& picker) {
        return picker.section0SelectedRegionCell()->labelTitle()->text();
    }
    static std::string locationText(KQLocationViewController& picker) {
        return picker.section0ImageCell()->labelTitle()->text();
    }

    // The fixture holds the delegate for the whole test, so the records can still be read after
    // the picker has been popped.
    std::shared_ptr<RecordingLocationDelegate> delegate = std::make_shared<RecordingLocationDelegate>();
};

TEST_F(RegionPickerTest, CountryProvinceCityThenLeavingReportsTheThreeNames) {
    auto picker = open();
    EXPECT_TRUE(shows("选择地区"));
    EXPECT_EQ(locationText(*picker), "中国 广东 深圳");
    EXPECT_TRUE(picker->section0ImageCell()->imageViewIcon()->image()) << "the pin";
    EXPECT_EQ(chosenText(*picker), "中国");
    EXPECT_TRUE(shows("当前位置") && shows("全部地区") && shows("已选地区"));
    EXPECT_EQ(bodyNames(*picker), (std::vector<std::string> { "中国", "美国", "日本", "冰岛", "新加坡", "南极洲" }));

    ASSERT_TRUE(tapRow(*picker, "美国"));
    // The step number is 0 at the country list, 1 once a country with children is chosen and 3
    // once a city is chosen.
    EXPECT_EQ(picker->locationState(), 1);
    EXPECT_EQ(chosenText(*picker), "美国");
    EXPECT_EQ(bodyNames(*picker), (std::vector<std::string> { "加利福尼亚", "纽约", "华盛顿" }));
    ASSERT_TRUE(tapRow(*picker, "纽约"));
    EXPECT_EQ(chosenText(*picker), "美国 纽约");
    EXPECT_EQ(bodyNames(*picker), std::vector<std::string> { "纽约" }) << "one city object is a list of one";
    // The province and its one city share a name. The body list was replaced after the province
    // tap, so this second tap on the same text chooses the city and adds a third name.
    ASSERT_TRUE(tapRow(*picker, "纽约"));
    EXPECT_EQ(picker->locationState(), 3);
    EXPECT_EQ(chosenText(*picker), "美国 纽约 纽约");
    EXPECT_EQ(locationText(*picker), "美国 纽约 纽约");
    // Three choices have been made and the picker is still open, so the delegate must have heard
    // nothing yet.
    EXPECT_TRUE(delegate->heard.empty());

    stack->popViewController(false);
    EXPECT_EQ(delegate->heard, std::vector<std::string> { "美国 纽约 纽约" });
}

TEST_F(RegionPickerTest, AnotherCityMayBeChosenAfterTheFirst) {
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, "中国"));
    ASSERT_TRUE(tapRow(*picker, "广东"));
    ASSERT_TRUE(tapRow(*picker, "广州"));
    // The city list stays open after a city is chosen. A second city replaces the third name and
    // does not add a fourth, so 广州 is gone from the text and from the report.
    ASSERT_TRUE(tapRow(*picker, "深圳"));
    EXPECT_EQ(picker->locationState(), 3);
    EXPECT_EQ(chosenText(*picker), "中国 广东 深圳");
    stack->popViewController(false);
    EXPECT_EQ(delegate->heard, std::vector<std::string> { "中国 广东 深圳" });
}

TEST_F(RegionPickerTest, ShallowCountriesStepBackAndReportWhatWasChosen) {
    struct Case {
        std::vector<std::string> taps;
        int32_t state;
        std::string reported;
    } cases[] = {
        { {}, 0, "" },                              // leaving before a tap sends nothing
        { { "中国" }, 1, "中国" },                  // a country alone
        { { "南极洲" }, 0, "南极洲" },              // no State: the country list stays
        { { "新加坡", "东区" }, 1, "新加坡 东区" }, // cities at the province step
        { { "冰岛", "首都区", "雷克雅未克" }, 3, "冰岛 首都区 雷克雅未克" },
    };
    for (const auto& c : cases) {
        // The cases share one delegate, so the reports of the case before are cleared first.
        delegate->heard.clear();
        auto picker = open();
        for (const auto& name : c.taps) {
            ASSERT_TRUE(tapRow(*picker, name)) << name;
        }
        EXPECT_EQ(picker->locationState(), c.state) << c.reported;
        // With no tap the text shows the starting country, as the first test sees, while nothing
        // is reported. The two can be compared only after a tap.
        if (!c.taps.empty()) {
            EXPECT_EQ(chosenText(*picker), c.reported);
        }
        stack->popViewController(false);
        EXPECT_EQ(delegate->heard,
                  c.reported.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.reported });
    }
}

TEST_F(RegionPickerTest, ACountryWithoutChildrenKeepsTheListAndShowsTheChoiceAsLocation) {
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, "南极洲"));
    // All six countries are still listed, so the choice did not open an empty province list.
    EXPECT_EQ(bodyNames(*picker).size(), 6u);
    EXPECT_EQ(locationText(*picker), "南极洲");
    ASSERT_TRUE(tapRow(*picker, "日本")) << "the country step goes on";
    EXPECT_EQ(bodyNames(*picker), (std::vector<std::string> { "东京", "大阪" }));
}

TEST_F(RegionPickerTest, EveryDisappearanceTellsTheDelegate) {
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, "日本"));
    // Covering the picker with another controller makes it disappear once, and the last pop makes
    // it disappear again. The choice is unchanged in between, so the same name is heard twice.
    stack->pushViewController(ui::ViewController::make(), false);
    stack->popViewController(false);
    stack->popViewController(false);
    EXPECT_EQ(delegate->heard, (std::vector<std::string> { "日本", "日本" }));
}

TEST_F(RegionPickerTest, TheSettingsRowTappedLastTakesTheRegion) {
    auto settings = std::make_shared<KQProfileSetViewController>();
    show(settings);
    // The settings controller applies the region to the row selected last, so row 2 is selected
    // before the picker opens. The same index is read from its data source at the end.
    settings->didSelectRowAtIndexPath(*settings->tableView(), { 0, 2 });
    auto picker = std::make_shared<KQLocationViewController>();
    picker->setDelegate(settings);
    show(picker);
    ASSERT_TRUE(waitFor([&] { return picker->worldLoaded(); }));
    ASSERT_TRUE(tapRow(*picker, "日本"));
    ASSERT_TRUE(tapRow(*picker, "东京"));
    stack->popViewController(false);
    EXPECT_EQ(settings->dataSource()[2]->data(), "日本 东京");
}

TEST_F(RegionPickerTest, AMissingWorldListLeavesTheBodyEmpty) {
    // Resources are looked up at each use: point them at an empty directory.
    TempDir empty;
    const char* before = std::getenv("FLOWWALLET_RESOURCES");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = before ? before : "";
    // The variable must change before open() creates the picker and starts the load. The picker
    // still reports itself as loaded, so the wait in open() ends although no list was found.
    setenv("FLOWWALLET_RESOURCES", empty.path().c_str(), 1);
    auto picker = open();
    EXPECT_TRUE(picker->arrayDataSource().empty());
    EXPECT_EQ(picker->tableViewBody()->numberOfRowsInSection(0), 0);
    stack->popViewController(false);
    EXPECT_TRUE(delegate->heard.empty());
    // A variable that was unset is removed again and not set to an empty text, because getenv
    // tells those two states apart.
    if (before) {
        setenv("FLOWWALLET_RESOURCES", saved.c_str(), 1);
    } else {
        unsetenv("FLOWWALLET_RESOURCES");
    }
}

} // namespace
} // namespace fwtest
