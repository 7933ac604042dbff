#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/HcHTTPRequest.h"

// Body formats of a form request.
namespace hcform {
inline constexpr int kMultipart = 0;
inline constexpr int kURLEncoded = 1;
} // namespace hcform

// How a form field is written to the log when it is added: every field is logged (value
// line, then key line); a field the caller marks as secret has its value masked.
enum class HcFieldLogging { Plain, Secret };

// A request that collects form fields and file parts and sends them as an
// "application/x-www-form-urlencoded" or "multipart/form-data" body.
class HcFormDataRequest : public HcHTTPRequest {
public:
    struct Field {
        std::string key;
        std::string value;
    };
    struct FilePart {
        std::string key;
        std::string fileName;
        std::string contentType;
        std::variant<fnd::Data, std::string> data; // bytes, or the path of a file read at build time
    };

    static std::shared_ptr<HcFormDataRequest> requestWithURL(std::optional<HcURL> url);

    void addPostValue(const std::string& value, const std::optional<std::string>& key,
                      HcFieldLogging logging = HcFieldLogging::Plain);
    void setPostValue(const std::string& value, const std::optional<std::string>& key,
                      HcFieldLogging logging = HcFieldLogging::Plain);

    void addFile(const std::string& filePath, const std::string& key);
    void addFile(const std::string& filePath, const std::optional<std::string>& fileName,
                 const std::optional<std::string>& contentType, const std::string& key);
    void setFile(const std::string& filePath, const std::string& key);
    void setFile(const std::string& filePath, const std::optional<std::string>& fileName,
                 const std::optional<std::string>& contentType, const std::string& key);
    void addData(const fnd::Data& data, const std::string& key);
    void addData(const fnd::Data& data, const std::optional<std::string>& fileName,
                 const std::optional<std::string>& contentType, const std::string& key);
    void setData(const fnd::Data& data, const std::string& key);
    void setData(const fnd::Data& data, const std::optional<std::string>& fileName,
                 const std::optional<std::string>& contentType, const std::string& key);

    std::optional<std::vector<Field>> postData() const;
    std::optional<std::vector<FilePart>> fileData() const;
    int postFormat() const;
    void setPostFormat(int format);
    HcTextEncoding stringEncoding() const;
    void setStringEncoding(const HcTextEncoding& encoding);

    // Percent-escapes a form key or value in the string encoding: everything but ASCII
    // letters, digits, "-", "." and "_"; a space becomes %20. Empty when the text cannot
    // be encoded.
    std::string encodeURL(const std::string& text) const;

protected:
    explicit HcFormDataRequest(std::optional<HcURL> url);

    void buildPostBody() override;
    void buildURLEncodedPostBody();
    void buildMultipartFormDataPostBody();
    void appendPostString(const std::string& text);

    std::shared_ptr<HcHTTPRequest> makeEmptyCopy() const override;
    void copyConfigurationTo(HcHTTPRequest& other) const override;

private:
    void removeFilesForKey(const std::string& key);

    std::optional<std::vector<Field>> m_postData;
    std::optional<std::vector<FilePart>> m_fileData;
    int m_postFormat { hcform::kURLEncoded };
    HcTextEncoding m_stringEncoding { HcTextEncoding::utf8() };
};
