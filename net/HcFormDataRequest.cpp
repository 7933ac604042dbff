/*
 * Collects form fields and file parts and turns them into a request body, either URL-encoded or
 * multipart. The add and set methods only fill two optional lists; bytes are produced when
 * buildPostBody() runs, which picks the format, appends the pieces in order and then hands over to
 * the base class. The lists and settings are guarded by m_cancelledLock, which is taken again by
 * nested calls and so has to be recursive. Once the body is built, later changes to the lists do
 * not rebuild it.
 */
#include "net/HcFormDataRequest.h"

#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"

#include <filesystem>

std::shared_ptr<HcFormDataRequest> HcFormDataRequest::requestWithURL(std::optional<HcURL> url) {
    return std::shared_ptr<HcFormDataRequest>(new HcFormDataRequest(std::move(url)));
}

HcFormDataRequest::HcFormDataRequest(std::optional<HcURL> url) : HcHTTPRequest(std::move(url)) {
    // A form travels in the body, so the method starts as POST; copyConfigurationTo() replaces it
    // with the source's method.
    setRequestMethod("POST");
}

// The copy has to be of this class, or the cast in copyConfigurationTo() fails and the form is
// left out of it.
std::shared_ptr<HcHTTPRequest> HcFormDataRequest::makeEmptyCopy() const {
    return requestWithURL(url());
}

void HcFormDataRequest::copyConfigurationTo(HcHTTPRequest& other) const {
    HcHTTPRequest::copyConfigurationTo(other);
    auto* form = dynamic_cast<HcFormDataRequest*>(&other);
    if (!form) {
        return;
    }
    // Taking both locks in one step avoids a deadlock when two threads copy two requests into each
    // other.
    std::scoped_lock locks(m_cancelledLock, form->m_cancelledLock);
    form->m_postData = m_postData;
    form->m_fileData = m_fileData;
    form->m_postFormat = m_postFormat;
    form->m_stringEncoding = m_stringEncoding;
    form->setRequestMethod(requestMethod());
}

// ---------------------------------------------------------------------------------------
// Fields and files

void HcFormDataRequest::addPostValue(const std::string& value, const std::optional<std::string>& key,
                                     HcFieldLogging logging) {
    // The key and the value on one line: a value alone, or a key alone, says nothing.
    if (fnd::debugLogging()) {
        // A secret field shows its key but not its value; setPostValue() passes the marking on, so
        // this holds there too.
        fnd::debugLog("HcFormDataRequest: field " + (key ? "\"" + *key + "\"" : std::string("(null)")) + ": " +
                      (logging == HcFieldLogging::Secret ? std::string("<secret>") : value));
    }
    if (!key) {
        return;
    }
    std::lock_guard lock(m_cancelledLock);
    // The list comes into being with its first field, because buildPostBody() takes two unset
    // lists to mean that there is no form.
    if (!m_postData) {
        m_postData.emplace();
    }
    m_postData->push_back({ *key, value });
}

void HcFormDataRequest::setPostValue(const std::string& value, const std::optional<std::string>& key,
                                     HcFieldLogging logging) {
    {
        std::lock_guard lock(m_cancelledLock);
        if (m_postData && key) {
            // Every field with this key goes and the new one is appended at the end: setting a to
            // 4 in a=1, b=2, a=3 leaves b=2, a=4.
            std::erase_if(*m_postData, [&](const Field& field) { return field.key == *key; });
        }
    }
    addPostValue(value, key, logging);
}

void HcFormDataRequest::addFile(const std::string& filePath, const std::string& key) {
    addFile(filePath, std::nullopt, std::nullopt, key);
}

