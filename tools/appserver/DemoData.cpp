#include "tools/appserver/Ledger.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/PasswordHash.h"

#include <algorithm>
#include <tuple>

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
    // Activities of type "2" (the home's and the earn-data tab's list): more than a page of 10 for all carriers ("5"),
    // fewer than 10 for any one carrier (its own and those open to all). Type "0": more than a page, all carriers. The
    // first rows show each address form the application meets: a query already present, none, no scheme; one has run
    // out.
    struct DemoActivity {
        const char* type;
        const char* isp;
        const char* title;
        const char* description;
        const char* state;
        const char* address; // a path on this server, or a whole address
    };
    static constexpr DemoActivity kActivities[] = {
        { "2", "5", "每日签到领岚币", "每天签到领取0.1岚币，连续签到奖励更多。", "0", "activity?id=1" },
        { "2", "5", "邀请好友赚流量", "每邀请一位好友注册，双方各得30M流量。", "0", "activity" },
        { "2", "1", "移动用户专享流量包", "移动用户完成任务即可领取50M流量。", "0",
          "{host}/rezuvuDovirozuv/page/activity?id=3" },
        { "2", "5", "春节流量红包雨", "春节期间每天三场流量红包雨。", "1", "activity?id=4" },
        { "2", "3", "联通流量加油站", "联通用户每周可领取一次100M流量。", "0", "activity?id=5" },
        { "2", "2", "电信周末狂欢", "电信用户周末参与活动赢取流量红包。", "0", "activity?id=6" },
        { "2", "1", "移动新用户礼包", "新注册移动用户送100M流量。", "0", "activity?id=7" },
        { "2", "5", "岚币兑换月", "本月兑换流量享九折。", "0", "activity?id=8" },
        { "2", "1", "移动夜间流量", "夜间流量包限时五折。", "0", "activity?id=9" },
        { "2", "3", "联通好友互赠", "联通用户互赠流量免手续费。", "0", "activity?id=10" },
        { "2", "2", "电信流量翻倍", "电信用户充值流量翻倍。", "0", "activity?id=11" },
        { "2", "1", "移动充值返岚币", "移动用户充值满500M返5岚币。", "0", "activity?id=12" },
        { "0", "5", "看视频赚流量", "观看完整视频即得10M流量。", "0", "activity?id=101" },
        { "0", "5", "下载应用领流量", "下载并打开指定应用得20M流量。", "0", "activity?id=102" },
        { "0", "5", "问卷调查", "完成问卷即得30M流量。", "0", "activity?id=103" },
        { "0", "5", "分享得流量", "分享活动到朋友圈得10M流量。", "0", "activity?id=104" },
        { "0", "5", "答题闯关", "答对十题得50M流量。", "0", "activity?id=105" },
        { "0", "5", "绑定邮箱", "绑定邮箱送10M流量。", "0", "activity?id=106" },
        { "0", "5", "完善资料", "完善个人资料送20M流量。", "0", "activity?id=107" },
        { "0", "5", "关注公众号", "关注公众号领取30M流量。", "0", "activity?id=108" },
        { "0", "5", "周末抽奖", "周末抽奖赢取1G流量。", "0", "activity?id=109" },
        { "0", "5", "连续登录", "连续登录七天送50M流量。", "0", "activity?id=110" },
        { "0", "5", "推荐有礼", "推荐好友下载得30M流量。", "1", "activity?id=111" },
        { "0", "5", "流量竞猜", "猜中比分赢流量。", "0", "activity?id=112" },
    };
    int typeTwo = 0;
    int typeZero = 0;
    for (const DemoActivity& activity : kActivities) {
        std::string address = activity.address;
        if (address.find("{host}") == std::string::npos) {
            address = "http://{host}/rezuvuDovirozuv/page/" + address;
        }
        // The earn-data tab shows type "0" pictures as wide strips; the home rows as squares.
        std::string picture = std::string(activity.type) == "0" ? "banner" + std::to_string(4 + typeZero++)
                                                                : "activity" + std::to_string(1 + typeTwo++);
        m_db.run("INSERT INTO activities (type, isp, title, description, pic, address, begin_time, end_time, "
                 "create_time, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 { std::string(activity.type), std::string(activity.isp), std::string(activity.title),
                   std::string(activity.description), "http://{host}/rezuvuDovirozuv/pic/" + picture + ".png", address,
                   format::dayText(now - 60 * kDay), format::dayText(now + 60 * kDay),
                   format::stampText(now - 61 * kDay), std::string(activity.state) });
    }
    // Pictures and pages served by this server; the last banner opens nothing.
    static constexpr std::tuple<const char*, const char*, const char*> kBanners[] = {
        { "banner1", "banner?id=1", "流量沐栖，随时随地用流量" },
        { "banner2", "banner?id=2", "岚币兑流量，超值优惠" },
        { "banner3", "", "好友互赠，流量不浪费" },
    };
    for (const auto& [picture, page, title] : kBanners) {
        std::string jump = *page ? "http://{host}/rezuvuDovirozuv/page/" + std::string(page) : "";
        m_db.run("INSERT INTO banners (url, jump_link, title) VALUES (?, ?, ?)",
                 { "http://{host}/rezuvuDovirozuv/pic/" + std::string(picture) + ".png", jump, std::string(title) });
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
        // Data earned in an activity each month: more than a page of activity messages.
        static constexpr std::pair<const char*, const char*> kEarned[] = {
            { "每日签到领岚币", "连续签到" },
            { "邀请好友赚流量", "邀请好友" },
            { "岚币兑换月", "兑换奖励" },
            { "移动夜间流量", "夜间任务" },
        };
        const auto& [activity, remark] = kEarned[month % 4];
        addMessage(mobile, "activity", 10 * (1 + month % 5), "1", "", activity, remark, 1, t + 6 * kDay);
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
    // Record forms the operations above never make: recharges under way and failed, type 5 (which the statement shows
    // as a purchase), a type the data statement leaves out (7), and a credit of 10.2 岚币. No other types: the
    // statement shows only 0 to 5, and any other as a row without text.
    std::string mobileName = nicknameOf(mobile);
    addFlowRecord(mobile, 1, "1", 300, mobile, mobileName, mobile, mobileName, "", now - 3 * 3600, "0");
    addFlowRecord(mobile, 1, "2", 2048, mobile, mobileName, mobile, mobileName, "", now - 4 * 3600, "2");
    addFlowRecord(mobile, 5, "3", 100, mobile, mobileName, "", "", "", now - 5 * 3600);
    addFlowRecord(mobile, 7, "2", 30, mobile, mobileName, "", "", "", now - 7 * 3600);
    addCoinRecord(mobile, "2", 1020, "1||300", now - 9 * 3600);
    m_db.run("UPDATE users SET balance = balance + 1020 WHERE phone = ?", { mobile });
    // Friend messages older than a week have been read.
    m_db.run("UPDATE messages SET status = 1 WHERE kind = 'friend' AND created_at < ?", { now - 7 * kDay });
    transaction.commit();
}

