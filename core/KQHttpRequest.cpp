#include "core/KQHttpRequest.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQEnDecryption.h"
#include "core/KQHttpRequestInternal.h"
#include "core/KQServerInterface.h"
#include "core/LoadingOverlay.h"
#include "core/MD5Encryption.h"

#include "net/HcFormDataRequest.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <string_view>

// Design notes
// ------------
// Road of one request: an operation builds {"code", parameters...} as JSON text and calls
// one of three channels here. Encrypted: keep it as the last request, escape, DES under
// the session key, Base64, POST as the form field "param" to <base URL><code>; the key
// request "100001" travels in clear. Plain: the same without the envelope. Re-login: the
// key request and the login of the automatic re-login, not kept as the last request.
// Replies come back on the main thread (KQHttpRequestDispatch.cpp for the encrypted
// channel, KQHttpRequestRelogin.cpp for the re-login channel).
//
// Invariants:
//  1. Each request carries a tag (code, JSON text, the key it was sealed with, whether a
//     re-login sent it). A reply is matched to its request by that tag, never by "the
//     last request": the replay after a re-login resends exactly the requests that met
//     the expired key, each once, and a reply sealed under an older key still opens.
//  2. At most one re-login runs at a time (m_reloginStage). Requests that meet the expired
//     key while it runs join its replay list instead of starting another.
//  3. Secrets stay out of the log: form fields are logged masked, opened replies through
//     logmask. The last request ("param") lives in the credential store, never the
//     defaults file, and is written there off the main thread; the bootstrap key is a
//     credential-store setting with the built-in value as its default.
//  4. A reply that cannot be used (does not open, is not a JSON object) changes nothing
//     and takes the shared loading overlay away unless a re-login still needs it.
//  5. A person's login is never lost without a word: one that meets an ended session (a
//     login tapped right after 退出账号 is sealed under the key the logout ended) or finds
//     no key waits for a new key and goes out under it, logged out or not (the key
//     request under way, such as the one a logout makes, else the re-login's: one key
//     request at a time, so that the client holds the key the server gave last). One
//     made while a logout is under way waits for the logout's answer: taken first, it
//     would have its session ended by the logout; one made while a key request of this
//     channel is under way (between a logout's answer and the key it asks for, too)
//     waits for that key, as the one held is ended or about to be replaced;
//     one that cannot go out (no key comes, the session ends again, the network fails)
//     ends with an alert.

namespace kqroad {

namespace {
constexpr const char* kTagKey = "KQHttpRequest.tag";
} // namespace

void setTag(HcHTTPRequest& request, const RequestTag& tag) {
    auto info = request.userInfo();
    info[kTagKey] = tag;
    request.setUserInfo(std::move(info));
}

RequestTag tagOf(const HcHTTPRequest& request) {
    auto info = request.userInfo();
    auto it = info.find(kTagKey);
    if (it != info.end()) {
        if (const auto* tag = std::any_cast<RequestTag>(&it->second)) {
            return *tag;
        }
    }
    return {};
}

std::optional<std::string> textOf(const fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_float()) {
        // The shortest text that reads back as the same number, without a fraction when it
        // has none: 12.5 gives "12.5" and 90.0 gives "90".
        double value = it->get<double>();
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
            return std::to_string(static_cast<int64_t>(value));
        }
        return it->dump();
    }
    if (it->is_number()) {
        return it->dump(); // an integer, past the signed range included
    }
    return std::nullopt;
}

int64_t integerOf(const fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        return value > 9e18 || value < -9e18 ? 0 : static_cast<int64_t>(value);
    }
    if (!it->is_string()) {
        return 0;
    }
    const std::string& text = it->get_ref<const std::string&>();
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (INT64_MAX - 9) / 10) {
            return negative ? INT64_MIN : INT64_MAX; // saturates, like the platform's reading
        }
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

fnd::Json memberOf(const fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? fnd::Json(nullptr) : *it;
}

fnd::Json takeMember(fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? fnd::Json(nullptr) : std::move(*it);
}

