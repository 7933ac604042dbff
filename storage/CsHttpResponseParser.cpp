// Response parsing: status, headers and XML bodies into the result of each operation type.
#include "storage/CsHttpResponseParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/network/HttpMessage.h"
#include "storage/CsLog.h"
#include "storage/CsXml.h"

namespace {

// The object-meta header names besides every "x-cs-meta" header. HTTP names compare
// without regard to case; the name is reported as listed here.
const char* const kObjectMetaNames[] = { "Content-Type",      "Content-Length",      "Etag",
                                         "Last-Modified",     "x-cs-request-id",     "x-cs-object-type",
                                         "If-Modified-Since", "If-Unmodified-Since", "If-Match",
                                         "If-None-Match" };

// Gives nothing for a missing key, for a value that is not text and for a map that is no object,
// so callers can pass list items of any shape.
CsText textAt(const nlohmann::json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

CsText textAt(const nlohmann::json& map, const char* outer, const char* inner) {
    auto it = map.find(outer);
    if (it == map.end() || !it->is_object()) {
        return std::nullopt;
    }
    return textAt(*it, inner);
}

// Reads the leading number of the text: "1000" gives 1000, while "" or "abc" makes stol throw and
// gives 0. A 0 can therefore also mean that the element was absent.
int32_t intAt(const nlohmann::json& map, const char* key) {
    auto text = textAt(map, key);
    if (!text) {
        return 0;
    }
    try {
        return static_cast<int32_t>(std::stol(*text));
    } catch (...) {
        return 0;
    }
}

bool boolAt(const nlohmann::json& map, const char* key) {
    auto text = textAt(map, key);
    // Only the exact lower-case text counts; an absent element or "True" reads as false.
    return text && *text == "true";
}

// A list as it comes, a single map as a one-element list, anything else empty.
nlohmann::json listAt(const nlohmann::json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) {
        return nlohmann::json::array();
    }
    if (it->is_array()) {
        return *it;
    }
    // Lets callers loop the same way over one element or several: {"Name":"a"} becomes
    // [{"Name":"a"}].
    if (it->is_object()) {
        return nlohmann::json::array({ *it });
    }
    return nlohmann::json::array();
}

nlohmann::json listAt(const nlohmann::json& map, const char* outer, const char* inner) {
    auto it = map.find(outer);
    if (it == map.end() || !it->is_object()) {
        return nlohmann::json::array();
    }
    return listAt(*it, inner);
}

// The operations whose successful reply is an XML document; every other reply body (an
// object's content above all) is never given to the XML reader.
bool repliesWithXml(int64_t type) {
    // The numbers are those of the switch in constructResultObject. An operation whose result is
    // read from an XML body must be listed here too, or its map stays empty.
    switch (type) {
    case 0:
    case 3:
    case 4:
    case 10:
    case 11:
    case 13:
    case 15:
        return true;
    default:
        return false;
    }
}

// Memory reserved up front for a body of announced length; a longer announcement is not
// trusted that far before its bytes arrive.
constexpr int64_t kMaxReservedBodyBytes = 64 * 1024 * 1024;

CsText header(const pnet::UrlResponse& response, const char* name) {
    auto value = response.valueForHttpHeaderField(name);
    return value ? CsText(*value) : std::nullopt;
}

} // namespace

// Releases the handle of a download that ended without a result being built.
CsHttpResponseParser::~CsHttpResponseParser() {
    closeFile();
}

void CsHttpResponseParser::closeFile() {
    if (m_fileHandle) {
        std::fclose(m_fileHandle);
        // Clearing the handle makes a second call harmless, and makes consumeHttpResponseBody open
        // the file again if more data arrives.
        m_fileHandle = nullptr;
    }
}

// Drops what one response left behind but keeps the operation type, the target path and the
// callback. The next chunk then starts over, truncating the download file instead of appending to
// it.
void CsHttpResponseParser::reset() {
    m_collectingData.reset();
    closeFile();
    m_response.reset();
}

