/*
 * Tests a grid of data packages, and at the end the text helpers of a cell. The grid takes
 * packages as a ready list or as a server answer that it files by carrier, sorts them by size and
 * shows one tile for each. A tap reports the row and the tile to the owner's callback, which the
 * fixture records in picks. Tiles exist only after layout, so the tests let the driver settle
 * before they read them.
 */
#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/NewExchageCell.h"

#include "core/KQDataStorage.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TouchDispatcher.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/refresh/RfRefreshHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"

#include <nlohmann/json.hpp>

namespace {

nlohmann::json stockItem(const std::string& code, const std::string& isp, const std::string& volume) {
    return { { "code", code }, { "isp", isp }, { "volume", volume }, { "lbPrice", "10" } };
}

// The codes c0, c1, c2 follow the order of the arguments, so a test can still tell where a package
// came from after the sort. All of them get isp "1".
KQflowStockList packagesOf(std::initializer_list<const char*> volumes) {
    KQflowStockList list;
    int n = 0;
    for (const char* volume : volumes) {
        list.push_back(KQflowStockModel::initWithDictionary(stockItem("c" + std::to_string(n++), "1", volume)));
    }
    return list;
}

class KQFlowStockTwoViewTest : public uitest::UiFixture {
protected:
    void makeGrid(double width = 375) {
        grid = KQFlowStockTwoView::make();
        grid->setFrame({ 0, 100, width, 300 });
        // The callback notes the row in sorted order together with the tile's own code, so a tap
        // that reports the wrong package shows up.
        grid->setSelectIndexOfCell([this](const ui::IndexPath& path, KQFlowStockTwoCell& tile) {
            picks.push_back({ path.row, tile.code() });
        });
        root->addSubview(grid);
    }

    // Gives null when there is no such cell or it has another type. The pointer does not keep the
    // cell alive, so tests ask for the tile again after a change.
    KQFlowStockTwoCell* tile(int64_t i) {
        return dynamic_cast<KQFlowStockTwoCell*>(grid->collectionView()->cellForItemAtIndexPath({ 0, i }).get());
    }

    std::vector<std::string> shownSizes() {
        driver.settle();
        std::vector<std::string> sizes;
        for (int64_t i = 0; i < grid->collectionView()->numberOfItemsInSection(0); ++i) {
            // A missing tile becomes "?" so the comparison fails with a readable list instead of a
            // null access.
            sizes.push_back(tile(i) ? tile(i)->labelTitle()->text() : "?");
        }
        return sizes;
    }

