#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.h"
#include "platform/network/UrlResponse.h"
#include "storage/CsModels.h"
#include "storage/CsTask.h"

// Collects one successful response (head and body) and builds the operation's result.
class CsHttpResponseParser {
public:
    explicit CsHttpResponseParser(int64_t operationType) : m_operationTypeForThisParser(operationType) {}
    static std::shared_ptr<CsHttpResponseParser> initForOperationType(int64_t operationType) {
        return std::make_shared<CsHttpResponseParser>(operationType);
    }
    ~CsHttpResponseParser();

    void consumeHttpResponse(const pnet::UrlResponse& response) { m_response = response; }
    // A finished task: no result, or client-error code 2 when the target file fails.
    CsTaskPtr consumeHttpResponseBody(const fnd::Data& data);
    // The result for the operation type; none with a receive function or an unknown type.
    std::shared_ptr<CsResult> constructResultObject();
    // Forgets the body, the open file and the response (before a retry).
    void reset();

    int64_t operationTypeForThisParser() const { return m_operationTypeForThisParser; }
    void setDownloadingFileURL(CsText path) { m_downloadingFileURL = std::move(path); }
    const CsText& downloadingFileURL() const { return m_downloadingFileURL; }
    void setOnRecieveBlock(CsReceiveBlock block) { m_onRecieveBlock = std::move(block); }
    // Replaces the XML reader the results of XML replies are read with (a seam for tests).
    using XmlReader = std::function<std::optional<nlohmann::json>(const fnd::Data&)>;
    void setXmlReader(XmlReader reader) { m_xmlReader = std::move(reader); }

private:
    void closeFile();

    int64_t m_operationTypeForThisParser;
    std::optional<pnet::UrlResponse> m_response;
    std::optional<fnd::Data> m_collectingData; // created on the first bytes
    FILE* m_fileHandle { nullptr };
    CsText m_downloadingFileURL;
    CsReceiveBlock m_onRecieveBlock;
    XmlReader m_xmlReader; // none: dictionaryWithXMLData
};
