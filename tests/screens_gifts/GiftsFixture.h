#pragma once

#include "tests/screens_wallet/WalletFixture.h"

#include "core/KQDatabaseOperation.h"
#include "core/ShellScreens.h"
#include "platform/ui/ViewController.h"
#include "ui/refresh/RfRefreshConst.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace fwtest {

// The wallet's fixture (screens on a stack in the key window, against the stand-in
// server, online) with an empty activity cache and a web viewer that records the pages
// it is asked to open.
class GiftsFixture : public WalletFixture {
protected:
    struct OpenedPage {
        std::string title;
        std::string url;
    };

    void SetUp() override {
        WalletFixture::SetUp();
        KQDatabaseOperation::Instance().deleteActivitydateTodb();
        m_savedWebPage = ShellScreens::shared().webPage;
        ShellScreens::shared().webPage = [this](const std::string& title, const std::string& url) {
            pages.push_back({ title, url });
            auto page = ui::ViewController::make();
            page->setTitle(title);
            return page;
        };
    }
    void TearDown() override {
        ShellScreens::shared().webPage = m_savedWebPage;
        WalletFixture::TearDown();
    }

    // A success reply of the server's shape for a request code ("mc", "code" and the payload).
    static nlohmann::json reply(const std::string& answerCode, nlohmann::json payload) {
        payload["mc"] = "DELIVRD";
        payload["code"] = answerCode;
        return payload;
    }
    // Activities numbered from `first`, of one carrier, running, with pages.
    static nlohmann::json activities(int count, int first = 1, const std::string& isp = "5") {
        nlohmann::json list = nlohmann::json::array();
        for (int i = first; i < first + count; ++i) {
            list.push_back({ { "title", "活动" + std::to_string(i) },
                             { "desc", "说明" + std::to_string(i) },
                             { "isp", isp },
                             { "state", "0" },
                             { "pic", "" },
                             { "address", "act.example/" + std::to_string(i) },
                             { "createTime", "2026-10-01 10:00:00" } });
        }
        return list;
    }

    std::vector<OpenedPage> pages;

private:
    decltype(ShellScreens::webPage) m_savedWebPage;
};

} // namespace fwtest
