#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/foundation/Data.h"
#include "platform/foundation/MainThreadRef.h"
#include "platform/foundation/Url.h"
#include "platform/network/HttpMessage.h"

class HcHTTPRequest;

using HcURL = fnd::Url;
using HcHeaders = pnet::HeaderMap;
using HcRequestPtr = std::shared_ptr<HcHTTPRequest>;

// The optional methods of the receiver protocols below, one bit each. An object
// "answers" a method when its class overrides it (see hcImplementedMethods), unless it
// decides at run time through respondsToMethod().
enum class HcMethod : uint32_t {
    RequestStarted = 1u << 0,
    DidReceiveResponseHeaders = 1u << 1,
    WillRedirectToURL = 1u << 2,
    RequestFinished = 1u << 3,
    RequestFailed = 1u << 4,
    RequestRedirected = 1u << 5,
    DidReceiveData = 1u << 6,
    AuthenticationNeeded = 1u << 7,
    ProxyAuthenticationNeeded = 1u << 8,
    SetProgress = 1u << 9,
    DidReceiveBytes = 1u << 10,
    DidSendBytes = 1u << 11,
    IncrementDownloadSizeBy = 1u << 12,
    IncrementUploadSizeBy = 1u << 13,
};
constexpr uint32_t hcBit(HcMethod method) {
    return static_cast<uint32_t>(method);
}

// What a request tells its delegate and its queue. Every method is optional: the empty
// default stands for "not implemented", and a request calls only what the receiver
// answers. Two of them change what the request does when answered:
// request_didReceiveData (the body is handed over in pieces instead of being kept) and
// request_willRedirectToURL (the request waits for redirectToURL()).
class HcHTTPRequestDelegate {
public:
    virtual ~HcHTTPRequestDelegate() = default;

    virtual void requestStarted(const HcRequestPtr&) {}
    virtual void request_didReceiveResponseHeaders(const HcRequestPtr&, const HcHeaders&) {}
    virtual void request_willRedirectToURL(const HcRequestPtr&, const HcURL&) {}
    virtual void requestFinished(const HcRequestPtr&) {}
    virtual void requestFailed(const HcRequestPtr&) {}
    virtual void requestRedirected(const HcRequestPtr&) {}
    virtual void request_didReceiveData(const HcRequestPtr&, const fnd::Data&) {}
    virtual void authenticationNeededForRequest(const HcRequestPtr&) {}
    virtual void proxyAuthenticationNeededForRequest(const HcRequestPtr&) {}

    // For receivers that answer a method only at times (a queue forwards a method while
    // its own delegate implements it): a value overrides the class's answer.
    virtual std::optional<bool> respondsToMethod(HcMethod) const { return std::nullopt; }
};

// What a request tells its progress delegates and its queue about bytes moved.
class HcProgressDelegate {
public:
    virtual ~HcProgressDelegate() = default;

    virtual void setProgress(float) {}
    virtual void request_didReceiveBytes(const HcRequestPtr&, int64_t) {}
    virtual void request_didSendBytes(const HcRequestPtr&, int64_t) {}
    virtual void request_incrementDownloadSizeBy(const HcRequestPtr&, int64_t) {}
    virtual void request_incrementUploadSizeBy(const HcRequestPtr&, int64_t) {}

    virtual std::optional<bool> respondsToMethod(HcMethod) const { return std::nullopt; }
};

namespace hcdetail {
// True when D (or a class between it and Base) declares the member itself: the type of
// &D::m then names that class instead of Base.
template <class Member, class BaseMember>
constexpr bool overrides = !std::is_same_v<Member, BaseMember>;
} // namespace hcdetail

