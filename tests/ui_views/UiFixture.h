#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace uitest {

// A key window of the default phone on the virtual clock, with a driver. Each test
// starts from a fresh application and ends with its window gone.
class UiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Screen::main().configure({ 375, 667 }, 2);
        ui::Application::shared().resetForTesting();
        window = ui::Window::make();
        root = ui::View::make(window->bounds());
        window->addSubview(root);
        window->makeKeyAndVisible();
        driver.settle();
    }

    void TearDown() override {
        root->endEditing(true);
        window->setHidden(true);
        driver.settle();
        root.reset();
        window.reset();
        ui::Application::shared().resetForTesting();
    }

    fwtest::VirtualClockScope clock { fnd::kTestEpoch };
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> root;
    ui::Driver driver;
};

} // namespace uitest
