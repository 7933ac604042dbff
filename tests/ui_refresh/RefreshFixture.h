#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/refresh/RfRefresh.h"

namespace refreshtest {

// A component of class Base that records every state it enters.
template <class Base>
class Logged : public Base {
public:
    std::vector<RfRefreshState> states;
    void setState(RfRefreshState state) override {
        if (state != this->state()) {
            states.push_back(state);
        }
        Base::setState(state);
    }
};

// Made and set up as the factories do; the idle state of the set-up is not recorded.
template <class Base>
std::shared_ptr<Logged<Base>> makeLogged(int* callbacks = nullptr) {
    auto component = std::make_shared<Logged<Base>>();
    component->initWithFrame({});
    component->states.clear();
    if (callbacks) {
        component->setRefreshingBlock([callbacks] { ++*callbacks; });
    }
    return component;
}

// A table whose sections hold the given numbers of rows.
class Rows : public ui::TableViewDataSource {
public:
    std::vector<int64_t> counts { 0 };
    int64_t numberOfSectionsInTableView(ui::TableView&) override { return static_cast<int64_t>(counts.size()); }
    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override {
        return counts[static_cast<size_t>(section)];
    }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "row");
    }
};

// A key window with a 500-point-high scroll view at its top, on the virtual clock.
class RefreshFixture : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        fnd::UserDefaults::standard().removeObject(RfRefreshHeaderLastUpdatedTimeKey);
        scroll = ui::ScrollView::make({ 0, 0, 375, 500 });
        scroll->setContentSize({ 375, 800 });
        root->addSubview(scroll);
        driver.settle();
    }

    // A finger at x 187 from y0 to y1 in ten steps, held still before it lifts (so the
    // content does not fling).
    void dragY(double y0, double y1) {
        std::vector<ui::Point> path;
        for (int i = 0; i <= 10; ++i) {
            path.push_back({ 187, y0 + (y1 - y0) * i / 10.0 });
        }
        ASSERT_TRUE(driver.drag(path, 0.3, 0.2)) << driver.lastError();
    }

    // Lets the content come to rest (watchdog: 10 virtual seconds).
    void rest() {
        for (int i = 0; i < 600 && (scroll->isDecelerating() || scroll->isScrollAnimating()); ++i) {
            driver.advance(ui::ScrollView::kFrameInterval);
        }
        ASSERT_FALSE(scroll->isDecelerating());
    }

    // A footer that counts its callbacks, attached under content of that height.
    template <class Footer>
    std::shared_ptr<Logged<Footer>> attachFooter(double contentHeight) {
        scroll->setContentSize({ 375, contentHeight });
        auto footer = makeLogged<Footer>(&callbacks);
        setRf_footer(*scroll, footer);
        driver.settle();
        return footer;
    }

    std::shared_ptr<ui::ScrollView> scroll;
    int callbacks = 0;
};

} // namespace refreshtest
