#include "tools/appserver/Ledger.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/PasswordHash.h"

// The demo data: four accounts (one per carrier, and a new one with nothing stocked), a catalogue, activities and
// banners, and a year of history made by running the real operations at past times, so records, packages, messages and
// balances agree with each other. The accounts and passwords are listed in tools/appserver/README.md.

namespace appsrv {

namespace {

constexpr double kDay = 86400.0;

struct DemoUser {
    const char* phone;
    const char* password;
    const char* nickname;
    const char* sex;
    const char* birthday;
    const char* qq;
    int64_t discount;
    int64_t balance; // hundredths
};

constexpr DemoUser kUsers[] = {
    { "13800138000", "demo1234", "小岚", "1", "1990-05-01", "10001", 85, 20000 }, // China Mobile
    { "13012345678", "demo5678", "小枢", "2", "1992-08-16", "", 90, 5000 },       // China Unicom
    { "18912345678", "demo9012", "", "", "", "", 80, 550 },                       // China Telecom
    { "15912345678", "demo3456", "新用户", "", "", "", 85, 1000 },                // China Mobile, nothing stocked
};

struct DemoProduct {
    int64_t volume;
    int64_t price; // hundredths
};

constexpr DemoProduct kProducts[] = { { 50, 300 },   { 100, 500 },   { 300, 1200 },
                                      { 500, 1800 }, { 1024, 3000 }, { 2048, 5500 } };

const char* carrierName(const std::string& isp) {
    return isp == "1" ? "移动" : isp == "2" ? "电信" : "联通";
}

} // namespace

void Ledger::seedDemo(double now, int passwordIterations) {
    const std::string mobile = kUsers[0].phone;
    const std::string unicom = kUsers[1].phone;
    const std::string telecom = kUsers[2].phone;

    SqliteDb::Transaction transaction(m_db);
    for (const DemoUser& demo : kUsers) {
        createUser(demo.phone, password::hash(demo.password, passwordIterations), demo.discount, now - 400 * kDay);
        m_db.run("UPDATE users SET nickname = ?, sex = ?, birthday = ?, qq = ?, balance = ? WHERE phone = ?",
                 { std::string(demo.nickname), std::string(demo.sex), std::string(demo.birthday), std::string(demo.qq),
                   demo.balance, std::string(demo.phone) });
    }
    for (const char* isp : { "1", "2", "3" }) {
        int64_t index = 1;
        for (const DemoProduct& product : kProducts) {
            std::string ispText = isp;
            m_db.run("INSERT INTO products (model, isp, name, volume, price, createdate) VALUES (?, ?, ?, ?, ?, ?)",
                     { std::stoll(ispText) * 1000 + index++, ispText,
                       std::string(carrierName(ispText)) + std::to_string(product.volume) + "M", product.volume,
                       product.price, format::dayText(now - 90 * kDay) });
        }
    }
    struct DemoActivity {
        const char* isp;
        const char* title;
        const char* description;
        const char* state;
    };
    static constexpr DemoActivity kActivities[] = {
        { "5", "每日签到领岚币", "每天签到领取0.1岚币，连续签到奖励更多。", "0" },
        { "1", "移动用户专享流量包", "移动用户完成任务即可领取50M流量。", "0" },
        { "3", "联通流量加油站", "联通用户每周可领取一次100M流量。", "0" },
        { "2", "电信周末狂欢", "电信用户周末参与活动赢取流量红包。", "0" },
        { "5", "邀请好友赚流量", "每邀请一位好友注册，双方各得30M流量。", "0" },
        { "5", "春节流量红包雨", "春节期间每天三场流量红包雨。", "1" },
    };
    for (const DemoActivity& activity : kActivities) {
        m_db.run("INSERT INTO activities (type, isp, title, description, begin_time, end_time, create_time, state) "
                 "VALUES ('2', ?, ?, ?, ?, ?, ?, ?)",
                 { std::string(activity.isp), std::string(activity.title), std::string(activity.description),
                   format::dayText(now - 60 * kDay), format::dayText(now + 60 * kDay),
                   format::stampText(now - 61 * kDay), std::string(activity.state) });
    }
    // The pictures are resources of the application, named without a web address.
    static constexpr std::pair<const char*, const char*> kBanners[] = {
        { "banner01_big", "流量钱包，随时随地用流量" },
        { "banner02_big", "岚币兑流量，超值优惠" },
        { "banner03_big", "好友互赠，流量不浪费" },
    };
    for (const auto& [picture, title] : kBanners) {
        m_db.run("INSERT INTO banners (url, title) VALUES (?, ?)", { std::string(picture), std::string(title) });
    }

    // A year of history, one round a month, run through the real operations.
    for (int month = 12; month >= 1; --month) {
        double t = now - month * 30 * kDay;
        std::string mine = addPackage(mobile, "1", 500, 2000, "system", "", "", t);
        std::string unicomOwn = addPackage(unicom, "3", 300, 1200, "system", "", "", t);
        addPackage(telecom, "2", 200, 800, "system", "", "", t);
        recharge(mobile, mine, t + 1 * kDay);
        gift(unicom, unicomOwn, mobile, t + 2 * kDay);
        auto received = m_db.queryOne("SELECT code FROM packages WHERE owner = ? AND source = 'gift' AND state = 0 "
                                      "ORDER BY id DESC LIMIT 1",
                                      { mobile });
        if (received) {
            exchange(mobile, received->text(0), t + 3 * kDay);
        }
        purchase(mobile, 1002, 1, t + 4 * kDay); // 移动100M
        auto bought = m_db.queryOne("SELECT code FROM packages WHERE owner = ? AND source = 'purchase' AND state = 0 "
                                    "ORDER BY id DESC LIMIT 1",
                                    { mobile });
        if (bought) {
            gift(mobile, bought->text(0), telecom, t + 5 * kDay);
        }
        for (int day = 7; day <= 9; ++day) {
            checkIn(mobile, t + day * kDay);
        }
    }

    // What the accounts hold today: packages of every carrier, some from activities.
    for (const auto& [owner, isp, volume, price] :
         { std::tuple { mobile, "1", 100, 500 }, std::tuple { mobile, "1", 1024, 3500 },
           std::tuple { mobile, "2", 200, 800 }, std::tuple { mobile, "3", 500, 1800 },
           std::tuple { unicom, "3", 100, 500 }, std::tuple { unicom, "3", 2048, 6000 },
           std::tuple { unicom, "3", 500, 1800 }, std::tuple { unicom, "1", 300, 1000 },
           std::tuple { telecom, "2", 500, 1800 }, std::tuple { telecom, "2", 100, 500 },
           std::tuple { telecom, "1", 50, 300 } }) {
        addPackage(owner, isp, volume, price, "system", "", "", now - 2 * kDay);
    }
    auto unicomSmall = m_db.queryOne("SELECT code FROM packages WHERE owner = ? AND isp = '3' AND volume = 100 AND "
                                     "state = 0 ORDER BY id DESC LIMIT 1",
                                     { unicom });
    gift(unicom, unicomSmall->text(0), mobile, now - 1 * kDay);
    for (const std::string& owner : { mobile, unicom }) {
        addPackage(owner, "1", 50, 300, "activity", "", "邀请好友赚流量", now - 5 * kDay);
        addMessage(owner, "activity", 50, "1", "", "邀请好友赚流量", "邀请好友", 0, now - 5 * kDay);
        addMessage(owner, "activity", 30, "1", "", "每日签到领岚币", "连续签到", 1, now - 40 * kDay);
        addMessage(owner, "activity", 100, "3", "", "联通流量加油站", "每周领取", 1, now - 70 * kDay);
    }
    checkIn(mobile, now - 2 * kDay);
    checkIn(mobile, now - 1 * kDay);
    // Friend messages older than a week have been read.
    m_db.run("UPDATE messages SET status = 1 WHERE kind = 'friend' AND created_at < ?", { now - 7 * kDay });
    transaction.commit();
}

} // namespace appsrv
