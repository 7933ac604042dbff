/*
 * Turns request fields into the text the service reads: byte ranges become a Range header value,
 * and listing options become query entries. It also gives a new request its network delegate,
 * which cancel() forwards to.
 */
#include "storage/CsModels.h"

#include "platform/foundation/Log.h"
#include "storage/CsNetworking.h"

CsRequest::CsRequest() : m_requestDelegate(std::make_shared<CsNetworkingRequestDelegate>()) {}

void CsRequest::cancel() {
    if (m_requestDelegate) {
        m_requestDelegate->cancel();
    }
}

// (0, 99) gives "bytes=0-99", the first 100 bytes; (100, -1) gives "bytes=100-", all from byte
// 100; (-1, 500) gives "bytes=-500", the last 500.
std::string CsRange::toHeaderString() const {
    long long start = m_startPosition;
    long long end = m_endPosition;
    if (start >= 0 && end < 0) {
        return fnd::stringFormat("bytes=%lld-", start);
    }
    if (start < 0 && end >= 0) {
        return fnd::stringFormat("bytes=-%lld", end);
    }
    return fnd::stringFormat("bytes=%lld-%lld", start, end);
}

std::shared_ptr<CsPartInfo> CsPartInfo::partInfoWithPartNum(int32_t partNum, std::string eTag, int64_t size) {
    auto info = std::make_shared<CsPartInfo>();
    info->setPartNum(partNum);
    info->setETag(std::move(eTag));
    info->setSize(size);
    return info;
}

namespace {

// Unset texts add no entry, while a set but empty prefix is still sent; a count of 0 means unset.
void addListingQuery(CsHeaderMap& query, const CsText& prefix, const CsText& marker, int32_t maxKeys) {
    if (prefix) {
        query["prefix"] = *prefix;
    }
    if (marker) {
        query["marker"] = *marker;
    }
    if (maxKeys != 0) {
        query["max-keys"] = std::to_string(maxKeys);
    }
}

} // namespace

CsHeaderMap CsGetServiceRequest::getQueryDict() const {
    CsHeaderMap query;
    addListingQuery(query, m_prefix, m_marker, m_maxKeys);
    return query;
}

CsHeaderMap CsGetBucketRequest::getQueryDict() const {
    CsHeaderMap query;
    addListingQuery(query, m_prefix, m_marker, m_maxKeys);
    if (m_delimiter) {
        query["delimiter"] = *m_delimiter;
    }
    return query;
}
