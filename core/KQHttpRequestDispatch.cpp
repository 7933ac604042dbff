#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQHttpRequest.h"
#include "core/KQHttpRequestInternal.h"
#include "core/KQServerInterface.h"
#include "core/LoadingOverlay.h"
#include "core/LogMask.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <utility>

// Reply dispatch of the encrypted channel. States of one reply: opened (or not) ->
// parsed (or not) -> judged by "mc": expired key (re-login), success (the handler of its
// reply code) or failure (the server's message). The pending prompt code m_index is -1
// while a reply is handled, the reply code while its success prompt is open, 0 otherwise.

using kqroad::integerOf;
using kqroad::memberOf;
using kqroad::post;
using kqroad::textOf;

namespace {

constexpr size_t kReplyLogBytes = 480; // of a reply's masked text on its detail line

bool isPlainReplyCode(const std::string& code) {
    return code == "100001" || code == "100071";
}

// Adds amounts of data from a reply. A sum past the signed 64-bit range is held at its
// end (no account holds that much; the amounts are the server's) and `held` is set.
int64_t addAmounts(int64_t a, int64_t b, bool& held) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        held = true;
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

void logHeldSum(const char* what) {
    fnd::logf("KQHttpRequest: the data amounts of %s do not fit a 64-bit number; their sum is held at the limit", what);
}

} // namespace

void KQHttpRequest::requestFinished(const HcRequestPtr& request) {
    m_index = -1;
    kqroad::RequestTag tag = kqroad::tagOf(*request);
    const std::string& code = tag.code; // every request of this channel carries its tag
    // A key request or a logout has ended once its answer has been dealt with, whatever
    // it was.
    struct AnswerDealtWith {
        KQHttpRequest* self;
        const std::string& code;
        std::string keyBefore;
        ~AnswerDealtWith() {
            if (code == "100001") {
                const std::string& key = self->m_desSecretKey;
                self->plainKeyRequestEnded(!key.empty() && key != keyBefore);
            } else if (code == kLogoutCode) {
                self->logoutEnded();
            }
        }
    } answerDealtWith { this, code, m_desSecretKey };
    // Read once: a compressed body is inflated on each read.
    std::optional<fnd::Data> data = request->responseData();
    std::string raw = data ? fnd::stringFromData(*data) : std::string();

    std::optional<std::string> body;
    if (isPlainReplyCode(code)) {
        body = raw;
    } else {
        // A reply is sealed under the key that opened its request: the key this request
        // was sealed with, which is still the session key unless a new one came meanwhile.
        std::string key = tag.key.empty() ? m_desSecretKey : tag.key;
        std::optional<std::string> text;
        if (data) {
            text = request->responseEncoding().decode(*data);
        }
        if (text && !key.empty()) {
            body = openEnvelope(*text, key);
        }
        auto clear = kqroad::parseObject(raw);
        if (clear && textOf(*clear, "mc") == "QRC:0005") {
            sessionExpired(request, true);
            return;
        }
        if (!body) {
            fnd::logf("KQHttpRequest: reply to %s, %zu bytes, does not open; ignored", code.c_str(), raw.size());
        }
    }
    if (!body) {
        if (!isReloginRunning()) {
            LoadingOverlay::hide();
        }
        return;
    }
    auto parsed = kqroad::parseObject(*body);
    if (!parsed) {
        fnd::logf("KQHttpRequest: reply to %s is not a JSON object; ignored", code.c_str());
        if (!isReloginRunning()) {
            LoadingOverlay::hide();
        }
        return;
    }
    const fnd::Json& reply = *parsed;
    if (!isPlainReplyCode(code) && fnd::debugLogging()) {
        // Built in place: formatting a long reply through printf would walk it twice more.
        std::string line =
            fnd::stringFormat("KQHttpRequest: reply to %s, %zu bytes sealed: ", code.c_str(), raw.size());
        const size_t head = line.size();
        logmask::appendMaskedJsonText(line, reply);
        // A list reply runs to thousands of characters; its start says what came back.
        if (line.size() - head > kReplyLogBytes) {
            const size_t whole = line.size() - head;
            size_t cut = head + kReplyLogBytes;
            while (cut > head && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
                --cut; // not inside a character
            }
            line.resize(cut);
            line += fnd::stringFormat("... (%zu of %zu bytes shown)", cut - head, whole);
        }
        fnd::debugLog(line);
    }
    std::string mc = textOf(reply, "mc").value_or("");
    int64_t replyCode = integerOf(reply, "code");

    if (mc == "QRC:0005") {
        sessionExpired(request, false);
        return;
    }
    if (mc == "DELIVRD") {
        std::string outer = std::exchange(m_answeringRequest, tag.json);
        bool outerHome = std::exchange(m_answeringHome, tag.forHome);
        dispatchSuccess(replyCode, std::move(*parsed)); // the reply is not read after this
        m_answeringRequest = std::move(outer);
        m_answeringHome = outerHome;
        return;
    }
    if (replyCode == 200050) {
        post("notification_login_fail_300190");
        return;
    }
    LoadingOverlay::hide();
    std::string ms = textOf(reply, "ms").value_or("");
    if (!ms.empty()) {
        promptInfo(ms);
    }
}

