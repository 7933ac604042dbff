#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/AlertPanel.h"
#include "platform/ui/ViewController.h"
#include "tests/ui_views/UiFixture.h"

namespace uitest {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// A controller of any kind that writes its view-loading and appearance calls into a
// shared log as "<name>.<call>".
template <class Base>
class Logged : public Base {
public:
    template <class... Args>
    Logged(std::string name, CallLog log, Args&&... args)
        : Base(std::forward<Args>(args)...), m_name(std::move(name)), m_log(std::move(log)) {}

    void viewDidLoad() override {
        Base::viewDidLoad();
        note("load");
    }
    void viewWillAppear(bool animated) override {
        Base::viewWillAppear(animated);
        note("willAppear");
    }
    void viewDidAppear(bool animated) override {
        Base::viewDidAppear(animated);
        note("didAppear");
    }
    void viewWillDisappear(bool animated) override {
        Base::viewWillDisappear(animated);
        note("willDisappear");
    }
    void viewDidDisappear(bool animated) override {
        Base::viewDidDisappear(animated);
        note("didDisappear");
    }

private:
    void note(const char* call) { m_log->push_back(m_name + "." + call); }

    std::string m_name;
    CallLog m_log;
};

// The UI fixture with the window's plain root view taken away, so controllers own the
// window; the window's root controller is let go at the end and no alert may be left.
class ControllerFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        root->removeFromSuperview();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        EXPECT_TRUE(ui::AlertPanel::shownPanels().empty()) << "an alert was left on screen";
        UiFixture::TearDown();
    }

    CallLog log = std::make_shared<std::vector<std::string>>();
};

} // namespace uitest
