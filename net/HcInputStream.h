#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/network/InputStream.h"

class HcHTTPRequest;

// The body stream a request hands to its HTTP stream: a thin wrapper over a file or bytes
// that limits reads under bandwidth throttling and counts every byte read as bandwidth
// used. Read on the transfer thread.
class HcInputStream : public pnet::InputStream {
public:
    static std::shared_ptr<HcInputStream> inputStreamWithFileAtPath(const std::string& path,
                                                                    const std::shared_ptr<HcHTTPRequest>& request);
    static std::shared_ptr<HcInputStream> inputStreamWithData(std::shared_ptr<const fnd::Data> data,
                                                              const std::shared_ptr<HcHTTPRequest>& request);

    bool open() override { return m_stream->open(); }
    ssize_t read(uint8_t* buffer, size_t maxLength) override;
    void close() override { m_stream->close(); }
    bool rewind() override { return m_stream->rewind(); }
    std::optional<fnd::Error> streamError() const override { return m_stream->streamError(); }

    std::shared_ptr<pnet::InputStream> stream() const { return m_stream; }

private:
    HcInputStream(std::shared_ptr<pnet::InputStream> stream, const std::shared_ptr<HcHTTPRequest>& request)
        : m_stream(std::move(stream)), m_request(request) {}

    std::shared_ptr<pnet::InputStream> m_stream;
    std::weak_ptr<HcHTTPRequest> m_request;
};