void KQHttpRequest::dispatchSuccess(int64_t code, fnd::Json reply) {
    switch (code) {
    case 100000:
        LoadingOverlay::hide();
        if (!takeSessionKey(reply)) {
            fnd::log("KQHttpRequest: the session key answer does not open; no key is held");
        }
        break;
    case 100010:
        handleData_100010(reply);
        break;
    case 100020:
        handleData_100020(reply);
        break;
    case 100030:
        m_index = 100030;
        promptInfo("恭喜注册成功!");
        break;
    case 100040:
        post("notification_login_success_300130");
        break;
    case 100050:
        m_index = 100050;
        keepRecoveredPassword();
        promptInfo("密码找回成功!");
        break;
    case 100060:
        m_index = 100060;
        post("notification_login_success_300160");
        promptInfo("密码修改成功!");
        break;
    case 100070:
        KQServerInterface::getDesSecretKey();
        break;
    case 100080:
        post("notification_login_success_100080", reply);
        break;
    case 100090:
        handleData_100090(reply);
        break;
    case 100100:
        handleData_100100(reply);
        break;
    case 100110:
        handleData_100110(reply);
        break;
    case 100130:
        handleData_100130(reply);
        break;
    case 100140:
        handleData_100140(reply);
        break;
    case 200010:
        post("notification_login_success_300040");
        break;
    case 200020:
        post("notification_login_success_300050");
        break;
    case 200030:
        post("notification_login_success_300060");
        break;
    case 200040:
        handleData_200040(reply);
        break;
    case 200060:
        showMessage("岚币兑换流量成功");
        post("notification_login_success_300080");
        break;
    case 200070:
        post("notification_login_success_300140");
        break;
    case 200080:
        balanceStep(reply);
        break;
    case 200090:
        handleData_200090(reply);
        break;
    case 200100:
        handleData_200100(reply);
        break;
    case 200110:
        handleData_200110(reply);
        break;
    case 200120:
        handleData_200120(reply);
        break;
    case 300020:
        handleData_300020(reply);
        break;
    case 300200:
        handleData_300200(reply);
        break;
    case 400010:
        handleData_400010(std::move(reply));
        break;
    default:
        break;
    }
}

void KQHttpRequest::keepRecoveredPassword() {
    // Stored as the answer arrives, not when its prompt is closed: a run that ends while the
    // prompt shows, or a reply that comes meanwhile (the prompt then posts nothing), would
    // keep the old password, which the next login sends, a wrong one the server counts.
    // Without blanks, as the recovery screen stores the number.
    auto request = kqroad::parseObject(m_answeringRequest);
    const auto number = request ? textOf(*request, "uphone") : std::nullopt;
    const auto password = request ? textOf(*request, "newPass") : std::nullopt;
    if (!number || number->empty() || !password || password->empty()) {
        return;
    }
    KQDataStorage::saveInfo(*number, "uname");
    KQDataStorage::saveInfo(*password, "pwd");
}

void KQHttpRequest::handleData_100010(const fnd::Json& /*reply*/) {
    kqroad::showAlert("提示", "验证码已发送");
}

