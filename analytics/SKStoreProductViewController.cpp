/*
 * Asks the store lookup address for one product and shows its name above a way to close the page.
 * loadProductWithParameters starts a connection, whose callbacks gather the status and the body;
 * didFinishLoading judges both once the transfer is over. Success, failure and a connection that
 * could not be made all end in finish, which frees the connection and runs the completion. The
 * name is kept apart from its label, so the load may end before or after the view is built.
 */
#include "analytics/SKStoreProductViewController.h"

#include "platform/device/Device.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/network/UrlRequest.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <utility>

// Design notes.
//  1. The store is asked as the version check asks it: a POST with an empty body to the
//     lookup address with the product's id in the query; a product came back when the
//     answer's "results" list is not empty.
//  2. One load at a time: the connection keeps the screen alive while it runs, and the
//     completion runs once, on the main thread, when it ends.

namespace {
constexpr double kLoadTimeoutSeconds = 30;
}

void SKStoreProductViewControllerDelegate::productViewControllerDidFinish(SKStoreProductViewController& controller) {
    controller.dismissViewController(true);
}

bool SKStoreProductViewController::isAvailable() {
    // An address that is set but empty counts as no store.
    auto address = dev::storeLookupAddress();
    return address && !address->empty();
}

void SKStoreProductViewController::viewDidLoad() {
    const ui::Rect bounds = view()->bounds();
    view()->setBackgroundColor(ui::Color::whiteColor());
    auto close = ui::Button::make(ui::ButtonType::System, { bounds.size.width - 74, 20, 64, 44 });
    close->setTitle("完成", ui::kControlStateNormal);
    close->setAccessibilityLabel("完成");
    // The handler lives in the button, the button in the view and the view in this controller; a
    // strong pointer here would close that ring and keep the page alive for good.
    std::weak_ptr<ui::ViewController> weak = sharedController();
    close->addTarget(ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = std::static_pointer_cast<SKStoreProductViewController>(weak.lock())) {
            self->done();
        }
    });
    view()->addSubview(close);
    m_nameLabel = ui::Label::make({ 20, 80, bounds.size.width - 40, 60 });
    m_nameLabel->setFont(ui::Font::boldSystemFont(18));
    m_nameLabel->setNumberOfLines(0);
    m_nameLabel->setText(m_productName);
    view()->addSubview(m_nameLabel);
}

void SKStoreProductViewController::done() {
    // With no delegate set, or one already destroyed, the page dismisses itself, so the button
    // still closes it.
    if (auto delegate = m_delegate.lock()) {
        delegate->productViewControllerDidFinish(*this);
    } else {
        dismissViewController(true);
    }
}

void SKStoreProductViewController::loadProductWithParameters(const std::map<std::string, std::string>& parameters,
                                                             LoadCompletion completion) {
    // Tested before m_completion is replaced, so a call made during a load leaves that load's
    // completion in place; the later call's own is neither kept nor run.
    if (m_connection) {
        fnd::log("SKStoreProductViewController: a product is loading already");
        return;
    }
    m_completion = std::move(completion);
    std::string address = dev::storeLookupAddress().value_or("");
    auto id = parameters.find("id");
    // With id 42, an address without a question mark gains "?id=42" and one that already has a
    // query gains "&id=42". A missing id is sent as an empty "id=".
    address += (address.find('?') == std::string::npos ? "?" : "&") + std::string("id=") +
               fnd::escapeFormComponent(id == parameters.end() ? std::string() : id->second);
    auto request = pnet::UrlRequest::withUrlString(address);
    request.setHttpMethod("POST");
    request.setHttpBody(fnd::Data());
    request.setTimeoutInterval(kLoadTimeoutSeconds);
    // finish clears the body but not the status, so without this a 200 from an earlier load would
    // still stand here.
    m_status = 0;
    m_body.clear();
    m_connection = pnet::UrlConnection::make(
        request, std::static_pointer_cast<SKStoreProductViewController>(sharedController()), true);
    // On this path the completion runs before loadProductWithParameters returns.
    if (!m_connection) {
        finish(false, fnd::Error::make(kErrorDomain, static_cast<int64_t>(ErrorCode::Unknown),
                                       "the store lookup address is not usable"));
    }
}

void SKStoreProductViewController::didReceiveResponse(pnet::UrlConnection&, const pnet::UrlResponse& response) {
    m_status = response.statusCode.value_or(0);
}

void SKStoreProductViewController::didReceiveData(pnet::UrlConnection&, const fnd::Data& data) {
    // The body may come in several pieces; it is parsed only when complete.
    m_body.insert(m_body.end(), data.begin(), data.end());
}

void SKStoreProductViewController::didFinishLoading(pnet::UrlConnection&) {
    auto answer = fnd::parseJson(std::string_view(reinterpret_cast<const char*>(m_body.data()), m_body.size()));
    const fnd::Json* first = nullptr;
    if (m_status == 200 && answer && answer->is_object()) {
        auto results = answer->find("results");
        if (results != answer->end() && results->is_array() && !results->empty()) {
            first = &results->front();
        }
    }
    if (!first) {
        finish(false, fnd::Error::make(kErrorDomain, static_cast<int64_t>(ErrorCode::ProductNotFound),
                                       "the store has no such product"));
        return;
    }
    // A first result that is no object, or has no textual trackName, still counts as loaded, with
    // an empty name. The comparison with end must come before the type test, since end cannot be
    // dereferenced.
    auto name = first->is_object() ? first->find("trackName") : first->end();
    m_productName = name != first->end() && name->is_string() ? name->get<std::string>() : std::string();
    if (m_nameLabel) {
        m_nameLabel->setText(m_productName);
    }
    finish(true, std::nullopt);
}

void SKStoreProductViewController::didFailWithError(pnet::UrlConnection&, const fnd::Error& error) {
    finish(false, error);
}

void SKStoreProductViewController::finish(bool loaded, std::optional<fnd::Error> error) {
    // Freed before the completion runs, so that the completion may itself start another load
    // without being turned away as a second one.
    m_connection.reset();
    m_body.clear();
    if (auto completion = std::exchange(m_completion, nullptr)) {
        completion(loaded, std::move(error));
    }
}
