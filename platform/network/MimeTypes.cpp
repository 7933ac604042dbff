/*
 * Finds the MIME type for a file name extension in a fixed table, built at the first call and kept
 * for the life of the process. An extension outside the table gives no value instead of a general
 * default, so the choice of a fallback stays with the caller.
 */
#include "platform/network/MimeTypes.h"

#include "platform/network/HttpMessage.h"

#include <map>

namespace pnet {

// The language runs the table's initialization once even when several threads make the first call,
// and nothing changes the map afterwards, so lookups need no lock. New keys must be lower case and
// without a dot, or the lookup cannot reach them, and each may appear once, since the map holds
// one value per key.
std::optional<std::string> mimeTypeForExtension(std::string_view extension) {
    // Never destroyed: the network thread, which outlives main(), may start a file's load
    // while the process ends, after the static objects are gone.
    static const auto* kTable = new std::map<std::string, std::string, std::less<>> {
        { "7z", "application/x-7z-compressed" },
        { "aac", "audio/aac" },
        { "amr", "audio/amr" },
        { "apk", "application/vnd.android.package-archive" },
        { "avi", "video/x-msvideo" },
        { "bin", "application/octet-stream" },
        { "bmp", "image/bmp" },
        { "bz2", "application/x-bzip2" },
        { "css", "text/css" },
        { "csv", "text/csv" },
        { "doc", "application/msword" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "gif", "image/gif" },
        { "gz", "application/gzip" },
        { "heic", "image/heic" },
        { "htm", "text/html" },
        { "html", "text/html" },
        { "ico", "image/vnd.microsoft.icon" },
        { "ics", "text/calendar" },
        { "jpe", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "jpg", "image/jpeg" },
        { "js", "text/javascript" },
        { "json", "application/json" },
        { "m4a", "audio/mp4" },
        { "m4v", "video/x-m4v" },
        { "mov", "video/quicktime" },
        { "mp3", "audio/mpeg" },
        { "mp4", "video/mp4" },
        { "mpeg", "video/mpeg" },
        { "mpg", "video/mpeg" },
        { "ogg", "audio/ogg" },
        { "pdf", "application/pdf" },
        { "php", "text/php" },
        { "plist", "application/x-plist" },
        { "png", "image/png" },
        { "ppt", "application/vnd.ms-powerpoint" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "rar", "application/vnd.rar" },
        { "rtf", "application/rtf" },
        { "svg", "image/svg+xml" },
        { "tar", "application/x-tar" },
        { "tif", "image/tiff" },
        { "tiff", "image/tiff" },
        { "txt", "text/plain" },
        { "wav", "audio/wav" },
        { "webm", "video/webm" },
        { "webp", "image/webp" },
        { "xhtml", "application/xhtml+xml" },
        { "xls", "application/vnd.ms-excel" },
        { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "xml", "application/xml" },
        { "zip", "application/zip" },
    };
    // Lowering the case first lets "JPG" find "jpg" and give image/jpeg. The match is on the whole
    // key, so ".jpg", "tar.gz" and an empty extension find nothing.
    auto it = kTable->find(toLower(extension));
    if (it == kTable->end()) {
        return std::nullopt;
    }
    // The caller gets a copy of the string, not a reference into the table.
    return it->second;
}

} // namespace pnet