void KQHttpRequest::handleData_100020(const fnd::Json& reply) {
    auto session = AppDelegate::shared();
    fnd::debugLogf("LOGIN_TYPE: %s", logmask::maskLoginMarker(session->loginOnceStr()).c_str());
    if (!session->loginOnceStr().empty()) {
        KQDataStorage::saveInfo(session->loginOnceStr(), "oldData");
    }
    KQDataStorage::saveLoginOutStatue("0");
    handleData_100020_atuto(reply);
    post("notification_login_success_300010");
}

void KQHttpRequest::handleData_100020_atuto(const fnd::Json& reply) {
    auto session = AppDelegate::shared();
    session->setCsBucketName(textOf(reply, "csBucketName").value_or(""));
    session->setCsEndPoint(textOf(reply, "csEndPoint").value_or(""));
    session->setCsKey(textOf(reply, "csKey").value_or(""));
    session->setCsSecretKey(textOf(reply, "csSecretKey").value_or(""));
    session->setCsheadImg(textOf(reply, "csheadImg").value_or(""));

    KQDataStorage::Info profile;
    const std::pair<const char*, const char*> fields[] = { { "uname", "phone" },       { "sex", "sex" },
                                                           { "birthDay", "birthday" }, { "address", "address" },
                                                           { "headImg", "headimg" },   { "qq", "qq" },
                                                           { "discount", "ltmRate" } };
    for (const auto& [stored, member] : fields) {
        if (auto value = textOf(reply, member)) {
            profile[stored] = *value;
        }
    }
    KQDataStorage::saveLoginInfo(profile);
}

void KQHttpRequest::handleData_100090(const fnd::Json& reply) {
    post("notification_login_success_100090", memberOf(reply, "qd"));
}

void KQHttpRequest::handleData_100100(const fnd::Json& reply) {
    fnd::Json item = memberOf(reply, "item");
    post("notification_login_success_100100", item);
    if (AppDelegate::shared()->webType() == "0") {
        post("notification_login_success_100100_h", item);
    }
}

void KQHttpRequest::handleData_100110(const fnd::Json& reply) {
    post("notification_login_success_100110", reply);
}

void KQHttpRequest::handleData_100130(const fnd::Json& reply) {
    fnd::Json item = memberOf(reply, "item");
    post("notification_login_success_100130", item);
    if (AppDelegate::shared()->hbType() == "0") {
        post("notification_login_success_100130_h", item);
    }
}

void KQHttpRequest::handleData_100140(const fnd::Json& reply) {
    post("notification_login_success_100140", reply);
}

void KQHttpRequest::handleData_200040(const fnd::Json& reply) {
    fnd::Json flows = memberOf(reply, "flows");
    KQDatabaseOperation::Instance().insertProductdateTodb(flows);
    post("notification_login_success_300070", flows);
}

void KQHttpRequest::handleData_200090(const fnd::Json& reply) {
    fnd::Json hb = memberOf(reply, "hb");
    KQDatabaseOperation::Instance().insertFlowdateTodb(hb);
    post("notification_login_success_block_300220", hb);
}

void KQHttpRequest::handleData_200100(const fnd::Json& reply) {
    int64_t type = integerOf(reply, "type");
    if (type >= 0 && type <= 8) {
        post("notification_login_success_200100_" + std::to_string(type), reply);
    }
}

void KQHttpRequest::handleData_200110(const fnd::Json& reply) {
    balanceStep(reply);
    auto session = AppDelegate::shared();
    session->setIsHome(true);
    session->setIsOnce(true);
    KQServerInterface::queryBannerImg();
    bool wasSending = std::exchange(m_sendingForHome, true);
    KQServerInterface::queryActivity("2", "5", "1", "10");
    m_sendingForHome = wasSending;
    KQServerInterface::HongbaoMsgHistory("1", "10", "0");
}

void KQHttpRequest::handleData_200120(const fnd::Json& reply) {
    post("notification_login_success_200120", reply);
}

void KQHttpRequest::handleData_300020(const fnd::Json& reply) {
    post("notification_login_success_300020", memberOf(reply, "images"));
}

void KQHttpRequest::handleData_300200(const fnd::Json& /*reply*/) {
    post("notification_login_success_300200");
}