std::optional<fnd::Json> parseObject(const std::string& text) {
    // A sealed reply is Base64, not JSON: refusing what cannot start an object here spares
    // the parser's refusal, which is an exception and costs more than a whole reply's parse.
    // The parser skips a byte order mark and blanks before the value.
    std::string_view start = text;
    if (start.substr(0, 3) == "\xEF\xBB\xBF") {
        start.remove_prefix(3);
    }
    size_t first = start.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || start[first] != '{') {
        return std::nullopt;
    }
    auto parsed = fnd::parseJson(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::string responseText(const HcHTTPRequest& request) {
    auto data = request.responseData();
    return data ? fnd::stringFromData(*data) : std::string();
}

std::string failureText(const HcHTTPRequest& request) {
    std::string text;
    if (auto url = request.url(); url && url->host()) {
        const std::string& host = *url->host();
        text = " to " + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
        if (url->port()) {
            text += ":" + std::to_string(*url->port());
        }
    }
    auto error = request.error();
    return text + " failed: " + (error ? error->localizedDescription : std::string("unknown error"));
}

void post(const std::string& name, std::any object) {
    fnd::NotificationCenter::defaultCenter().post(name, std::move(object));
}

void showAlert(const std::string& title, const std::string& message) {
    ui::AlertView::make(title, message, {}, "确定")->show();
}

} // namespace kqroad

using kqroad::RequestTag;

const std::vector<std::string>& KQHttpRequest::replayCodes() {
    static const std::vector<std::string> codes = { "100041", "100061", "200011", "200021", "200031", "200041",
                                                    "200051", "200061", "200071", "200091", "200101", "200121" };
    return codes;
}

std::shared_ptr<KQHttpRequest> KQHttpRequest::defaultKQHttpRequest() {
    static std::shared_ptr<KQHttpRequest> shared = std::make_shared<KQHttpRequest>();
    return shared;
}

std::string KQHttpRequest::toJsonString(const fnd::Json& dictionary) {
    return fnd::jsonString(dictionary, fnd::JsonStyle::Pretty);
}

std::string KQHttpRequest::escapeForEnvelope(std::string_view text) {
    // "#", "[" and "]" are escaped as well: the server reads them either way, and an
    // escaped text holds nothing that a URL parser might take for a delimiter.
    return fnd::percentEscape(text, "-_.!~*'();/?:@&=+$,");
}

std::optional<std::string> KQHttpRequest::sealEnvelope(const std::string& text, const std::string& key) {
    return KQEnDecryption::encryptUseDES(escapeForEnvelope(text), key);
}

std::optional<std::string> KQHttpRequest::openEnvelope(const std::string& cipherText, const std::string& key) {
    auto escaped = KQEnDecryption::decryptUseDES(cipherText, key);
    if (!escaped) {
        return std::nullopt;
    }
    return fnd::percentUnescape(*escaped);
}

std::string KQHttpRequest::bootstrapKey() {
    auto setting = KQDataStorage::readInfo(kBootstrapKeySetting);
    return setting && !setting->empty() ? *setting : kDefaultBootstrapKey;
}

namespace {

// The last request goes to the credential store on a queue of its own: a credential-store
// write waits for the disk (several milliseconds), which the main thread must not spend on
// every send. Only the newest pair is written when sends come faster than the disk, and
// a pair that is stored already is not written again.
struct LastRequestWriter {
    std::mutex mutex;
    std::optional<KQDataStorage::Info> pending; // guarded by mutex
    bool scheduled { false };                   // guarded by mutex
    std::shared_ptr<fnd::DispatchQueue> queue { fnd::DispatchQueue::makeSerial("KQHttpRequest.lastRequest") };

    static LastRequestWriter& shared() {
        static auto* writer = new LastRequestWriter(); // used by queue tasks until the process ends
        return *writer;
    }

    void save(KQDataStorage::Info info) {
        std::lock_guard lock(mutex);
        pending = std::move(info);
        if (scheduled) {
            return;
        }
        scheduled = true;
        queue->async([this] {
            for (;;) {
                std::optional<KQDataStorage::Info> next;
                {
                    std::lock_guard guard(mutex);
                    if (!pending) {
                        scheduled = false;
                        return;
                    }
                    next.swap(pending);
                }
                // A screen that asks for the same list again sends the same pair: reading
                // costs far less than the credential store's write.
                if (KQDataStorage::readLastParam() != *next) {
                    KQDataStorage::saveLastParam(*next);
                }
            }
        });
    }

    void flush() {
        queue->sync([] {});
    }
};

} // namespace

void KQHttpRequest::saveLastRequest(const std::string& json, const std::string& rcode) {
    LastRequestWriter::shared().save({ { "param", json }, { "code", rcode } });
}

void KQHttpRequest::flushLastRequest() {
    LastRequestWriter::shared().flush();
}

std::shared_ptr<HcFormDataRequest> KQHttpRequest::makeRequest(const std::string& rcode) const {
    std::string urlText = fnd::escapeUrlString(KQServerInterface::getIpPortInfo() + rcode);
    auto request = HcFormDataRequest::requestWithURL(HcURL::parse(urlText));
    request->setShouldAttemptPersistentConnection(false);
    request->setRequestMethod("POST");
    return request;
}

