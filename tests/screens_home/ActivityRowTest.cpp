#include "screens/home/KQActivityTableViewCell.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class ActivityRowTest : public uitest::UiFixture {};

// The stamp takes the right end of an expired activity's row: at every phone width its
// texts wrap before it rather than run under it; the same row, reused for a running
// activity, gives them the whole width back.
TEST_F(ActivityRowTest, AnExpiredActivitysTextsEndBeforeItsStamp) {
    for (const double width : { 320.0, 375.0, 414.0 }) {
        SCOPED_TRACE(width);
        ui::Screen::main().configure({ width, 480 }, 2);
        window->setFrame({ 0, 0, width, 480 });
        root->setFrame(window->bounds());
        auto cell = std::make_shared<KQActivityTableViewCell>(ui::TableViewCellStyle::Default, "homeTableViewCelll");
        KQActivityTableViewModel model;
        model.title = "春节流量红包雨";
        model.content = "春节期间每天三场流量红包雨。";
        model.isOutTime = "1";
        cell->setCellData(model);
        cell->setFrame({ 0, 100, width, 90 });
        root->addSubview(cell);
        driver.settle();
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << problem;
        }
        const double stamp = cell->imgViewOutTime()->frame().x();
        EXPECT_LE(cell->labelContent()->frame().maxX(), stamp);
        EXPECT_LE(cell->lableTitle()->frame().maxX(), stamp);

        model.isOutTime = "0";
        cell->setCellData(model);
        EXPECT_EQ(cell->labelContent()->frame().maxX(), width - 12) << "running: the whole width";
        EXPECT_EQ(cell->lableTitle()->frame().maxX(), width - 12);
        cell->removeFromSuperview();
    }
}

} // namespace