// The optional methods class D implements, from what it overrides.
template <class D>
constexpr uint32_t hcImplementedMethods() {
    uint32_t bits = 0;
#define HC_ANSWERS(Protocol, name, method)                                                                             \
    if (hcdetail::overrides<decltype(&D::name), decltype(&Protocol::name)>) {                                          \
        bits |= hcBit(HcMethod::method);                                                                               \
    }
    if constexpr (std::is_base_of_v<HcHTTPRequestDelegate, D>) {
        HC_ANSWERS(HcHTTPRequestDelegate, requestStarted, RequestStarted)
        HC_ANSWERS(HcHTTPRequestDelegate, request_didReceiveResponseHeaders, DidReceiveResponseHeaders)
        HC_ANSWERS(HcHTTPRequestDelegate, request_willRedirectToURL, WillRedirectToURL)
        HC_ANSWERS(HcHTTPRequestDelegate, requestFinished, RequestFinished)
        HC_ANSWERS(HcHTTPRequestDelegate, requestFailed, RequestFailed)
        HC_ANSWERS(HcHTTPRequestDelegate, requestRedirected, RequestRedirected)
        HC_ANSWERS(HcHTTPRequestDelegate, request_didReceiveData, DidReceiveData)
        HC_ANSWERS(HcHTTPRequestDelegate, authenticationNeededForRequest, AuthenticationNeeded)
        HC_ANSWERS(HcHTTPRequestDelegate, proxyAuthenticationNeededForRequest, ProxyAuthenticationNeeded)
    }
    if constexpr (std::is_base_of_v<HcProgressDelegate, D>) {
        HC_ANSWERS(HcProgressDelegate, setProgress, SetProgress)
        HC_ANSWERS(HcProgressDelegate, request_didReceiveBytes, DidReceiveBytes)
        HC_ANSWERS(HcProgressDelegate, request_didSendBytes, DidSendBytes)
        HC_ANSWERS(HcProgressDelegate, request_incrementDownloadSizeBy, IncrementDownloadSizeBy)
        HC_ANSWERS(HcProgressDelegate, request_incrementUploadSizeBy, IncrementUploadSizeBy)
    }
#undef HC_ANSWERS
    return bits;
}

// A receiver slot: the object, held weakly (delegates) or strongly (the queue), with the
// methods its class implements.
template <class Protocol>
struct HcReceiver {
    std::weak_ptr<Protocol> weak;
    std::shared_ptr<Protocol> strong;
    uint32_t implemented { 0 };

    std::shared_ptr<Protocol> get() const { return strong ? strong : weak.lock(); }

    // The object and its methods taken together (under the owner's lock) for one delivery.
    // The network thread holds one too, to ask what the object answers; a delegate may be
    // a view controller that the main thread lets go meanwhile, so the reference is one
    // that is let go on the main thread.
    struct Held {
        fnd::MainThreadRef<Protocol> object;
        uint32_t implemented { 0 };
        bool answers(HcMethod method) const { return object && HcReceiver::answers(*object, implemented, method); }
        template <class Selector>
        bool answersSelector(const Selector& selector) const {
            return object && selector.answeredBy(*object, implemented);
        }
    };
    Held hold() const { return { get(), implemented }; }
    // Whether `object` (this slot's object, locked) answers `method`.
    static bool answers(const Protocol& object, uint32_t implemented, HcMethod method) {
        if (auto decided = object.respondsToMethod(method)) {
            return *decided;
        }
        return (implemented & hcBit(method)) != 0;
    }
};

// A delegate method chosen by the caller for one event (setDidFinishSelector and
// friends): any member function of the delegate's class taking the event's arguments.
// A method of the protocol itself is answered when the delegate's class overrides it; a
// method of a derived class is answered when the delegate is of that class.
template <class... Args>
class HcSelector {
public:
    HcSelector() = default;

    template <class D>
    HcSelector(void (D::*method)(Args...)) { // NOLINT: implicit, like a selector literal
        static_assert(std::is_base_of_v<HcHTTPRequestDelegate, D>, "a selector names a delegate method");
        if constexpr (std::is_same_v<D, HcHTTPRequestDelegate>) {
            m_protocolMethod = protocolMethodFor(method);
        }
        m_call = [method](HcHTTPRequestDelegate& target, bool invoke, Args... args) -> bool {
            D* receiver = dynamic_cast<D*>(&target);
            if (!receiver) {
                return false;
            }
            if (invoke) {
                (receiver->*method)(args...);
            }
            return true;
        };
    }