void KQHttpRequest::tagRequest(HcHTTPRequest& request, const std::string& json, const std::string& rcode,
                               const std::string& key) const {
    RequestTag tag;
    tag.code = rcode;
    tag.json = json;
    tag.key = key;
    tag.fromRelogin = m_sendingForRelogin;
    tag.forHome = m_sendingForHome;
    kqroad::setTag(request, tag);
}

bool KQHttpRequest::beginHttpRequest(const std::string& json, const std::string& rcode) {
    saveLastRequest(json, rcode);
    std::string param = json;
    std::string key;
    if (rcode != "100001") {
        if (rcode == kLoginCode && (m_logoutsUnderWay > 0 || m_plainKeyRequests > 0)) {
            // The server could take it before a logout under way, which would then end the
            // session it opened. A key request under way (a logout's answer starts one)
            // brings the key to send it under: the key held is one the server has ended,
            // or is about to replace.
            holdLogin(json);
            return false;
        }
        if (m_desSecretKey.empty()) {
            if (rcode == kLoginCode) {
                // A person who taps 登录 expects the login to happen, not a key to be
                // fetched for a second tap.
                holdLogin(json);
                return false;
            }
            // No key yet: ask for one. This request is dropped; its screen has its own fallback.
            KQServerInterface::getDesSecretKey();
            return false;
        }
        auto sealed = sealEnvelope(json, m_desSecretKey);
        if (!sealed) {
            fnd::logf("KQHttpRequest: request %s cannot be sealed and is not sent", rcode.c_str());
            LoadingOverlay::hide();
            if (rcode == kLoginCode) {
                loginNotSent();
            }
            return false;
        }
        param = std::move(*sealed);
        key = m_desSecretKey;
    }
    auto request = makeRequest(rcode);
    request->addPostValue(param, "param", HcFieldLogging::Secret);
    tagRequest(*request, json, rcode, key);
    request->setDelegate(shared_from_this());
    if (rcode == "100001") {
        ++m_plainKeyRequests;
    } else if (rcode == kLogoutCode) {
        ++m_logoutsUnderWay;
    }
    request->startAsynchronous();
    return true;
}

void KQHttpRequest::beginHttpRequestExpress(const std::string& json, const std::string& rcode) {
    saveLastRequest(json, rcode);
    auto request = makeRequest(rcode);
    request->addPostValue(json, "param", HcFieldLogging::Secret);
    tagRequest(*request, json, rcode);
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::httpExpressFinished);
    request->setDidFailSelector(&KQHttpRequest::httpExpressFailed);
    request->startAsynchronous();
}

void KQHttpRequest::requestFailed(const HcRequestPtr& request) {
    const std::string code = kqroad::tagOf(*request).code;
    fnd::logf("KQHttpRequest: request %s%s", code.c_str(), kqroad::failureText(*request).c_str());
    endUnanswered(code);
    if (code == "100001") {
        plainKeyRequestEnded(false);
    } else if (code == kLogoutCode) {
        logoutEnded();
    }
}

void KQHttpRequest::endUnanswered(const std::string& code) {
    LoadingOverlay::hide();
    if (code == kLoginCode) {
        loginNotSent();
    }
}

namespace {

// The text and the controls a person sees in the view, in window points.
void collectReadable(const ui::View& view, const ui::View& except, std::vector<ui::Rect>& out) {
    if (&view == &except || view.isHidden() || view.alpha() < 0.01) {
        return;
    }
    const auto* label = dynamic_cast<const ui::Label*>(&view);
    if ((label && !label->text().empty()) || dynamic_cast<const ui::Control*>(&view)) {
        // With a little room around it, so that the box does not touch it either.
        const ui::Rect frame = view.convertRect(view.bounds(), nullptr);
        out.push_back({ frame.x(), frame.y() - 6, frame.width(), frame.height() + 12 });
    }
    for (const auto& child : view.subviews()) {
        collectReadable(*child, except, out);
    }
}

// Where a toast's box goes: centred on the screen, unless text or a control of the window
// lies there; then at the nearest height, below or above, where it covers neither, so
// that what the person just used stays readable under it. Centred when no height is free.
double toastTop(const ui::Window& window, const ui::View& box, const ui::Rect& centred) {
    std::vector<ui::Rect> readable;
    collectReadable(window, box, readable);
    const double top = ui::Application::shared().statusBarFrame().maxY();
    const double bottom = window.bounds().height();
    for (double step = 0; step <= bottom; step += 2) {
        for (double y : { centred.y() + step, centred.y() - step }) {
            const ui::Rect at { centred.x(), y, centred.width(), centred.height() };
            if (y >= top && at.maxY() <= bottom &&
                std::none_of(readable.begin(), readable.end(), [&](const ui::Rect& r) { return r.intersects(at); })) {
                return y;
            }
        }
    }
    return centred.y();
}

} // namespace

