/*
 * Keeps the accounts, coin balances, packages, check-ins, messages and SMS codes in one SQLite
 * database and turns its rows into the protocol's JSON. createSchema has to run before the other
 * methods, as they expect its tables. Operations that touch several tables do so in one
 * transaction: they change the package or the balance first, look at the number of changed rows to
 * see whether they won, and then write the flow and coin records and messages that the list
 * methods read back. Expected refusals come back as an Outcome with a message for the user. The
 * SMS methods also share a hash key that lives only in memory, so stored code hashes mean nothing
 * to a later process.
 */
#include "tools/appserver/Ledger.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/WireCodec.h"

#include "platform/crypto/Crypto.h"

#include <algorithm>
#include <cstdlib>
#include <set>

// Design notes
// ------------
// 1. A package belongs to a phone number, not to an account: a gift to a number that has
//    not signed up yet waits there and shows once the number registers.
// 2. A package moves through states 0 stocked -> 1 recharged | 2 gifted on | 3 exchanged
//    and never back. Each change is guarded by "state = 0" in its UPDATE, so a package
//    cannot be used twice even if two requests race.
// 3. A gift marks the sender's package as gifted on and creates a new package for the
//    receiver; both sides get their record, the receiver a friend message.
// 4. 岚币 are whole hundredths (INTEGER), so sums never drift; they are written as
//    decimal text only on the wire.

