/*
 * Bandwidth control happens around the wrapped stream's own read: under one lock shared by all
 * body streams the length is cut to what HcHTTPRequest currently allows, and after the read the
 * bytes obtained go back to HcHTTPRequest's count.
 */
#include "net/HcInputStream.h"

#include "net/HcHTTPRequest.h"

#include <algorithm>

namespace {
// Serialises the throttling decision of every body stream.
std::mutex s_readLock;
} // namespace

std::shared_ptr<HcInputStream> HcInputStream::inputStreamWithFileAtPath(const std::string& path,
                                                                        const std::shared_ptr<HcHTTPRequest>& request) {
    return std::shared_ptr<HcInputStream>(new HcInputStream(pnet::InputStream::withFile(path), request));
}

std::shared_ptr<HcInputStream> HcInputStream::inputStreamWithData(std::shared_ptr<const fnd::Data> data,
                                                                  const std::shared_ptr<HcHTTPRequest>& request) {
    return std::shared_ptr<HcInputStream>(new HcInputStream(pnet::InputStream::withData(std::move(data)), request));
}

ssize_t HcInputStream::read(uint8_t* buffer, size_t maxLength) {
    {
        std::lock_guard lock(s_readLock);
        if (HcHTTPRequest::isBandwidthThrottled()) {
            // At least one byte stays allowed, because a read of length 0 would return 0 and look
            // like the end of the body.
            size_t allowed = std::max<unsigned long>(HcHTTPRequest::maxUploadReadLength(), 1);
            maxLength = std::min(maxLength, allowed);
            if (auto request = m_request.lock()) {
                request->performThrottlingSoon();
            }
        }
    }
    // Read outside the lock, so a slow stream does not hold up the others.
    ssize_t count = m_stream->read(buffer, maxLength);
    if (count > 0) {
        HcHTTPRequest::incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(count));
    }
    return count;
}