void KQHttpRequest::showMessage(const std::string& text) {
    auto window = ui::Window::keyWindowForOverlays();
    if (!window) {
        return;
    }
    auto box = ui::View::make();
    box->setBackgroundColor(ui::Color::black().withAlpha(0.5));
    box->layer().setCornerRadius(5);
    box->setClipsToBounds(true);
    window->insertSubview(box, 9999);

    ui::Size screen = ui::Screen::main().bounds().size;
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(17);
    ui::ParagraphStyle paragraph;
    paragraph.lineBreakMode = ui::LineBreakMode::CharWrap;
    attributes.paragraphStyle = paragraph;
    ui::TextMeasureOptions options;
    options.usesLineFragmentOrigin = true;
    options.usesFontLeading = true;
    ui::Rect rect = ui::boundingRect(ui::AttributedString(text, attributes), screen, options);
    double w = rect.size.width;
    double h = rect.size.height;

    auto label = ui::Label::make({ 10, 5, w, h });
    label->setText(text);
    label->setTextColor(ui::Color::whiteColor());
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setFont(ui::Font::boldSystemFont(15));
    label->setBackgroundColor(ui::Color::clear());
    box->addSubview(label);
    ui::Rect frame { (screen.width - w - 20) / 2, screen.height / 2 - h / 2, w + 20, h + 10 };
    frame.origin.y = toastTop(*window, *box, frame);
    box->setFrame(frame);

    std::weak_ptr<ui::View> weakBox = box;
    ui::ViewAnimation::animate(
        3.0, [box] { box->setAlpha(0); },
        [weakBox](bool) {
            if (auto shown = weakBox.lock()) {
                shown->removeFromSuperview();
            }
        });
}

std::string KQHttpRequest::getDefaultUserAgent() {
    return ui::WebView::make()->evaluateScript("navigator.userAgent");
}

// Routes a request through the carrier proxy that the directed-flow set-up found, when the
// set-up succeeded, the server switched it on and the phone is on a mobile network.
// China Mobile and China Unicom: the proxy of the set-up result, with the card number as
// user agent. China Telecom: its token result names no proxy host and nothing else in the
// application does, so such requests are left to go direct.
void KQHttpRequest::setProxy(HcHTTPRequest& request, const std::string& /*url*/) {
    auto session = AppDelegate::shared();
    if (!session->isOk() || KQDataStorage::readInfo("mdopIsstart") != "1" || session->operatorType() < 1) {
        return;
    }
    int64_t type = session->operatorType();
    if ((type == 1 || type == 2) && session->muProxy() && !session->muProxy()->proxyIp.empty()) {
        const MUProxyResult& proxy = *session->muProxy();
        request.setProxyHost(proxy.proxyIp);
        request.setProxyPort(static_cast<int>(proxy.proxyPort));
        request.setUserAgentString(proxy.MCardNumer);
    }
}

std::string KQHttpRequest::getUserAgent(const std::string& url) {
    auto session = AppDelegate::shared();
    std::string token = session->teleProxy() ? session->teleProxy()->token : std::string();
    std::string signed_ = token + "|" + KQDataStorage::readInfo("mdopDXSecret").value_or("") + "|" + getUrlPath(url);
    std::string product =
        fnd::stringFormat("duvored(%s/%s/api1.7)", token.c_str(), MD5Encryption::md5by32(signed_).c_str());
    return fnd::stringFormat("%s %s", session->defaultUa().c_str(), product.c_str());
}

namespace {

std::string replaceAll(std::string text, const std::string& target, const std::string& with) {
    if (target.empty()) {
        return text;
    }
    for (size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + with.size())) {
        text.replace(at, target.size(), with);
    }
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}

} // namespace

std::string KQHttpRequest::getUrlPath(const std::string& url) {
    std::string rest = replaceAll(replaceAll(url, "http://", ""), "https://", "");
    std::vector<std::string> pieces = split(rest, '/');
    if (pieces.size() == 1) {
        return pieces[0];
    }
    if (pieces.size() == 2 && pieces[1].empty()) {
        return pieces[0];
    }
    return replaceAll(rest, pieces[0], "");
}