namespace appsrv {

using nlohmann::json;

namespace {

// Upper bound on the rows one list query returns, whatever page size the request names.
constexpr int64_t kMaxPageSize = 100;
// In hundredths like every coin amount here, so 10 is written as "0.1".
constexpr int64_t kCheckInReward = 10;

// Pages count from 1: page 3 with a page size of 20 skips 40 rows.
int64_t offsetOf(const ListWindow& window) {
    return (window.page - 1) * window.pageSize;
}

// Reads the columns by position, so the SELECT in stockedPackages has to keep the order named
// below. The volume is an INTEGER column read as text because every value on the wire is text.
json packageJson(const DbRow& row) {
    // code, isp, volume, lb_price, from_phone, from_name, received_at
    return json { { "code", row.text(0) },
                  { "isp", row.text(1) },
                  { "volume", row.text(2) },
                  { "lbPrice", format::coinsText(row.integer(3)) },
                  { "from", row.text(4) },
                  { "fname", row.text(5) },
                  { "createTime", format::stampText(row.real(6)) } };
}

} // namespace

// Can run at each start: IF NOT EXISTS leaves present tables and their rows alone. For the same
// reason a column added to one of these statements does not reach a table that already exists;
// that takes a step of its own, like the version step below.
void Ledger::createSchema() {
    // packages.code is nullable on purpose: addPackage inserts the row first and derives the code
    // from its id, and SQLite's UNIQUE accepts several NULLs. AUTOINCREMENT keeps ids from being
    // reused, so a code is not handed out twice. The CHECK on users.balance backs up the balance
    // test in purchase.
    m_db.script(R"SQL(
CREATE TABLE IF NOT EXISTS users (
    phone TEXT PRIMARY KEY,
    password TEXT NOT NULL,
    nickname TEXT NOT NULL DEFAULT '',
    sex TEXT NOT NULL DEFAULT '',
    birthday TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    qq TEXT NOT NULL DEFAULT '',
    head_img TEXT NOT NULL DEFAULT '',
    discount INTEGER NOT NULL,
    balance INTEGER NOT NULL DEFAULT 0 CHECK (balance >= 0),
    created_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS packages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT UNIQUE,
    owner TEXT NOT NULL,
    isp TEXT NOT NULL,
    volume INTEGER NOT NULL,
    lb_price INTEGER NOT NULL,
    source TEXT NOT NULL,
    from_phone TEXT NOT NULL DEFAULT '',
    from_name TEXT NOT NULL DEFAULT '',
    received_at REAL NOT NULL,
    state INTEGER NOT NULL DEFAULT 0,
    used_at REAL);
CREATE INDEX IF NOT EXISTS packages_owner ON packages(owner, state);
-- Covers the balance query's per-carrier sums, read on nearly every screen.
CREATE INDEX IF NOT EXISTS packages_sums ON packages(owner, isp, state, volume);
CREATE TABLE IF NOT EXISTS flow_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    owner TEXT NOT NULL,
    type INTEGER NOT NULL,
    isp TEXT NOT NULL,
    volume INTEGER NOT NULL,
    from_phone TEXT NOT NULL DEFAULT '',
    from_name TEXT NOT NULL DEFAULT '',
    to_phone TEXT NOT NULL DEFAULT '',
    to_name TEXT NOT NULL DEFAULT '',
    ope_type TEXT NOT NULL DEFAULT '1',
    package_code TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS flow_records_owner ON flow_records(owner, created_at);
CREATE TABLE IF NOT EXISTS coin_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    owner TEXT NOT NULL,
    evttype TEXT NOT NULL,
    amount INTEGER NOT NULL,
    event TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS coin_records_owner ON coin_records(owner, created_at);
CREATE TABLE IF NOT EXISTS checkins (
    owner TEXT NOT NULL,
    day TEXT NOT NULL,
    reward INTEGER NOT NULL,
    created_at REAL NOT NULL,
    PRIMARY KEY (owner, day));
CREATE TABLE IF NOT EXISTS products (
    model INTEGER PRIMARY KEY,
    isp TEXT NOT NULL,
    name TEXT NOT NULL,
    volume INTEGER NOT NULL,
    price INTEGER NOT NULL,
    createdate TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS activities (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    isp TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    pic TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    begin_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    create_time TEXT NOT NULL,
    state TEXT NOT NULL,
    keyval TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS banners (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT NOT NULL,
    jump_link TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    owner TEXT NOT NULL,
    kind TEXT NOT NULL,
    volume INTEGER NOT NULL,
    isp TEXT NOT NULL,
    from_phone TEXT NOT NULL DEFAULT '',
    send_name TEXT NOT NULL DEFAULT '',
    remark TEXT NOT NULL DEFAULT '',
    status INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS messages_owner ON messages(owner, kind, created_at);
)SQL");
    // Version 1 keeps verification codes hashed (files before it held them in clear; that
    // table goes, and secure_delete overwrites its pages); version 2 counts wrong codes by
    // code and address instead of by number. A code never outlives the process that made
    // it (the key of its hash is that process's), so the older tables simply go.
    auto version = m_db.queryOne("PRAGMA user_version");
    // A new file reports version 0 and passes through here too, where the drops find nothing. This
    // has to come before the script that creates the SMS tables, because CREATE TABLE IF NOT
    // EXISTS would otherwise keep a table of the old layout.
    if (!version || version->integer(0) < 2) {
        // The drops and the new version number are committed together, so an interrupted run
        // starts this step again instead of leaving it half done.
        SqliteDb::Transaction transaction(m_db);
        m_db.script("DROP TABLE IF EXISTS sms_codes; DROP TABLE IF EXISTS sms_failures; PRAGMA user_version = 2;");
        transaction.commit();
    }
    m_db.script(R"SQL(
CREATE TABLE IF NOT EXISTS sms_codes (
    phone TEXT PRIMARY KEY,
    code_hash TEXT NOT NULL DEFAULT '', -- empty once used
    issued_at REAL NOT NULL,
    failures INTEGER NOT NULL DEFAULT 0); -- wrong tries at this code
CREATE TABLE IF NOT EXISTS sms_code_failures ( -- wrong tries at a number's codes, by client
    phone TEXT NOT NULL,
    client TEXT NOT NULL,
    at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS sms_code_failures_client ON sms_code_failures(phone, client, at);
CREATE TABLE IF NOT EXISTS sms_sends ( -- codes sent: to a number, at a client's request
    phone TEXT NOT NULL,
    client TEXT NOT NULL,
    at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS sms_sends_phone ON sms_sends(phone, at);
CREATE INDEX IF NOT EXISTS sms_sends_client ON sms_sends(client, at);
CREATE INDEX IF NOT EXISTS sms_sends_at ON sms_sends(at);
CREATE TABLE IF NOT EXISTS known_clients ( -- who logged in to a number, until the password changes
    phone TEXT NOT NULL,
    client TEXT NOT NULL, -- "a" + address, or "d" + SHA-256 of a device token (never the token)
    seen REAL NOT NULL,
    PRIMARY KEY (phone, client));
CREATE INDEX IF NOT EXISTS known_clients_seen ON known_clients(seen);
)SQL");
}

// Draws a fresh 32-byte key for smsCodeHash in each Ledger. It is not written to the database, so
// a code issued before a restart no longer matches afterwards and the user has to ask for another.
Ledger::Ledger(SqliteDb& db, SmsPolicy smsPolicy) : m_db(db), m_smsPolicy(smsPolicy) {
    auto key = pcrypto::randomBytes(32);
    if (!key) {
        std::abort(); // without a secret key the stored hashes would give the codes away
    }
    m_smsKey = std::move(*key);
}

bool Ledger::hasUsers() {
    return m_db.queryOne("SELECT 1 FROM users LIMIT 1").has_value();
}

// ---- accounts ----

std::optional<UserRecord> Ledger::user(const std::string& phone) {
    auto row =
        m_db.queryOne("SELECT phone, password, nickname, sex, birthday, address, qq, head_img, discount, balance, "
                      "created_at FROM users WHERE phone = ?",
                      { phone });
    if (!row) {
        return std::nullopt;
    }
    UserRecord user;
    user.phone = row->text(0);
    user.passwordHash = row->text(1);
    user.nickname = row->text(2);
    user.sex = row->text(3);
    user.birthday = row->text(4);
    user.address = row->text(5);
    user.qq = row->text(6);
    user.headImg = row->text(7);
    user.discount = row->integer(8);
    user.balance = row->integer(9);
    user.createdAt = row->real(10);
    return user;
}

// Answers false when the number is already registered: OR IGNORE then leaves the existing row,
// with its password and balance, untouched and changes() is 0. The primary key decides, so of two
// sign-ups at once for a number one wins without a separate check beforehand.
bool Ledger::createUser(const std::string& phone, const std::string& passwordHash, int64_t discount, double now) {
    m_db.run("INSERT OR IGNORE INTO users (phone, password, discount, created_at) VALUES (?, ?, ?, ?)",
             { phone, passwordHash, discount, now });
    return m_db.changes() == 1;
}

void Ledger::setPasswordHash(const std::string& phone, const std::string& passwordHash) {
    // The new password and the loss of the known clients take effect together; a client that
    // logged in with the old password must not stay known under the new one.
    SqliteDb::Transaction transaction(m_db);
    m_db.run("UPDATE users SET password = ? WHERE phone = ?", { passwordHash, phone });
    m_db.run("DELETE FROM known_clients WHERE phone = ?", { phone });
    transaction.commit();
}

// Lists the clients of all numbers seen after the given moment, the one seen longest ago first.
// The bound is exclusive, matching keepKnownClients, which deletes rows at or before it.
std::vector<std::pair<std::string, KnownClient>> Ledger::knownClients(double seenAfter) {
    std::vector<std::pair<std::string, KnownClient>> known;
    for (const DbRow& row :
         m_db.query("SELECT phone, client, seen FROM known_clients WHERE seen > ? ORDER BY seen", { seenAfter })) {
        known.push_back({ row.text(0), { row.text(1), row.real(2) } });
    }
    return known;
}

// Replaces the whole list of one number, so the caller passes every client it wants kept; an empty
// list forgets them all. The same DELETE also clears rows of other numbers that were last seen at
// or before seenAfter, which keeps the table from growing.
void Ledger::keepKnownClients(const std::string& phone, const std::vector<KnownClient>& clients, double seenAfter) {
    SqliteDb::Transaction transaction(m_db);
    m_db.run("DELETE FROM known_clients WHERE phone = ? OR seen <= ?", { phone, seenAfter });
    for (const KnownClient& known : clients) {
        // OR REPLACE lets a client that appears twice in the list pass the primary key; the later
        // entry stays.
        m_db.run("INSERT OR REPLACE INTO known_clients (phone, client, seen) VALUES (?, ?, ?)",
                 { phone, known.client, known.seen });
    }
    transaction.commit();
}

// Changes just the members that are present and are strings; a missing member or one of another
// type leaves its column as it was. An empty string is a value and overwrites. All the columns
// change in one transaction.
void Ledger::updateProfile(const std::string& phone, const json& fields) {
    // Only the columns named here can change; the member names come from the protocol.
    static const std::pair<const char*, const char*> kColumns[] = {
        { "headImg", "head_img" },  { "qq", "qq" },   { "birthDay", "birthday" }, { "address", "address" },
        { "nickName", "nickname" }, { "sex", "sex" },
    };
    SqliteDb::Transaction transaction(m_db);
    for (const auto& [member, column] : kColumns) {
        auto it = fields.find(member);
        if (it != fields.end() && it->is_string()) {
            // A placeholder can stand for a value but not for a column name, so the name is joined
            // into the statement. It comes from the fixed table above and not from the request;
            // the value itself is bound.
            m_db.run(std::string("UPDATE users SET ") + column + " = ? WHERE phone = ?",
                     { it->get<std::string>(), phone });
        }
    }
    transaction.commit();
}

// Answers an empty name both for a user without a nickname and for a number that has not signed
// up, which a gift's receiver may be.
std::string Ledger::nicknameOf(const std::string& phone) {
    auto row = m_db.queryOne("SELECT nickname FROM users WHERE phone = ?", { phone });
    return row ? row->text(0) : std::string();
}

// ---- SMS codes ----

std::string Ledger::smsCodeHash(const std::string& phone, const std::string& code) const {
    auto digest = pcrypto::hmacSha1(m_smsKey, pcrypto::bytesOf(phone + ":" + code));
    return fnd::hexString(fnd::Data(digest.begin(), digest.end()));
}

// Answers the new code in clear, for the caller to send, while the table receives its hash alone.
// On a refusal it answers an empty string and fills *refusal, which therefore has to point to an
// Outcome. Three limits are checked in turn: the pause since the last code, the codes per number
// and the codes per client. A refused request has written nothing.
std::string Ledger::issueSmsCode(const std::string& phone, const std::string& client, double now, Outcome* refusal) {
    SqliteDb::Transaction transaction(m_db);
    // The last send time outlives the code, so using a code up or getting it wrong does
    // not open the way to another one sooner.
    auto row = m_db.queryOne("SELECT issued_at FROM sms_codes WHERE phone = ?", { phone });
    // With resendSeconds at 60, a code issued at second 1000 blocks the next one up to 1059.9; at
    // 1060 a new one is given.
    if (row && now < row->real(0) + m_smsPolicy.resendSeconds) {
        *refusal = Outcome::failure(mc::kBadCode, "验证码发送过于频繁，请稍后再试。");
        return {};
    }
    // Counted where they are checked, under the store's lock: requests at once see one
    // another, and one that is refused leaves no row.
    auto sent = [&](const char* column, const std::string& value, double windowSeconds) {
        auto count = m_db.queryOne(std::string("SELECT COUNT(*) FROM sms_sends WHERE ") + column + " = ? AND at > ?",
                                   { value, now - windowSeconds });
        return count ? count->integer(0) : 0;
    };
    if (sent("phone", phone, m_smsPolicy.numberCodesWindowSeconds) >= m_smsPolicy.codesPerNumber) {
        *refusal = Outcome::failure(mc::kBadCode, "该号码今日获取验证码次数已达上限，请明天再试。");
        return {};
    }
    if (sent("client", client, m_smsPolicy.addressCodesWindowSeconds) >= m_smsPolicy.codesPerAddress) {
        *refusal = Outcome::failure(mc::kBadCode, "获取验证码次数过多，请稍后再试。");
        return {};
    }
    // Clears rows that neither limit can still count. The longer of the two windows is used: with
    // windows of 86400 and 3600 seconds, a row two hours old is past the shorter one but still
    // counts for the other and stays.
    m_db.run("DELETE FROM sms_sends WHERE at <= ?",
             { now - std::max(m_smsPolicy.numberCodesWindowSeconds, m_smsPolicy.addressCodesWindowSeconds) });
    m_db.run("INSERT INTO sms_sends (phone, client, at) VALUES (?, ?, ?)", { phone, client, now });
    std::string code = wire::randomDigits(6);
    // Replacing the row voids the number's previous code and sets its failures back to the default
    // 0. The failures per client are in another table and carry on.
    m_db.run("INSERT OR REPLACE INTO sms_codes (phone, code_hash, issued_at) VALUES (?, ?, ?)",
             { phone, smsCodeHash(phone, code), now });
    transaction.commit();
    return code;
}

// Checks in a fixed order: is there a live code, are tries left, does it match. A wrong code is
// counted twice, once against the code itself and once against this client at this number, so
// neither many clients on one code nor one client over many codes gets unlimited guesses. A right
// code leaves both counts as they are.
Outcome Ledger::checkSmsCode(const std::string& phone, const std::string& code, const std::string& client, double now,
                             SmsUse use) {
    SqliteDb::Transaction transaction(m_db);
    auto row = m_db.queryOne("SELECT code_hash, issued_at, failures FROM sms_codes WHERE phone = ?", { phone });
    // An unknown number, a used code and an expired one get the same reply. The lifetime is
    // exclusive: with 300 seconds, a code issued at 1000 is refused from 1300 on.
    if (!row || row->text(0).empty() || now >= row->real(1) + m_smsPolicy.lifetimeSeconds) {
        return Outcome::failure(mc::kBadCode, "验证码已失效，请重新获取。");
    }
    // An address's count outlives the code, so asking for a new code every minute does not
    // buy a stranger new tries.
    double windowStart = now - m_smsPolicy.addressWindowSeconds;
    auto own = m_db.queryOne("SELECT COUNT(*) FROM sms_code_failures WHERE phone = ? AND client = ? AND at > ?",
                             { phone, client, windowStart });
    // Comes before the comparison, so once either limit is reached even the right code is refused.
    // With triesPerCode at 5, the fifth wrong try is still answered as wrong and the sixth request
    // stops here.
    if (row->integer(2) >= m_smsPolicy.triesPerCode || (own && own->integer(0) >= m_smsPolicy.triesPerAddress)) {
        return Outcome::failure(mc::kBadCode, "验证码错误次数过多，请稍后再试。");
    }
    if (row->text(0) != smsCodeHash(phone, code)) {
        m_db.run("UPDATE sms_codes SET failures = failures + 1 WHERE phone = ?", { phone });
        // Old failures are cleared for this number and client alone, by the same window start the
        // count above uses, so no row that still counts is lost.
        m_db.run("DELETE FROM sms_code_failures WHERE phone = ? AND client = ? AND at <= ?",
                 { phone, client, windowStart });
        m_db.run("INSERT INTO sms_code_failures (phone, client, at) VALUES (?, ?, ?)", { phone, client, now });
        // Committed although the check failed: the recorded failure is what limits further
        // guessing, and leaving without a commit would drop it.
        transaction.commit();
        return Outcome::failure(mc::kBadCode, "验证码错误，请重新输入。");
    }
    // A use other than Consume leaves the code valid for a later check. Consuming blanks the hash
    // and keeps the row, because issueSmsCode reads issued_at from it to hold back the next code.
    if (use == SmsUse::Consume) {
        m_db.run("UPDATE sms_codes SET code_hash = '' WHERE phone = ?", { phone });
    }
    transaction.commit();
    return Outcome::success();
}

// ---- balances and packages ----

json Ledger::balances(const std::string& phone) {
    json reply = json::object();
    auto balance = m_db.queryOne("SELECT balance FROM users WHERE phone = ?", { phone });
    reply["korbi"] = format::coinsText(balance ? balance->integer(0) : 0);
    // GROUP BY yields no row for a carrier without packages, so the six members are set to "0"
    // first and the query overwrites those it has sums for.
    for (const char* isp : { "1", "2", "3" }) {
        reply[std::string("u") + isp] = "0";
        reply[std::string("un") + isp] = "0";
    }
    // A CASE without ELSE gives NULL for the other rows, and the SUM of nothing but NULLs is NULL;
    // COALESCE turns that into 0 for a carrier whose packages are all used or all in stock.
    for (const DbRow& sums : m_db.query("SELECT isp, COALESCE(SUM(CASE WHEN state <> 0 THEN volume END), 0), "
                                        "COALESCE(SUM(CASE WHEN state = 0 THEN volume END), 0) "
                                        "FROM packages WHERE owner = ? GROUP BY isp",
                                        { phone })) {
        std::string isp = sums.text(0);
        // Keeps a package of some other carrier code from adding members beyond the six.
        if (isp == "1" || isp == "2" || isp == "3") {
            reply["u" + isp] = sums.text(1);
            reply["un" + isp] = sums.text(2);
        }
    }
    return reply;
}

json Ledger::stockedPackages(const std::string& phone) {
    json list = json::array();
    for (const DbRow& row : m_db.query("SELECT code, isp, volume, lb_price, from_phone, from_name, received_at "
                                       "FROM packages WHERE owner = ? AND state = 0 ORDER BY received_at, id",
                                       { phone })) {
        list.push_back(packageJson(row));
    }
    return list;
}

// Finds a package that this owner can still use. An unknown code, another owner's package and a
// used one all give nothing, so callers answer them alike. This is where ownership is checked: the
// UPDATEs in recharge, gift and exchange name just the code and the state, so they rely on this
// call coming first.
std::optional<Ledger::PackageRow> Ledger::stockedPackage(const std::string& owner, const std::string& code) {
    auto row = m_db.queryOne(
        "SELECT code, isp, volume, lb_price FROM packages WHERE owner = ? AND code = ? AND state = 0", { owner, code });
    if (!row) {
        return std::nullopt;
    }
    return PackageRow { row->text(0), row->text(1), row->integer(2), row->integer(3) };
}

// Stocks a package for a number, writes its flow record and answers the new code. It opens no
// transaction of its own; gift and purchase call it inside theirs, so that the package and
// whatever paid for it stand or fall together.
std::string Ledger::addPackage(const std::string& owner, const std::string& isp, int64_t volume, int64_t lbPrice,
                               const std::string& source, const std::string& fromPhone, const std::string& fromName,
                               double at) {
    m_db.run("INSERT INTO packages (owner, isp, volume, lb_price, source, from_phone, from_name, received_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             { owner, isp, volume, lbPrice, source, fromPhone, fromName, at });
    // The first row, id 1, gets the code "10000001". The id is known only after the INSERT, hence
    // the second statement.
    std::string code = std::to_string(10000000 + m_db.lastInsertId());
    // The UPDATE leaves the last insert id alone, but addFlowRecord below inserts a row of its
    // own, so both uses of the id have to come before that call.
    m_db.run("UPDATE packages SET code = ? WHERE id = ?", { code, m_db.lastInsertId() });
    // Record type 3 marks a purchase and 0 a package received in any other way, a gift for
    // example. The other types are written by their own operations: 1 recharge, 2 gift sent, 4
    // exchange.
    int64_t recordType = source == "purchase" ? 3 : 0;
    addFlowRecord(owner, recordType, isp, volume, fromPhone, fromName, owner, nicknameOf(owner), code, at);
    return code;
}

void Ledger::addFlowRecord(const std::string& owner, int64_t type, const std::string& isp, int64_t volume,
                           const std::string& fromPhone, const std::string& fromName, const std::string& toPhone,
                           const std::string& toName, const std::string& packageCode, double at,
                           const std::string& opeType) {
    m_db.run("INSERT INTO flow_records (owner, type, isp, volume, from_phone, from_name, to_phone, to_name, "
             "package_code, created_at, ope_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             { owner, type, isp, volume, fromPhone, fromName, toPhone, toName, packageCode, at, opeType });
}

// Amounts are stored without a sign; the evttype tells the direction. Here "1" is spent on a
// purchase, "2" is credited by an exchange, "3" is the daily check-in and "4" its streak bonus.
void Ledger::addCoinRecord(const std::string& owner, const std::string& evttype, int64_t amount,
                           const std::string& event, double at) {
    m_db.run("INSERT INTO coin_records (owner, evttype, amount, event, created_at) VALUES (?, ?, ?, ?, ?)",
             { owner, evttype, amount, event, at });
}

void Ledger::addMessage(const std::string& owner, const std::string& kind, int64_t volume, const std::string& isp,
                        const std::string& fromPhone, const std::string& sendName, const std::string& remark,
                        int64_t status, double at) {
    m_db.run("INSERT INTO messages (owner, kind, volume, isp, from_phone, send_name, remark, status, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             { owner, kind, volume, isp, fromPhone, sendName, remark, status, at });
}

// Uses a package up on the owner's own number. The checks before the transaction choose the
// message; the guarded UPDATE then decides, because the package may have been used in between.
Outcome Ledger::recharge(const std::string& phone, const std::string& code, double now) {
    auto package = stockedPackage(phone, code);
    if (!package) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    // A package can be recharged only on a number of its own carrier. One of another carrier stays
    // in stock, where it can still be given away or exchanged.
    auto ownCarrier = format::carrierOfNumber(phone);
    if (!ownCarrier || *ownCarrier != package->isp) {
        return Outcome::failure(mc::kRefused, "该流量包与您的号码不属于同一运营商，无法充值。");
    }
    SqliteDb::Transaction transaction(m_db);
    m_db.run("UPDATE packages SET state = 1, used_at = ? WHERE code = ? AND state = 0", { now, code });
    // Zero changed rows mean the package left state 0 after it was looked up. Nothing has been
    // written by then, so returning without a commit loses nothing.
    if (m_db.changes() != 1) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    addFlowRecord(phone, 1, package->isp, package->volume, phone, nicknameOf(phone), phone, nicknameOf(phone), code,
                  now);
    transaction.commit();
    return Outcome::success();
}

// Hands a package on by closing the sender's row and stocking a new one, with a new code, for the
// receiver. Volume, carrier and price carry over, so the receiver can exchange it for the same
// price. The receiver needs no account; the name is then empty in the sender's record.
Outcome Ledger::gift(const std::string& phone, const std::string& code, const std::string& receiver, double now) {
    auto package = stockedPackage(phone, code);
    if (!package) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    SqliteDb::Transaction transaction(m_db);
    m_db.run("UPDATE packages SET state = 2, used_at = ? WHERE code = ? AND state = 0", { now, code });
    if (m_db.changes() != 1) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    std::string senderName = nicknameOf(phone);
    std::string receiverName = nicknameOf(receiver);
    addFlowRecord(phone, 2, package->isp, package->volume, phone, senderName, receiver, receiverName, code, now);
    // Also writes the receiver's flow record, of type 0, so gift itself adds just the sender's.
    addPackage(receiver, package->isp, package->volume, package->lbPrice, "gift", phone, senderName, now);
    // The message falls back to the phone number for a sender without a nickname, while the flow
    // records and the package keep the empty name. Status 0 is the state updateMessages later
    // turns into 1.
    addMessage(receiver, "friend", package->volume, package->isp, phone, senderName.empty() ? phone : senderName, "", 0,
               now);
    transaction.commit();
    return Outcome::success();
}

// Turns a package into coins at the owner's own discount rate. Unlike recharge it needs an
// account, since the discount and the balance are kept there.
Outcome Ledger::exchange(const std::string& phone, const std::string& code, double now) {
    auto package = stockedPackage(phone, code);
    auto owner = user(phone);
    if (!package || !owner) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    // The discount is a percentage and adding 50 rounds to the nearest hundredth: a price of 1050
    // at 95 gives 99750 + 50 = 99800, divided by 100 is 998, where plain division would give 997.
    int64_t credit = (package->lbPrice * owner->discount + 50) / 100;
    SqliteDb::Transaction transaction(m_db);
    m_db.run("UPDATE packages SET state = 3, used_at = ? WHERE code = ? AND state = 0", { now, code });
    if (m_db.changes() != 1) {
        return Outcome::failure(mc::kRefused, "该流量包不存在或已被使用。");
    }
    m_db.run("UPDATE users SET balance = balance + ? WHERE phone = ?", { credit, phone });
    addFlowRecord(phone, 4, package->isp, package->volume, phone, owner->nickname, "", "", code, now);
    // The event text packs carrier and volume, so a package of 100 for carrier "1" is recorded as
    // "1||100". purchase writes the same form.
    addCoinRecord(phone, "2", credit, package->isp + "||" + std::to_string(package->volume), now);
    transaction.commit();
    return Outcome::success();
}

// Buys count packages of one product. Carrier, volume and price come from the products table, so
// the request has no say in what is paid. The coins are taken first, and the packages and the coin
// record follow in the same transaction.
Outcome Ledger::purchase(const std::string& phone, int64_t model, int64_t count, double now) {
    auto product = m_db.queryOne("SELECT isp, volume, price FROM products WHERE model = ?", { model });
    if (!product) {
        return Outcome::failure(mc::kRefused, "该流量包已下架，请选择其他流量包。");
    }
    std::string isp = product->text(0);
    int64_t volume = product->integer(1);
    int64_t price = product->integer(2);
    int64_t cost = price * count;
    SqliteDb::Transaction transaction(m_db);
    // Test and deduction are one statement, so two purchases at once cannot both spend the same
    // coins. With a price of 1050 and a count of 3 the balance has to hold 3150; if it falls
    // short, or the number has no account, no row changes.
    m_db.run("UPDATE users SET balance = balance - ? WHERE phone = ? AND balance >= ?", { cost, phone, cost });
    if (m_db.changes() != 1) {
        return Outcome::failure(mc::kNotEnoughCoins, "岚币余额不足。");
    }
    for (int64_t i = 0; i < count; ++i) {
        // Each package gets its own row, code and flow record, so they can be used one by one. The
        // coin record below covers them all together: three packages of 100 for carrier "1" give
        // one record with "1||300".
        addPackage(phone, isp, volume, price, "purchase", "", "", now);
    }
    addCoinRecord(phone, "1", cost, isp + "||" + std::to_string(volume * count), now);
    transaction.commit();
    return Outcome::success();
}

// ---- lists ----

json Ledger::flowList(const std::string& phone, int64_t type, const ListWindow& window) {
    json reply = json::object();
    json records = json::array();
    int64_t pageSize = std::min(window.pageSize, kMaxPageSize);
    if (type == 0) {
        // Received red envelopes: every package that came to the number by gift, activity
        // or from the operator, used or not; purchases are not envelopes.
        const char* where = "FROM packages WHERE owner = ? AND source <> 'purchase' AND received_at >= ? AND "
                            "received_at < ?";
        // An aggregate without GROUP BY yields one row even when nothing matches, so totals is
        // used without a test; COALESCE supplies the 0 for the sum of no rows.
        auto totals = m_db.queryOne(std::string("SELECT COUNT(*), COALESCE(SUM(volume), 0) ") + where,
                                    { phone, window.begin, window.end });
        reply["count"] = totals->text(0);
        reply["sum"] = totals->text(1);
        std::string ownName = nicknameOf(phone);
        // Reading packages instead of flow_records gives the current state as next_type, which
        // shows whether the envelope is still in stock (0) or what became of it. The id breaks
        // ties between equal times, so pages keep a stable order.
        for (const DbRow& row :
             m_db.query(std::string("SELECT code, isp, volume, from_phone, from_name, received_at, state ") + where +
                            " ORDER BY received_at DESC, id DESC LIMIT ? OFFSET ?",
                        { phone, window.begin, window.end, pageSize, offsetOf(window) })) {
            records.push_back(json { { "hongbao", row.text(0) },
                                     { "isp", row.text(1) },
                                     { "volume", row.text(2) },
                                     { "from", row.text(3) },
                                     { "fname", row.text(4) },
                                     { "to", phone },
                                     { "tname", ownName },
                                     { "createTime", format::stampText(row.real(5)) },
                                     { "next_type", row.text(6) },
                                     { "type", "0" } });
        }
    } else {
        std::string where = "FROM flow_records WHERE owner = ? AND created_at >= ? AND created_at < ?";
        // The arguments follow the order of the placeholders. The totals query runs before the
        // page size and offset are added, because its text has no LIMIT and OFFSET to take them.
        std::vector<DbValue> args { phone, window.begin, window.end };
        if (type != 8) {
            where += " AND type = ?";
            args.emplace_back(type);
        }
        auto totals = m_db.queryOne("SELECT COUNT(*), COALESCE(SUM(volume), 0) " + where, args);
        reply["count"] = totals->text(0);
        reply["sum"] = totals->text(1);
        args.emplace_back(pageSize);
        args.emplace_back(offsetOf(window));
        for (const DbRow& row : m_db.query("SELECT type, isp, volume, from_phone, from_name, to_phone, to_name, "
                                           "ope_type, package_code, created_at " +
                                               where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                           args)) {
            records.push_back(json { { "type", row.text(0) },
                                     { "isp", row.text(1) },
                                     { "volume", row.text(2) },
                                     { "from", row.text(3) },
                                     { "fname", row.text(4) },
                                     { "to", row.text(5) },
                                     { "tname", row.text(6) },
                                     { "opeType", row.text(7) },
                                     { "hongbao", row.text(8) },
                                     { "createTime", format::stampText(row.real(9)) } });
        }
    }
    reply["his"] = std::move(records);
    return reply;
}

// Lists one page of a number's coin records, newest first, with the count for the whole window.
// Type 0 means every kind.
json Ledger::coinList(const std::string& phone, int64_t type, const ListWindow& window) {
    std::string where = "FROM coin_records WHERE owner = ? AND created_at >= ? AND created_at < ?";
    std::vector<DbValue> args { phone, window.begin, window.end };
    if (type != 0) {
        where += " AND evttype = ?";
        // evttype is a TEXT column, so the number is compared in its text form: type 3 looks for
        // "3".
        args.emplace_back(std::to_string(type));
    }
    auto totals = m_db.queryOne("SELECT COUNT(*) " + where, args);
    args.emplace_back(std::min(window.pageSize, kMaxPageSize));
    args.emplace_back(offsetOf(window));
    json records = json::array();
    for (const DbRow& row : m_db.query("SELECT evttype, amount, event, created_at " + where +
                                           " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                       args)) {
        records.push_back(json { { "evttype", row.text(0) },
                                 { "type", row.text(0) },
                                 { "amount", format::coinsText(row.integer(1)) },
                                 { "event", row.text(2) },
                                 { "time", format::stampText(row.real(3)) } });
    }
    // The count is text like the rest of the reply, and the totals row is there even when nothing
    // matches.
    return json { { "count", totals->text(0) }, { "his", std::move(records) } };
}

// ---- check-in ----

Outcome Ledger::checkIn(const std::string& phone, double now) {
    std::string today = format::dayText(now);
    std::set<std::string> recent;
    for (const DbRow& row :
         m_db.query("SELECT day FROM checkins WHERE owner = ? AND created_at >= ?", { phone, now - 40 * 86400.0 })) {
        recent.insert(row.text(0));
    }
    if (recent.count(today)) {
        return Outcome::failure(mc::kRefused, "今日已签到，明日再来吧。");
    }
    // Days in a row, today included.
    int streak = 1;
    // Steps back a day at a time until a day is missing. With check-ins yesterday and the day
    // before, the streak goes from 1 to 3 and stops at the third day back.
    while (recent.count(format::dayText(now - streak * 86400.0))) {
        ++streak;
    }
    // The bonus is for the exact day: day 7 adds 50, so 60 hundredths or "0.6" in all, and day 8
    // is back to the plain reward of 10.
    int64_t bonus = streak == 7 ? 50 : streak == 15 ? 150 : streak == 30 ? 500 : 0;
    SqliteDb::Transaction transaction(m_db);
    m_db.run("INSERT INTO checkins (owner, day, reward, created_at) VALUES (?, ?, ?, ?)",
             { phone, today, kCheckInReward + bonus, now });
    m_db.run("UPDATE users SET balance = balance + ? WHERE phone = ?", { kCheckInReward + bonus, phone });
    // Reward and bonus go into separate records, though the check-in row and the balance take
    // their sum. On day 7 the records are 10 with "0.1" and 50 with "7||0.5".
    addCoinRecord(phone, "3", kCheckInReward, format::coinsText(kCheckInReward), now);
    if (bonus > 0) {
        addCoinRecord(phone, "4", bonus, std::to_string(streak) + "||" + format::coinsText(bonus), now);
    }
    transaction.commit();
    return Outcome::success(json { { "signLbCount", format::coinsText(kCheckInReward + bonus) } });
}

// Lists the check-ins from begin up to but not including end, oldest first. Each reward shown is
// the stored sum of the daily amount and any bonus.
json Ledger::checkInHistory(const std::string& phone, double begin, double end) {
    json list = json::array();
    for (const DbRow& row :
         m_db.query("SELECT created_at, reward FROM checkins WHERE owner = ? AND created_at >= ? AND created_at < ? "
                    "ORDER BY created_at",
                    { phone, begin, end })) {
        list.push_back(json { { "signTime", format::signTimeText(row.real(0)) },
                              { "signLbCount", format::coinsText(row.integer(1)) } });
    }
    return list;
}

// ---- catalogue ----

json Ledger::products() {
    json list = json::array();
    for (const DbRow& row :
         m_db.query("SELECT model, isp, name, volume, price, createdate FROM products ORDER BY isp, volume")) {
        list.push_back(json { { "model", row.text(0) },
                              { "isp", row.text(1) },
                              { "name", row.text(2) },
                              { "volume", row.text(3) },
                              { "tmprice", format::coinsText(row.integer(4)) },
                              { "createdate", row.text(5) } });
    }
    return list;
}

json Ledger::banners() {
    json list = json::array();
    for (const DbRow& row : m_db.query("SELECT url, jump_link, title FROM banners ORDER BY id")) {
        list.push_back(json { { "url", row.text(0) }, { "jumpLink", row.text(1) }, { "title", row.text(2) } });
    }
    return list;
}

json Ledger::activities(const std::string& type, const std::string& carrier, int64_t page, int64_t pageSize) {
    // Carrier "5" asks for every activity; an activity of carrier "5" is open to all.
    json list = json::array();
    for (const DbRow& row : m_db.query("SELECT address, begin_time, create_time, description, end_time, isp, pic, "
                                       "state, title, keyval FROM activities "
                                       "WHERE (? = '' OR type = ?) AND (? = '5' OR isp = ? OR isp = '5') "
                                       "ORDER BY id LIMIT ? OFFSET ?",
                                       { type, type, carrier, carrier, std::min(pageSize, kMaxPageSize),
                                         (page - 1) * std::min(pageSize, kMaxPageSize) })) {
        list.push_back(json { { "address", row.text(0) },
                              { "beginTime", row.text(1) },
                              { "createTime", row.text(2) },
                              { "desc", row.text(3) },
                              { "endTime", row.text(4) },
                              { "isp", row.text(5) },
                              { "pic", row.text(6) },
                              { "state", row.text(7) },
                              { "title", row.text(8) },
                              { "keyval", row.text(9) } });
    }
    return list;
}

// ---- messages ----

json Ledger::messages(const std::string& phone, const std::string& kind, int64_t status, int64_t page,
                      int64_t pageSize) {
    std::string sql = "SELECT id, volume, isp, from_phone, send_name, status, remark, created_at FROM messages "
                      "WHERE owner = ? AND kind = ?";
    std::vector<DbValue> args { phone, kind };
    if (status == 0 || status == 1) {
        sql += " AND status = ?";
        args.emplace_back(status);
    }
    sql += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
    // Capped before the offset is worked out, so that consecutive pages join up even when the
    // request asks for more than the limit.
    int64_t size = std::min(pageSize, kMaxPageSize);
    args.emplace_back(size);
    args.emplace_back((page - 1) * size);
    json list = json::array();
    for (const DbRow& row : m_db.query(sql, args)) {
        list.push_back(json { { "id", row.text(0) },
                              { "volume", row.text(1) },
                              { "isp", row.text(2) },
                              { "from", row.text(3) },
                              { "send", row.text(4) },
                              { "status", row.text(5) },
                              { "remark", row.text(6) },
                              { "createtime", format::stampText(row.real(7)) } });
    }
    return list;
}

// Action 0 marks messages as read (status 1) and any other action deletes. An empty id stands for
// all messages of the kind only when marking; for a deletion it fails parseCount and is refused,
// so one request cannot wipe the list. Marking everything succeeds even when there are no
// messages.
Outcome Ledger::updateMessages(const std::string& phone, const std::string& kind, const std::string& messageId,
                               int64_t action) {
    if (action == 0 && messageId.empty()) {
        m_db.run("UPDATE messages SET status = 1 WHERE owner = ? AND kind = ?", { phone, kind });
        return Outcome::success();
    }
    auto id = format::parseCount(messageId, INT64_MAX / 10);
    if (!id) {
        return Outcome::failure(mc::kBadRequest, "消息编号不正确。");
    }
    if (action == 0) {
        // Owner and kind are part of the condition, so an id that belongs to another number or
        // another kind matches nothing.
        m_db.run("UPDATE messages SET status = 1 WHERE owner = ? AND kind = ? AND id = ?", { phone, kind, *id });
    } else {
        m_db.run("DELETE FROM messages WHERE owner = ? AND kind = ? AND id = ?", { phone, kind, *id });
    }
    // SQLite counts the rows an UPDATE matches even if their value stays the same, so marking a
    // message that is already read succeeds; 0 means there is no such message.
    if (m_db.changes() != 1) {
        return Outcome::failure(mc::kRefused, "该消息不存在。");
    }
    return Outcome::success();
}

} // namespace appsrv