    explicit operator bool() const { return static_cast<bool>(m_call); }

    bool answeredBy(HcHTTPRequestDelegate& target, uint32_t implemented) const {
        if (!m_call) {
            return false;
        }
        if (m_protocolMethod) {
            return HcReceiver<HcHTTPRequestDelegate>::answers(target, implemented, *m_protocolMethod);
        }
        return m_call(target, false, std::remove_cvref_t<Args>()...);
    }

    void invoke(HcHTTPRequestDelegate& target, Args... args) const {
        if (m_call) {
            m_call(target, true, args...);
        }
    }

private:
    template <class M>
    static std::optional<HcMethod> protocolMethodFor(M method) {
        using P = HcHTTPRequestDelegate;
        if constexpr (std::is_same_v<M, void (P::*)(const HcRequestPtr&)>) {
            if (method == &P::requestStarted) {
                return HcMethod::RequestStarted;
            }
            if (method == &P::requestFinished) {
                return HcMethod::RequestFinished;
            }
            if (method == &P::requestFailed) {
                return HcMethod::RequestFailed;
            }
            if (method == &P::requestRedirected) {
                return HcMethod::RequestRedirected;
            }
            if (method == &P::authenticationNeededForRequest) {
                return HcMethod::AuthenticationNeeded;
            }
            if (method == &P::proxyAuthenticationNeededForRequest) {
                return HcMethod::ProxyAuthenticationNeeded;
            }
        } else if constexpr (std::is_same_v<M, void (P::*)(const HcRequestPtr&, const HcHeaders&)>) {
            if (method == &P::request_didReceiveResponseHeaders) {
                return HcMethod::DidReceiveResponseHeaders;
            }
        } else if constexpr (std::is_same_v<M, void (P::*)(const HcRequestPtr&, const HcURL&)>) {
            if (method == &P::request_willRedirectToURL) {
                return HcMethod::WillRedirectToURL;
            }
        } else if constexpr (std::is_same_v<M, void (P::*)(const HcRequestPtr&, const fnd::Data&)>) {
            if (method == &P::request_didReceiveData) {
                return HcMethod::DidReceiveData;
            }
        }
        return std::nullopt;
    }

    std::optional<HcMethod> m_protocolMethod;
    std::function<bool(HcHTTPRequestDelegate&, bool, Args...)> m_call;
};

using HcRequestSelector = HcSelector<const HcRequestPtr&>;
using HcHeadersSelector = HcSelector<const HcRequestPtr&, const HcHeaders&>;
using HcRedirectSelector = HcSelector<const HcRequestPtr&, const HcURL&>;
using HcDataSelector = HcSelector<const HcRequestPtr&, const fnd::Data&>;

// A download cache as the request consults it; the cache itself comes with its own
// component.
class HcCacheDelegate {
public:
    virtual ~HcCacheDelegate() = default;
    virtual int defaultCachePolicy() const = 0;
    virtual bool canUseCachedDataForRequest(HcHTTPRequest& request) = 0;
    virtual std::optional<HcHeaders> cachedResponseHeadersForURL(const HcURL& url) = 0;
    virtual std::optional<fnd::Data> cachedResponseDataForURL(const HcURL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseDataForURL(const HcURL& url) = 0;
    virtual void storeResponseForRequest(HcHTTPRequest& request, double maxAge) = 0;
    virtual void updateExpiryForRequest(HcHTTPRequest& request, double maxAge) = 0;
};

// Cache policy flags; a request's cachePolicy combines them.
namespace hccache {
inline constexpr int kUseDefault = 0;          // the cache's own default
inline constexpr int kNoRead = 1;              // never answer from the cache
inline constexpr int kNoWrite = 2;             // never store the response
inline constexpr int kRevalidateWhenStale = 4; // ask the server only when the copy is stale
inline constexpr int kRevalidateAlways = 8;    // always ask the server whether it changed
inline constexpr int kPreferCache = 16;        // load only what is not cached
inline constexpr int kCacheOnly = 32;          // never load
inline constexpr int kFallBackOnFailure = 64;  // answer from the cache when the load fails
} // namespace hccache
