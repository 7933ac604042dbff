/*
 * Builds the errors that URL loads report. Every error goes through makeUrlError, which joins the
 * numeric code with a fixed English text from describe and then adds the failing URL and the cause
 * when there are any. urlErrorForStream sits on top of it: it folds the finer stream failures into
 * the coarser URL codes and passes the stream's own error along, so the detail lost in that step
 * can still be read from the underlying error.
 */
#include "platform/network/UrlError.h"

#include <cerrno>

namespace pnet {

namespace {

const char* describe(UrlErrorCode code) {
    switch (code) {
    case UrlErrorCode::Cancelled:
        return "cancelled";
    case UrlErrorCode::BadUrl:
        return "bad URL";
    case UrlErrorCode::TimedOut:
        return "The request timed out.";
    case UrlErrorCode::UnsupportedUrl:
        return "unsupported URL";
    case UrlErrorCode::CannotFindHost:
        return "A server with the specified hostname could not be found.";
    case UrlErrorCode::CannotConnectToHost:
        return "Could not connect to the server.";
    case UrlErrorCode::NetworkConnectionLost:
        return "The network connection was lost.";
    case UrlErrorCode::HttpTooManyRedirects:
        return "too many HTTP redirects";
    case UrlErrorCode::ResourceUnavailable:
        return "resource unavailable";
    case UrlErrorCode::NotConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case UrlErrorCode::BadServerResponse:
        return "bad server response";
    case UrlErrorCode::UserCancelledAuthentication:
        return "The user cancelled authentication.";
    case UrlErrorCode::FileDoesNotExist:
        return "The requested URL was not found on this server.";
    case UrlErrorCode::FileIsDirectory:
        return "file is directory";
    case UrlErrorCode::NoPermissionsToReadFile:
        return "no permission to read file";
    case UrlErrorCode::DataLengthExceedsMaximum:
        return "resource exceeds maximum size";
    case UrlErrorCode::SecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case UrlErrorCode::ServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case UrlErrorCode::RequestBodyStreamExhausted:
        return "The request body could not be read.";
    // Takes Unknown as well as the codes that have no text of their own, such as DataNotAllowed. A
    // code added to the enum without a case here still gives a usable error, with its own number
    // but this text.
    default:
        return "unknown error";
    }
}

} // namespace

fnd::Error makeUrlError(UrlErrorCode code, const std::string& failingUrl, std::optional<fnd::Error> underlying) {
    fnd::Error error = fnd::Error::make(kUrlErrorDomain, static_cast<int64_t>(code), describe(code));
    // An empty URL leaves the key out altogether, so a reader of the user info must expect it to
    // be missing.
    if (!failingUrl.empty()) {
        // withInfo hands back the extended error, so its result has to be assigned; the same holds
        // for withUnderlying below.
        error = error.withInfo(kUrlErrorFailingUrlKey, failingUrl);
    }
    if (underlying) {
        error = error.withUnderlying(std::move(*underlying));
    }
    return error;
}

fnd::Error urlErrorForStream(const StreamError& error, const std::string& failingUrl) {
    UrlErrorCode code;
    switch (error.kind) {
    case StreamError::Kind::HostNotFound:
        code = UrlErrorCode::CannotFindHost;
        break;
    case StreamError::Kind::ProxyRefused:
        code = UrlErrorCode::CannotConnectToHost;
        break;
    case StreamError::Kind::ConnectionRefused:
        // The system error splits this kind in two. With ENETUNREACH or ENETDOWN there is no
        // usable network, so the user is told about being offline; with ECONNREFUSED, for example,
        // the network works and the server is to blame.
        code = (error.osErrno == ENETUNREACH || error.osErrno == ENETDOWN) ? UrlErrorCode::NotConnectedToInternet
                                                                           : UrlErrorCode::CannotConnectToHost;
        break;
    case StreamError::Kind::NotConnected:
    case StreamError::Kind::BrokenPipe:
    case StreamError::Kind::ConnectionLost:
    // A body that ends early counts as a lost connection, like a failed read or write.
    case StreamError::Kind::ShortBody:
        code = UrlErrorCode::NetworkConnectionLost;
        break;
    case StreamError::Kind::Tls:
        code = UrlErrorCode::SecureConnectionFailed;
        break;
    case StreamError::Kind::BadResponse:
    case StreamError::Kind::HeadersTooLarge:
        code = UrlErrorCode::BadServerResponse;
        break;
    case StreamError::Kind::RequestBody:
        code = UrlErrorCode::RequestBodyStreamExhausted;
        break;
    default:
        code = UrlErrorCode::Unknown;
        break;
    }
    return makeUrlError(code, failingUrl, error.toError());
}

} // namespace pnet