// An activity answer goes to the query that asked for it: the answer to the home tab's own
// query (sent by the 200110 answer, all carriers) fills the cache and the home ("_h"); any
// other answer (the earn-data tab, the older activity page) posts the plain name, even while
// the home still waits for its own. isHome says the home waits; its answer clears it.
void KQHttpRequest::handleData_400010(fnd::Json reply) {
    fnd::Json activity = kqroad::takeMember(reply, "activity");
    if (!m_answeringHome) {
        post("notification_login_success_400010", std::move(activity));
        return;
    }
    if (textOf(reply, "ispCx") == "5") {
        KQDatabaseOperation::Instance().insertActivitydateTodb(activity);
        post("notification_login_success_400010_h", std::move(activity));
    }
    AppDelegate::shared()->setIsHome(false);
}

// The balance and the per-carrier sums are written on a global queue (the defaults store
// is safe there); the notification comes back on the main queue after them, so its
// observers read the new values.
namespace {
std::atomic<int> g_balanceStepsRunning { 0 };
}

int KQHttpRequest::balanceStepsRunning() {
    return g_balanceStepsRunning.load();
}

void KQHttpRequest::balanceStep(const fnd::Json& reply) {
    std::weak_ptr<KQHttpRequest> weakSelf = weak_from_this();
    ++g_balanceStepsRunning;
    fnd::DispatchQueue::global()->async([weakSelf, reply] {
        KQDataStorage::saveLBinBalanceInfo(textOf(reply, "korbi"));
        if (auto self = weakSelf.lock()) {
            self->sumFlow211(reply);
        }
        fnd::DispatchQueue::main()->async([] {
            post("notification_login_success_300210");
            --g_balanceStepsRunning;
        });
    });
}

void KQHttpRequest::sumFlow211(const fnd::Json& reply) {
    int64_t u1 = integerOf(reply, "u1");
    int64_t u2 = integerOf(reply, "u2");
    int64_t u3 = integerOf(reply, "u3");
    int64_t un1 = integerOf(reply, "un1");
    int64_t un2 = integerOf(reply, "un2");
    int64_t un3 = integerOf(reply, "un3");
    bool held = false;
    int64_t used = addAmounts(addAmounts(u1, u2, held), u3, held);
    int64_t unused = addAmounts(addAmounts(un1, un2, held), un3, held);
    if (held) {
        logHeldSum("a balance answer");
    }
    const std::tuple<const char*, const char*, int64_t> sums[] = {
        { "0", "1", used }, { "0", "2", unused }, { "1", "1", u1 }, { "1", "2", un1 },
        { "2", "1", u2 },   { "2", "2", un2 },    { "3", "1", u3 }, { "3", "2", un3 },
    };
    for (const auto& [isp, state, value] : sums) {
        KQDataStorage::saveIspStateFlow(std::to_string(value), isp, state);
    }
}

void KQHttpRequest::sumFlow(const fnd::Json& packages) {
    int64_t sums[4][2] = {}; // [carrier 1..3][state "1", "2"]
    bool held = false;
    if (packages.is_array()) {
        for (const fnd::Json& package : packages) {
            std::string isp = textOf(package, "isp").value_or("");
            if (isp != "1" && isp != "2" && isp != "3") {
                continue;
            }
            int state = textOf(package, "state") == "0" ? 1 : 0;
            int64_t& sum = sums[isp[0] - '0'][state];
            sum = addAmounts(sum, integerOf(package, "volume"), held);
        }
    }
    for (int state = 0; state < 2; ++state) {
        sums[0][state] = addAmounts(addAmounts(sums[1][state], sums[2][state], held), sums[3][state], held);
    }
    if (held) {
        logHeldSum("a package list");
    }
    for (int isp = 0; isp <= 3; ++isp) {
        for (int state = 0; state < 2; ++state) {
            KQDataStorage::saveIspStateFlow(std::to_string(sums[isp][state]), std::to_string(isp),
                                            std::to_string(state + 1));
        }
    }
}

void KQHttpRequest::promptInfo(const std::string& text) {
    ui::AlertView::make("提示信息", text, weak_from_this(), "确定")->show();
}

void KQHttpRequest::willDismiss(ui::AlertView& alert, int64_t /*buttonIndex*/) {
    if (alert.tag() == kUpdateAlertTag) {
        return; // the update alerts are not prompts: a pending prompt stays pending
    }
    if (m_index == 100030) {
        post("notification_login_success_300030");
    } else if (m_index == 100050) {
        post("notification_login_success_300150");
    }
    m_index = 0;
}