void HcFormDataRequest::addFile(const std::string& filePath, const std::optional<std::string>& fileName,
                                const std::optional<std::string>& contentType, const std::string& key) {
    std::error_code ec;
    bool usable = std::filesystem::exists(filePath, ec) && !std::filesystem::is_directory(filePath, ec);
    if (!usable) {
        failWithError(makeError(hcerror::kInternal, fnd::stringFormat("No file exists at %s", filePath.c_str())));
    }
    FilePart part;
    part.key = key;
    // By default just the last path component is sent, so "/tmp/a/pic.png" goes out as "pic.png"
    // without the local folders.
    part.fileName = fileName ? *fileName : std::filesystem::path(filePath).filename().string();
    part.contentType = contentType ? *contentType : mimeTypeForFileAtPath(filePath).value_or("");
    // Only the path is kept. The contents are appended when the body is built, so the file must
    // still be there then.
    part.data = filePath;
    std::lock_guard lock(m_cancelledLock);
    if (!m_fileData) {
        m_fileData.emplace();
    }
    m_fileData->push_back(std::move(part));
}

void HcFormDataRequest::setFile(const std::string& filePath, const std::string& key) {
    setFile(filePath, std::nullopt, std::nullopt, key);
}

void HcFormDataRequest::setFile(const std::string& filePath, const std::optional<std::string>& fileName,
                                const std::optional<std::string>& contentType, const std::string& key) {
    removeFilesForKey(key);
    addFile(filePath, fileName, contentType, key);
}

void HcFormDataRequest::addData(const fnd::Data& data, const std::string& key) {
    addData(data, std::string("file"), std::nullopt, key);
}

void HcFormDataRequest::addData(const fnd::Data& data, const std::optional<std::string>& fileName,
                                const std::optional<std::string>& contentType, const std::string& key) {
    FilePart part;
    part.key = key;
    // A missing name becomes empty here; the short overload passes "file" instead.
    part.fileName = fileName.value_or("");
    part.contentType = contentType.value_or("application/octet-stream");
    part.data = data;
    std::lock_guard lock(m_cancelledLock);
    if (!m_fileData) {
        m_fileData.emplace();
    }
    m_fileData->push_back(std::move(part));
}

void HcFormDataRequest::setData(const fnd::Data& data, const std::string& key) {
    setData(data, std::string("file"), std::nullopt, key);
}

void HcFormDataRequest::setData(const fnd::Data& data, const std::optional<std::string>& fileName,
                                const std::optional<std::string>& contentType, const std::string& key) {
    removeFilesForKey(key);
    addData(data, fileName, contentType, key);
}

// File and data parts share one list, so setFile() also replaces data added under the same key,
// and setData() replaces files.
void HcFormDataRequest::removeFilesForKey(const std::string& key) {
    std::lock_guard lock(m_cancelledLock);
    if (m_fileData) {
        std::erase_if(*m_fileData, [&](const FilePart& part) { return part.key == key; });
    }
}

std::optional<std::vector<HcFormDataRequest::Field>> HcFormDataRequest::postData() const {
    std::lock_guard lock(m_cancelledLock);
    return m_postData;
}

// Answers a copy taken under the lock. After the last part is removed the list is empty but still
// set, which differs from never having added one.
std::optional<std::vector<HcFormDataRequest::FilePart>> HcFormDataRequest::fileData() const {
    std::lock_guard lock(m_cancelledLock);
    return m_fileData;
}

int HcFormDataRequest::postFormat() const {
    std::lock_guard lock(m_cancelledLock);
    return m_postFormat;
}

void HcFormDataRequest::setPostFormat(int format) {
    std::lock_guard lock(m_cancelledLock);
    m_postFormat = format;
}

HcTextEncoding HcFormDataRequest::stringEncoding() const {
    std::lock_guard lock(m_cancelledLock);
    return m_stringEncoding;
}

void HcFormDataRequest::setStringEncoding(const HcTextEncoding& encoding) {
    std::lock_guard lock(m_cancelledLock);
    m_stringEncoding = encoding;
}

// ---------------------------------------------------------------------------------------
// Body

void HcFormDataRequest::buildPostBody() {
    std::lock_guard lock(m_cancelledLock);
    // Without this check a second call would append the whole form again.
    if (haveBuiltPostBody()) {
        return;
    }
    // With neither list set there is nothing to encode, and the body is left entirely to the base
    // class.
    if (!m_postData && !m_fileData) {
        HcHTTPRequest::buildPostBody();
        return;
    }
    if (m_fileData && !m_fileData->empty()) {
        // File contents can be large, so the body is streamed from disk; this has to be settled
        // before the first piece is appended.
        setShouldStreamPostDataFromDisk(true);
    }
    if (m_postFormat != hcform::kURLEncoded) {
        buildMultipartFormDataPostBody();
    } else {
        buildURLEncodedPostBody();
    }
    // The base class runs last, when the form's pieces have all been appended.
    HcHTTPRequest::buildPostBody();
}