// Called for each chunk. The callback takes precedence over the file, and the file over memory;
// failures come back as a task with an error, not as an exception.
CsTaskPtr CsHttpResponseParser::consumeHttpResponseBody(const fnd::Data& data) {
    // Nothing is kept when a callback is set, and constructResultObject then returns null.
    if (m_onRecieveBlock) {
        m_onRecieveBlock(data);
        return CsTask::taskWithResult({});
    }
    if (m_downloadingFileURL) {
        if (!m_fileHandle) {
            const std::string& path = *m_downloadingFileURL;
            // Opened on the first chunk only, so a response without any chunk creates no file.
            // Mode "wb" discards whatever the path held before.
            m_fileHandle = std::fopen(path.c_str(), "wb");
            if (!m_fileHandle) {
                // Separates a path that could not be created, for instance in a missing directory,
                // from one that exists but cannot be opened for writing, where the system's text
                // is reported with the path.
                if (!std::filesystem::exists(path)) {
                    return CsTask::taskWithError(
                        csClientError(CsClientErrorCode::FileCantWrite, "Can't create file at " + path));
                }
                return CsTask::taskWithError(
                    csClientError(CsClientErrorCode::FileCantWrite, std::strerror(errno)).withInfo("FilePath", path));
            }
        }
        // A short write counts as a failure. An empty chunk skips the write, but the file has been
        // created by then.
        if (!data.empty() && std::fwrite(data.data(), 1, data.size(), m_fileHandle) != data.size()) {
            return CsTask::taskWithError(csClientError(CsClientErrorCode::FileCantWrite, std::strerror(errno)));
        }
        return CsTask::taskWithResult({});
    }
    // Reserving once avoids repeated copying as the body grows. An announced 1 GiB reserves 64 MiB
    // and the vector grows from there; without a positive length nothing is reserved.
    if (!m_collectingData) {
        m_collectingData.emplace();
        if (m_response && m_response->expectedContentLength > 0) {
            m_collectingData->reserve(
                static_cast<size_t>(std::min(m_response->expectedContentLength, kMaxReservedBodyBytes)));
        }
    }
    m_collectingData->insert(m_collectingData->end(), data.begin(), data.end());
    return CsTask::taskWithResult({});
}

