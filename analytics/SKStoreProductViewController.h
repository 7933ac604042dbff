#pragma once

#include "platform/foundation/Error.h"
#include "platform/network/UrlConnection.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Label;
}

class SKStoreProductViewController;

// Hears when the user is done with the store screen. The default dismisses it.
class SKStoreProductViewControllerDelegate {
public:
    virtual ~SKStoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(SKStoreProductViewController& controller);
};

// The store's page of one product, over the device's store lookup service (the phone's
// setting "storeLookupAddress"): the product is asked for by its store id, and the page
// shows its name and a button to close it.
class SKStoreProductViewController : public ui::ViewController, public pnet::UrlConnectionDelegate {
public:
    using LoadCompletion = std::function<void(bool loaded, std::optional<fnd::Error> error)>;

    // Whether the device has a store to ask (the lookup service is set).
    static bool isAvailable();

    void setDelegate(std::weak_ptr<SKStoreProductViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    // Asks the store for the product {"id": store id}; the completion runs on the main
    // thread with whether a product came back, and the error when none did.
    void loadProductWithParameters(const std::map<std::string, std::string>& parameters, LoadCompletion completion);
    // What the store said of the product ("trackName"), empty before a load succeeded.
    const std::string& productName() const { return m_productName; }

    static constexpr const char* kErrorDomain = "SKErrorDomain";
    enum class ErrorCode { Unknown = 0, ProductNotFound = 1 };

    void viewDidLoad() override;
    void didReceiveResponse(pnet::UrlConnection&, const pnet::UrlResponse& response) override;
    void didReceiveData(pnet::UrlConnection&, const fnd::Data& data) override;
    void didFinishLoading(pnet::UrlConnection&) override;
    void didFailWithError(pnet::UrlConnection&, const fnd::Error& error) override;

private:
    void finish(bool loaded, std::optional<fnd::Error> error);
    void done();

    std::weak_ptr<SKStoreProductViewControllerDelegate> m_delegate;
    std::shared_ptr<pnet::UrlConnection> m_connection; // while a load runs
    LoadCompletion m_completion;
    int m_status { 0 };
    fnd::Data m_body;
    std::string m_productName;
    std::shared_ptr<ui::Label> m_nameLabel;
};