void Ledger::addDemoRecords(const std::string& phone, int64_t count, double now) {
    // The types the data statement shows, and 7, which it leaves out. Seven of them, so that the cycles of three
    // recharge states and six volumes meet every type.
    static constexpr int64_t kTypes[] = { 0, 1, 2, 3, 4, 5, 7 };
    static constexpr int64_t kVolumes[] = { 50, 100, 300, 500, 1024, 2048 };
    static constexpr const char* kOpeTypes[] = { "1", "0", "2" };
    std::string name = nicknameOf(phone);
    // Newest first, every record at its own moment within the last 360 days.
    double step = 360 * kDay / static_cast<double>(std::max<int64_t>(count, 1));
    SqliteDb::Transaction transaction(m_db);
    for (int64_t i = 0; i < count; ++i) {
        double at = now - 600 - static_cast<double>(i) * step;
        std::string isp = std::to_string(1 + i % 3);
        int64_t volume = kVolumes[i % std::size(kVolumes)];
        addFlowRecord(phone, kTypes[i % std::size(kTypes)], isp, volume, phone, name, "13012345678", "小枢", "", at,
                      kOpeTypes[i % std::size(kOpeTypes)]);
        std::string evttype = std::to_string(1 + i % 4);
        std::string event = evttype == "3" ? "0.1" : evttype == "4" ? "7||0.5" : isp + "||" + std::to_string(volume);
        addCoinRecord(phone, evttype, 10 + (i % 7) * 255, event, at);
    }
    transaction.commit();
}

} // namespace appsrv