// Turns what was collected into the result for the operation type. Call it after the last chunk,
// since it may close the download file and take the body away.
std::shared_ptr<CsResult> CsHttpResponseParser::constructResultObject() {
    if (m_onRecieveBlock) {
        return nullptr;
    }
    auto type = m_operationTypeForThisParser;
    // Each value from 0 to 15 has a case below that creates a result, and the status code at the
    // end relies on this. A new operation needs both the bound and a case.
    if (type < 0 || type > 15) {
        csLog(CsLogColour::Error, "unknown operation type");
        return nullptr;
    }
    std::optional<nlohmann::json> xml;
    // An empty body is never parsed. A reader set on the parser replaces the default one.
    if (repliesWithXml(type) && m_collectingData && !m_collectingData->empty()) {
        xml = m_xmlReader ? m_xmlReader(*m_collectingData) : dictionaryWithXMLData(*m_collectingData);
    }
    const nlohmann::json empty = nlohmann::json::object();
    // Refers to one of the two locals without copying. With no document the cases below still
    // build a result, with absent texts, zero numbers, false flags and empty lists.
    const nlohmann::json& map = xml ? *xml : empty;
    // The format must hold exactly one %s, for the dumped document.
    auto logMap = [&](const char* format) {
        if (xml) {
            csLogf(CsLogColour::Debug, format, xml->dump().c_str());
        }
    };
    CsHeaderMap meta;
    if (m_response) {
        for (const auto& [name, value] : m_response->allHeaderFields) {
            for (const char* listed : kObjectMetaNames) {
                if (pnet::equalsIgnoringCase(name, listed)) {
                    // Stored under the listed spelling, so a received "content-type" is found as
                    // "Content-Type".
                    meta[listed] = value;
                }
            }
            // Nine is the length of "x-cs-meta", and substr shortens itself for shorter names.
            // These headers keep the spelling they were received in.
            if (pnet::equalsIgnoringCase(std::string_view(name).substr(0, 9), "x-cs-meta")) {
                meta[name] = value;
            }
        }
    }

    std::shared_ptr<CsResult> result;
    switch (type) {
    case 0: {
        auto r = std::make_shared<CsGetServiceResult>();
        logMap("Get service dict: %s");
        r->setOwnerId(textAt(map, "Owner", "ID"));
        r->setOwnerDispName(textAt(map, "Owner", "DisplayName"));
        r->setPrefix(textAt(map, "Prefix"));
        r->setMarker(textAt(map, "Marker"));
        r->setMaxKeys(intAt(map, "MaxKeys"));
        r->setIsTruncated(boolAt(map, "IsTruncated"));
        r->setBuckets(listAt(map, "Buckets", "Bucket"));
        result = r;
        break;
    }
    case 1: {
        auto r = std::make_shared<CsCreateBucketResult>();
        if (m_response) {
            r->setLocation(header(*m_response, "Location"));
        }
        result = r;
        break;
    }
    case 2:
        result = std::make_shared<CsDeleteBucketResult>();
        break;
    case 3: {
        auto r = std::make_shared<CsGetBucketResult>();
        logMap("Get bucket dict: %s");
        r->setBucketName(textAt(map, "Name"));
        r->setPrefix(textAt(map, "Prefix"));
        r->setMarker(textAt(map, "Marker"));
        r->setMaxKeys(intAt(map, "MaxKeys"));
        r->setDelimiter(textAt(map, "Delimiter"));
        r->setIsTruncated(boolAt(map, "IsTruncated"));
        r->setContents(listAt(map, "Contents"));
        std::vector<std::string> prefixes;
        // An item {"Prefix":"a/"} contributes "a/"; items without a text prefix are skipped.
        for (const auto& item : listAt(map, "CommonPrefixes")) {
            if (auto prefix = textAt(item, "Prefix")) {
                prefixes.push_back(*prefix);
            }
        }
        r->setCommentPrefixes(std::move(prefixes));
        result = r;
        break;
    }
    case 4: {
        auto r = std::make_shared<CsGetBucketACLResult>();
        logMap("Get service dict: %s");
        // Set only when the grant is plain text; nested elements leave it absent.
        r->setAclGranted(textAt(map, "AccessControlList", "Grant"));
        result = r;
        break;
    }
    case 5: {
        auto r = std::make_shared<CsHeadObjectResult>();
        r->setObjectMeta(meta);
        result = r;
        break;
    }
    case 6: {
        auto r = std::make_shared<CsGetObjectResult>();
        r->setObjectMeta(meta);
        // Closing writes out what stdio still buffers, so the file is complete on disk before the
        // caller gets the result.
        closeFile();
        // A download to a file collects nothing in memory, so its result carries no data; neither
        // does an empty body.
        if (m_collectingData && !m_collectingData->empty()) {
            // The body moves into the result: a large object is not held twice.
            r->setDownloadedData(std::move(m_collectingData));
            // A moved-from optional still counts as holding a value. Resetting it lets a later
            // response start with a new buffer and its own reservation.
            m_collectingData.reset();
        }
        result = r;
        break;
    }
    case 7: {
        auto r = std::make_shared<CsPutObjectResult>();
        if (m_response) {
            r->setETag(header(*m_response, "Etag"));
        }
        if (m_collectingData && !m_collectingData->empty()) {
            // The reply to an upload is passed on as text, unparsed.
            r->setServerReturnJsonString(fnd::stringFromData(*m_collectingData));
        }
        result = r;
        break;
    }
    case 8: {
        auto r = std::make_shared<CsAppendObjectResult>();
        if (m_response) {
            r->setETag(header(*m_response, "Etag"));
            if (auto next = header(*m_response, "x-cs-next-append-position")) {
                // stoll throws on text that is no number or is out of range; the result then keeps
                // its initial position and the append still counts as answered.
                try {
                    r->setXOssNextAppendPosition(std::stoll(*next));
                } catch (...) {
                }
            }
        }
        result = r;
        break;
    }
    case 9:
        result = std::make_shared<CsDeleteObjectResult>();
        break;
    case 10: {
        auto r = std::make_shared<CsCopyObjectResult>();
        logMap("copy object dict: %s");
        r->setLastModifed(textAt(map, "LastModified"));
        // Taken from the XML body here and in case 13, whereas the put, append and part uploads
        // read the header.
        r->setETag(textAt(map, "ETag"));
        result = r;
        break;
    }
    case 11: {
        auto r = std::make_shared<CsInitMultipartUploadResult>();
        logMap("init multipart upload result: %s");
        r->setUploadId(textAt(map, "UploadId"));
        result = r;
        break;
    }
    case 12: {
        auto r = std::make_shared<CsUploadPartResult>();
        if (m_response) {
            r->setETag(header(*m_response, "Etag"));
        }
        result = r;
        break;
    }
    case 13: {
        auto r = std::make_shared<CsCompleteMultipartUploadResult>();
        logMap("complete multipart upload result: %s");
        r->setLocation(textAt(map, "Location"));
        r->setETag(textAt(map, "ETag"));
        result = r;
        break;
    }
    case 14:
        result = std::make_shared<CsAbortMultipartUploadResult>();
        break;
    case 15: {
        auto r = std::make_shared<CsListPartsResult>();
        logMap("list multipart upload result: %s");
        // Zero when the document has no marker, so check the truncation flag before using it to
        // ask for the next page.
        r->setNextPartNumberMarker(intAt(map, "NextPartNumberMarker"));
        r->setMaxParts(intAt(map, "MaxParts"));
        r->setIsTruncated(boolAt(map, "IsTruncated"));
        // A single part also arrives as a list of one.
        r->setParts(listAt(map, "Part"));
        result = r;
        break;
    }
    default:
        break;
    }
    // Common to all operations. Without a response or a status code the result is still returned,
    // but with no code, headers or request id.
    if (m_response && m_response->statusCode) {
        result->setHttpResponseCode(*m_response->statusCode);
        CsHeaderMap headers(m_response->allHeaderFields.begin(), m_response->allHeaderFields.end());
        result->setHttpResponseHeaderFields(std::move(headers));
        result->setRequestId(header(*m_response, "x-cs-request-id"));
    }
    return result;
}