    std::shared_ptr<KQFlowStockTwoView> grid;
    std::vector<std::pair<int64_t, std::string>> picks;
};

TEST_F(KQFlowStockTwoViewTest, TilesAreSortedBySizeAndShowMegabytesOrWholeGigabytes) {
    makeGrid();
    grid->setArrFlow(packagesOf({ "2048", "1024", "10240", "500", "1536", "1023" }));
    // The order is by number: as text, "10240" would come before "500". 1536 is one and a half
    // times 1024 and shows as 1G, with the rest dropped.
    EXPECT_EQ(shownSizes(), (std::vector<std::string> { "500M", "1023M", "1G", "1G", "2G", "10G" }));
    EXPECT_TRUE(grid->imageViewBack()->isHidden());
    // Equal sizes keep the owner's order (a stable sort).
    grid->setArrFlow(packagesOf({ "300", "100", "300", "abc" }));
    std::vector<std::string> codes;
    for (const auto& package : grid->sortArray()) {
        codes.push_back(package->code);
    }
    // abc (c3) counts as 0 and leads, 100 (c1) follows, and the two 300s stay as c0 before c2.
    EXPECT_EQ(codes, (std::vector<std::string> { "c3", "c1", "c0", "c2" }));
    EXPECT_EQ(shownSizes().front(), "abcM") << "a size that is no number sorts as 0 and shows as written";
}

TEST_F(KQFlowStockTwoViewTest, ATapSelectsOneTileAndHandsTheOwnerTheSortedPackage) {
    makeGrid();
    grid->setArrFlow(packagesOf({ "2048", "500", "1024" }));
    driver.settle();
    ASSERT_TRUE(driver.tap(*tile(2)));
    ASSERT_TRUE(driver.tap(*tile(0)));
    ASSERT_EQ(picks.size(), 2u);
    // Sorted, the packages are 500 (c1), 1024 (c2) and 2048 (c0), so the row is not the position
    // in the list handed in.
    EXPECT_EQ(picks[0], (std::pair<int64_t, std::string> { 2, "c0" })) << "tile 2 is the 2048 package";
    EXPECT_EQ(picks[1], (std::pair<int64_t, std::string> { 0, "c1" }));
    driver.settle();
    for (int64_t i = 0; i < 3; ++i) {
        bool selected = i == 0;
        // Tile 2 was tapped first, so it must have lost both its border and its mark again.
        EXPECT_EQ(tile(i)->layer().borderWidth(), selected ? 2 : 0) << i;
        EXPECT_EQ(tile(i)->selectImage()->isHidden(), !selected) << i;
    }
    ASSERT_TRUE(driver.tap(*tile(0)));
    EXPECT_EQ(grid->alreadySelect(), (ui::IndexPath { 0, 0 })) << "a second tap keeps the selection";

    // An empty list shows the picture; the next list shows no selection.
    grid->setArrFlow({});
    EXPECT_FALSE(grid->imageViewBack()->isHidden());
    EXPECT_TRUE(shownSizes().empty());
    grid->setArrFlow(packagesOf({ "100" }));
    EXPECT_TRUE(grid->imageViewBack()->isHidden());
    EXPECT_FALSE(grid->alreadySelect());
}

TEST_F(KQFlowStockTwoViewTest, TileSizeFollowsTheScreenWidth) {
    struct Case {
        ui::Size screen;
        // A tile is a third of the screen less 30: 95 at 375, 108 at 414, 90 at 360. At 320 that
        // would give about 77, but the width there is 86.
        double tileWidth;
    } cases[] = { { { 320, 480 }, 86 },
                  { { 375, 667 }, 375.0 / 3 - 30 },
                  { { 414, 736 }, 414.0 / 3 - 30 },
                  { { 360, 640 }, 360.0 / 3 - 30 } };
    for (const auto& c : cases) {
        // The screen is set before each new grid is made, so every case is laid out for its own
        // width.
        ui::Screen::main().configure(c.screen, 2);
        makeGrid(c.screen.width);
        grid->setArrFlow(packagesOf({ "100" }));
        driver.settle();
        ASSERT_TRUE(tile(0));
        EXPECT_EQ(tile(0)->frame().size, (ui::Size { c.tileWidth, 33 })) << c.screen.width;
        grid->removeFromSuperview();
    }
}

TEST_F(KQFlowStockTwoViewTest, APackageAnswerIsFiledByCarrierAndReplacesTheLastOne) {
    makeGrid();
    // isp "1" goes to MobileArray (a and d) and "3" to UnicornArray (b), while "5" (c) is in none
    // of the arrays checked. The tiles then show only the two packages of isp "1", sorted to 50
    // and 100.
    auto answer = nlohmann::json::array({ stockItem("a", "1", "100"), stockItem("b", "3", "200"),
                                          stockItem("c", "5", "300"), stockItem("d", "1", "50") });
    grid->getFlowStock(answer);
    grid->getFlowStock(answer);
    EXPECT_EQ(grid->MobileArray().size(), 2u) << "the same answer twice files each package once";
    EXPECT_EQ(grid->UnicornArray().size(), 1u);
    EXPECT_TRUE(grid->TelecomArray().empty());
    EXPECT_EQ(shownSizes(), (std::vector<std::string> { "50M", "100M" }));
    grid->getFlowStock(nlohmann::json::array());
    EXPECT_EQ(shownSizes().size(), 2u) << "an empty answer changes nothing";
}

TEST_F(KQFlowStockTwoViewTest, PullingDownSpinsForTwoSecondsAndChangesNoTile) {
    makeGrid();
    grid->setArrFlow(packagesOf({ "100", "200" }));
    driver.settle();
    auto header = rf_header(*grid->collectionView());
    ASSERT_TRUE(header);
    header->beginRefreshing();
    // One second in, the header still spins; at 2.5 seconds it has stopped, which puts the two
    // seconds between the checks.
    driver.advance(1);
    EXPECT_TRUE(header->isRefreshing());
    driver.advance(1.5);
    EXPECT_FALSE(header->isRefreshing());
    EXPECT_EQ(shownSizes(), (std::vector<std::string> { "100M", "200M" }));
}

// A finger pulling the grid up past its foot leaves the tiles where they are, inside the
// grid, at every move; pulled down, the grid still moves to show its refresh header.
TEST_F(KQFlowStockTwoViewTest, APullUpLeavesTheTilesInsideTheGridAndAPullDownShowsTheHeader) {
    makeGrid();
    grid->setArrFlow(packagesOf({ "50", "100", "200", "1024" }));
    driver.settle();
    auto& tiles = *grid->collectionView();
    const ui::Rect inside = tiles.convertRect(tiles.bounds(), nullptr);
    const ui::Point from { inside.center().x, inside.maxY() - 20 }; // below the tiles
    // -1 pulls up and 1 pulls down, in ten moves of 12 points, 120 in all. Each move gives the
    // finger's absolute position, counted from the starting point.
    for (const double way : { -1.0, 1.0 }) {
        SCOPED_TRACE(way < 0 ? "up" : "down");
        const uint64_t id = window->touches().touchDown(from);
        ASSERT_NE(id, 0u);
        double furthest = 0;
        for (int step = 1; step <= 10; ++step) {
            driver.advance(0.02);
            window->touches().touchMove(id, { from.x, from.y + way * 12 * step });
            driver.settle();
            // The largest distance over all moves is kept, so content that slips and returns
            // before the release is still noticed.
            furthest = std::max(furthest, std::fabs(tiles.contentOffset().y));
            if (way < 0) {
                for (int64_t i = 0; i < 4; ++i) {
                    ASSERT_TRUE(tile(i));
                    const ui::Rect shown = tile(i)->convertRect(tile(i)->bounds(), nullptr);
                    EXPECT_GE(shown.y(), inside.y()) << "tile " << i << " at move " << step;
                }
            }
        }
        window->touches().touchUp(id, { from.x, from.y + way * 120 });
        driver.advance(1);
        if (way < 0) {
            EXPECT_EQ(furthest, 0) << "the tiles did not move";
        } else {
            // 30 is far below the 120 points of the finger, which leaves room for content that
            // follows the pull only in part.
            EXPECT_GT(furthest, 30) << "the content came down for the header";
        }
    }
    driver.advance(3); // the refresh the pull down started ends
}

TEST(NewExchageCellTexts, PriceDayAndSender) {
    // The second number is a percentage and the result is rounded: 88% of 10 is 8.8 and shows as
    // 9, while 80% of 30 is exactly 24.
    EXPECT_EQ(NewExchageCell::priceText("10", 88), "9岚币");
    EXPECT_EQ(NewExchageCell::priceText("30", 80), "24岚币");
    EXPECT_EQ(NewExchageCell::priceText("30", 0), "0岚币");
    EXPECT_EQ(NewExchageCell::timeText("2016-05-03 10:21:09"), "领取时间:2016.05.03");
    EXPECT_EQ(NewExchageCell::timeText("2016-5"), "领取时间:2016.5");
    EXPECT_EQ(NewExchageCell::timeText(""), "领取时间:");
    // Only the first ten characters are kept, here up to the space. Ten bytes would end in the
    // middle of 月.
    EXPECT_EQ(NewExchageCell::timeText("2016年5月3日 10:21"), "领取时间:2016年5月3日 ") << "cut on characters";
    EXPECT_EQ(NewExchageCell::fromText(""), "来自岚枢科技");
    EXPECT_EQ(NewExchageCell::fromText("13800138000"), "来自13800138000");
}

} // namespace