void HcFormDataRequest::buildURLEncodedPostBody() {
    if (m_fileData && !m_fileData->empty()) {
        // URL encoding has no way to carry file parts, so the format switches to multipart, and
        // postFormat() reports the change afterwards.
        m_postFormat = hcform::kMultipart;
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=" + m_stringEncoding.ianaName());
    // Reached without fields when the file list is set but empty, as after removeFilesForKey()
    // took the last part.
    if (!m_postData) {
        return;
    }
    size_t count = m_postData->size();
    for (size_t i = 0; i < count; ++i) {
        const Field& field = (*m_postData)[i];
        // The "&" goes between fields only: a=1 and b=2 give "a=1&b=2". Keys and values are
        // escaped, so an "&" or "=" inside them does not split a field.
        appendPostString(encodeURL(field.key) + "=" + encodeURL(field.value) + (i + 1 < count ? "&" : ""));
    }
}

void HcFormDataRequest::buildMultipartFormDataPostBody() {
    // The boundary must not occur inside a part, or the receiver would cut the part short; the
    // unique suffix makes a chance match unlikely.
    std::string boundary = "0xKhTmLbOuNdArY-" + hcUniqueString();
    addRequestHeader("Content-Type",
                     "multipart/form-data; charset=" + m_stringEncoding.ianaName() + "; boundary=" + boundary);
    appendPostString("--" + boundary + "\r\n");
    // The leading line break belongs to the delimiter, not to the part before it, so field values
    // and file contents arrive unchanged.
    std::string separator = "\r\n--" + boundary + "\r\n";
    size_t fieldCount = m_postData ? m_postData->size() : 0;
    size_t fileCount = m_fileData ? m_fileData->size() : 0;
    for (size_t i = 0; i < fieldCount; ++i) {
        const Field& field = (*m_postData)[i];
        appendPostString("Content-Disposition: form-data; name=\"" + field.key + "\"\r\n\r\n");
        appendPostString(field.value);
        // Separators stand only between parts. With two fields and one file, one follows each
        // field but none follows the file, where the closing boundary comes instead.
        if (i + 1 < fieldCount || fileCount > 0) {
            appendPostString(separator);
        }
    }
    for (size_t i = 0; i < fileCount; ++i) {
        const FilePart& part = (*m_fileData)[i];
        appendPostString("Content-Disposition: form-data; name=\"" + part.key + "\"; filename=\"" + part.fileName +
                         "\"\r\n");
        // The empty line ends the part's headers; what is appended next is its content.
        appendPostString("Content-Type: " + part.contentType + "\r\n\r\n");
        if (const auto* path = std::get_if<std::string>(&part.data)) {
            appendPostDataFromFile(*path);
        } else {
            appendPostData(std::get<fnd::Data>(part.data));
        }
        if (i + 1 < fileCount) {
            appendPostString(separator);
        }
    }
    // The two dashes after the boundary mark the end of the whole body.
    appendPostString("\r\n--" + boundary + "--\r\n");
}

// Text goes through the form's encoding, so its bytes match the charset named in the Content-Type
// header.
void HcFormDataRequest::appendPostString(const std::string& text) {
    if (auto bytes = m_stringEncoding.encode(text)) {
        appendPostData(*bytes);
    }
}

std::string HcFormDataRequest::encodeURL(const std::string& text) const {
    // Escaping works on encoded bytes, not characters: "é" is two bytes in UTF-8 and so yields two
    // escapes. stringEncoding() locks again here while buildPostBody() holds the lock.
    auto bytes = stringEncoding().encode(text);
    if (!bytes) {
        return std::string();
    }
    return fnd::percentEscape(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "-._");
}
