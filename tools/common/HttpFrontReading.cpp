#include "tools/common/HttpFrontInternal.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The reading side of the HTTP front: a request's head (its rules, what the library is
// given of it), its body as it arrives (framed by a length or chunks, in memory or a
// temporary file, at a least pace) and its Range.

namespace tools::httpfront {

namespace {

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A control character no line of a head may hold (a tab may stand between words).
bool isControl(char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
}

// A whole decimal number, or nothing.
std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), isDigit)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// A trailer line (without its line end): a field, "name: value", as in a head.
bool isFieldLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTokenChar)) {
        return false;
    }
    return std::none_of(line.begin() + static_cast<std::ptrdiff_t>(colon), line.end(), isControl);
}

// A request line of HTTP/0.9: a method and a target, and no version.
bool isSimpleRequestLine(std::string_view line) {
    line = trimmed(line);
    size_t space = line.find(' ');
    return space != std::string_view::npos && space > 0 && space + 1 < line.size() &&
           line.find(' ', space + 1) == std::string_view::npos &&
           std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(space), isTokenChar) &&
           std::none_of(line.begin(), line.end(), isControl);
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// "%25" gives the "%" back, so a handler sees every value as it was sent (and signed).
void appendHeader(std::string& head, std::string_view name, std::string_view value) {
    head.append(name);
    head += ": ";
    for (char c : value) {
        if (c == '%') {
            head += "%25";
        } else {
            head += c;
        }
    }
    head += "\r\n";
}

// A head of lines ending in "\n" (or "\r\n"): the request line, then "name: value" lines,
// then an empty line. Nothing when it is not one: a request line of other than three
// parts or whose version is not "HTTP/" digit "." digit, a header without a name or with a
// bad one, a folded line, a line of blanks, a control character, a carriage return
// anywhere but before a line feed, lengths that cannot be read or that contradict each
// other, a transfer coding other than chunked, chunked twice, or chunked in HTTP/1.0
// (which has no chunks: a reader of it would take them for the next request). A target in
// absolute form ("http://host/path?query") is taken as its path and query, and its host
// stands for the Host field's value, as a proxy before us would have read it.
std::optional<HttpHead> parseHead(std::string_view text, HeadReading* reading) {
    HttpHead head;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isControl(c) && c != '\r' && c != '\n') {
            return std::nullopt;
        }
        // A carriage return alone would end a line for one reader and belong to a value
        // for another.
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            return std::nullopt;
        }
    }
    size_t lineEnd = text.find('\n');
    std::string_view requestLine = trimmed(text.substr(0, lineEnd));
    size_t firstSpace = requestLine.find(' ');
    size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    head.method = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string_view protocol = requestLine.substr(secondSpace + 1);
    if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), isTokenChar) ||
        head.target.empty() || protocol.size() != 8 || protocol.substr(0, 5) != "HTTP/" || !isDigit(protocol[5]) ||
        protocol[6] != '.' || !isDigit(protocol[7])) {
        return std::nullopt;
    }
    std::string_view authority; // of a target in absolute form
    if (size_t schemeEnd = head.target.find("://");
        schemeEnd != std::string_view::npos && (equalsIgnoringCase(head.target.substr(0, schemeEnd), "http") ||
                                                equalsIgnoringCase(head.target.substr(0, schemeEnd), "https"))) {
        std::string_view rest = head.target.substr(schemeEnd + 3);
        size_t pathStart = rest.find_first_of("/?");
        authority = rest.substr(0, pathStart);
        if (authority.empty() || authority.find('@') != std::string_view::npos ||
            (pathStart != std::string_view::npos && rest[pathStart] == '?')) {
            return std::nullopt; // no host, credentials in it, or a query without a path
        }
        head.target = pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
    }
    HeadReading read;
    // A later minor version of HTTP/1 is served as the highest this server speaks.
    read.version = protocol.substr(0, 7) == "HTTP/1." && protocol[7] > '1' ? std::string_view("HTTP/1.1") : protocol;
    size_t question = head.target.find('?');
    head.path = head.target.substr(0, question);
    head.query = question == std::string_view::npos ? std::string_view() : head.target.substr(question + 1);
    bool otherCoding = false;
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        if (line.empty() || line == "\r") {
            break; // the empty line that ends the head
        }
        // A folded line, or one of blanks only: the HTTP library would take the next lines
        // for headers where another reader sees the head's end.
        if (line.front() == ' ' || line.front() == '\t') {
            return std::nullopt;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view name = line.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
            return std::nullopt;
        }
        std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Host")) {
            ++read.hostFields;
            if (!authority.empty()) {
                value = authority;
            }
        }
        head.headers.emplace_back(name, value);
        if (equalsIgnoringCase(name, "Content-Length")) {
            size_t length = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            if (!digits || (head.contentLength && *head.contentLength != length)) {
                return std::nullopt;
            }
            head.contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            if (equalsIgnoringCase(value, "chunked") && !head.chunked) {
                head.chunked = true;
            } else {
                otherCoding = true;
            }
        }
    }
    // A body framed two ways could be read one way here and another way behind us.
    if (otherCoding || (head.chunked && (head.contentLength || protocol == "HTTP/1.0"))) {
        return std::nullopt;
    }
    if (reading) {
        *reading = read;
    }
    return head;
}

size_t ChunkDecoder::feed(const char* data, size_t size, size_t maxData, const Sink& sink) {
    size_t at = 0;
    while (at < size && (m_state == State::SizeLine || m_state == State::Data || m_state == State::DataEnd ||
                         m_state == State::Trailer)) {
        if (m_state == State::Data) {
            size_t take = std::min(m_remaining, size - at);
            if (!sink(data + at, take)) {
                m_state = State::Stopped;
                break;
            }
            at += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                m_state = State::DataEnd;
            }
            continue;
        }
        if (m_state == State::DataEnd) {
            // "\r\n" after the data, or a bare "\n".
            char c = data[at++];
            if (c == '\r' && !m_sawReturn) {
                m_sawReturn = true;
            } else if (c == '\n') {
                m_sawReturn = false;
                m_state = State::SizeLine;
            } else {
                m_state = State::Bad;
            }
            continue;
        }
        const char* newline = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        size_t end = newline ? static_cast<size_t>(newline - data) : size;
        m_line.append(data + at, end - at);
        at = newline ? end + 1 : end;
        size_t cap = m_state == State::SizeLine ? kMaxChunkLine : kMaxTrailerBytes - m_trailerBytes;
        if (m_line.size() > cap) {
            m_state = State::Bad;
            break;
        }
        if (newline) {
            takeLine(maxData);
            m_line.clear();
        }
    }
    return at;
}

void ChunkDecoder::takeLine(size_t maxData) {
    if (m_state == State::Trailer) {
        m_trailerBytes += m_line.size() + 1;
        if (m_line.empty() || m_line == "\r") {
            m_state = State::Done;
        } else if (m_trailerBytes > kMaxTrailerBytes || !isFieldLine(m_line)) {
            m_state = State::Bad;
        }
        return;
    }
    // A size line is held to a head's rules: no control character, and a carriage
    // return only before the line feed.
    std::string_view line = m_line;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (std::any_of(line.begin(), line.end(), isControl)) {
        m_state = State::Bad;
        return;
    }
    // The size is hexadecimal digits alone; blanks may follow it only before an extension,
    // which is not read.
    std::string_view sizeText = line.substr(0, line.find(';'));
    if (sizeText.size() < line.size()) {
        sizeText = sizeText.substr(0, sizeText.find_last_not_of(" \t") + 1);
    }
    size_t size = 0;
    size_t digits = 0;
    for (char c : sizeText) {
        int value = std::isxdigit(static_cast<unsigned char>(c))
                        ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10)
                        : -1;
        if (value < 0 || ++digits > 15) {
            m_state = State::Bad;
            return;
        }
        size = size * 16 + static_cast<size_t>(value);
    }
    if (digits == 0) {
        m_state = State::Bad;
        return;
    }
    m_data += size;
    if (m_data > maxData) {
        m_state = State::TooLarge;
        return;
    }
    m_remaining = size;
    m_state = size == 0 ? State::Trailer : State::Data;
}

std::optional<ByteRange> parseByteRange(std::string_view value) {
    value = trimmed(value);
    size_t equals = value.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(value.substr(0, equals)), "bytes")) {
        return std::nullopt;
    }
    std::string_view bounds = trimmed(value.substr(equals + 1));
    size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view first = bounds.substr(0, dash);
    std::string_view last = bounds.substr(dash + 1);
    ByteRange range { decimal(first), decimal(last) };
    if ((!first.empty() && !range.first) || (!last.empty() && !range.last) || (!range.first && !range.last) ||
        (range.first && range.last && *range.last < *range.first)) {
        return std::nullopt;
    }
    return range;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned shifted = month > 2 ? month - 3 : month + 9; // from March, so that February ends the year
    const unsigned dayOfYear = (153 * shifted + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The number of exactly `width` digits at the start of the text (a leading blank stands for
// a zero where `padded`), or -1.
int fixedNumber(std::string_view text, size_t width, bool padded = false) {
    if (text.size() < width) {
        return -1;
    }
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
        char c = text[i];
        if (padded && i == 0 && c == ' ' && width > 1) {
            continue;
        }
        if (!isDigit(c)) {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// 1 to 12 for the month's three letters, else 0.
int monthNumber(std::string_view name) {
    static constexpr std::string_view kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (int i = 0; i < 12; ++i) {
        if (name == kMonths[i]) {
            return i + 1;
        }
    }
    return 0;
}

// "HH:MM:SS" as seconds into the day, or -1.
int64_t timeOfDay(std::string_view text) {
    int hour = fixedNumber(text, 2);
    int minute = text.size() >= 5 ? fixedNumber(text.substr(3), 2) : -1;
    int second = text.size() >= 8 ? fixedNumber(text.substr(6), 2) : -1;
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return -1;
    }
    return hour * 3600 + minute * 60 + std::min(second, 59);
}

} // namespace

std::optional<int64_t> parseHttpDate(std::string_view text, int64_t now) {
    text = trimmed(text);
    static constexpr std::string_view kDays[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static constexpr std::string_view kLongDays[] = { "Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday" };
    int day = -1;
    int month = 0;
    int64_t year = -1;
    int64_t seconds = -1;
    size_t comma = text.find(',');
    std::string_view dayName = text.substr(0, comma == std::string_view::npos ? 3 : comma);
    if (comma == 3 && std::find(std::begin(kDays), std::end(kDays), dayName) != std::end(kDays)) {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        std::string_view rest = text.substr(4);
        if (rest.size() != 25 || rest[0] != ' ' || rest[3] != ' ' || rest[7] != ' ' || rest[12] != ' ' ||
            rest.substr(21) != " GMT") {
            return std::nullopt;
        }
        day = fixedNumber(rest.substr(1), 2);
        month = monthNumber(rest.substr(4, 3));
        year = fixedNumber(rest.substr(8), 4);
        seconds = timeOfDay(rest.substr(13, 8));
    } else if (comma != std::string_view::npos &&
               std::find(std::begin(kLongDays), std::end(kLongDays), dayName) != std::end(kLongDays)) {
        // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50 years ahead is of
        // the century before.
        std::string_view rest = text.substr(comma + 1);
        if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
            rest.substr(19) != " GMT") {
            return std::nullopt;
        }
        day = fixedNumber(rest.substr(1), 2);
        month = monthNumber(rest.substr(4, 3));
        int shortYear = fixedNumber(rest.substr(8), 2);
        seconds = timeOfDay(rest.substr(11, 8));
        if (shortYear >= 0) {
            int64_t thisYear = 1970 + now / 31556952;
            year = thisYear - thisYear % 100 + shortYear;
            year -= year > thisYear + 50 ? 100 : 0;
        }
    } else if (std::find(std::begin(kDays), std::end(kDays), dayName) != std::end(kDays)) {
        // "Sun Nov  6 08:49:37 1994"
        if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') {
            return std::nullopt;
        }
        month = monthNumber(text.substr(4, 3));
        day = fixedNumber(text.substr(8), 2, true);
        seconds = timeOfDay(text.substr(11, 8));
        year = fixedNumber(text.substr(20), 4);
    } else {
        return std::nullopt;
    }
    static constexpr int kMonthDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month == 0 || year < 0 || seconds < 0 || day < 1 || day > kMonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + seconds;
}

std::optional<std::vector<EntityTag>> parseEntityTags(std::string_view list) {
    std::vector<EntityTag> tags;
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t')) {
            ++at;
        }
    };
    while (true) {
        // Empty members of the list are allowed, as in every list of fields.
        skipBlanks();
        while (at < list.size() && list[at] == ',') {
            ++at;
            skipBlanks();
        }
        if (at == list.size()) {
            break;
        }
        EntityTag tag;
        if (list.substr(at, 2) == "W/") {
            tag.weak = true;
            at += 2;
        }
        if (at == list.size() || list[at] != '"') {
            return std::nullopt;
        }
        size_t close = list.find('"', at + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        tag.opaque = list.substr(at + 1, close - at - 1);
        if (std::any_of(tag.opaque.begin(), tag.opaque.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
            return std::nullopt;
        }
        tags.push_back(tag);
        at = close + 1;
        skipBlanks();
        if (at < list.size() && list[at] != ',') {
            return std::nullopt;
        }
    }
    return tags;
}

} // namespace tools::httpfront

namespace tools {

using namespace httpfront;

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool HttpHead::hasQueryKey(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (pair.substr(0, pair.find('=')) == key) {
            return true;
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return false;
}

bool HttpFront::Impl::Body::append(const char* data, size_t size) {
    if (m_file < 0) {
        size_t share = m_impl.limits.bufferedBodyBytes;
        size_t take = takeWithin(m_impl.bufferedBytes, m_impl.limits.maxBufferedBytes,
                                 std::min(size, share > m_memory.size() ? share - m_memory.size() : 0));
        if (m_memory.size() + take > m_memory.capacity()) {
            // Grown by the string alone, the buffer could hold twice the share.
            m_memory.reserve(std::min(share, std::max(2 * m_memory.capacity(), m_memory.size() + take)));
        }
        m_memory.append(data, take);
        data += take;
        size -= take;
        if (size == 0) {
            return true;
        }
        m_file = openTemporary(m_impl.limits.spoolDirectory);
        if (m_file < 0) {
            fnd::log(std::string("http: no temporary file for a body: ") + std::strerror(errno));
            return false;
        }
    }
    while (size > 0) {
        ssize_t written = ::write(m_file, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fnd::log(std::string("http: a body's temporary file cannot be written: ") + std::strerror(errno));
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        m_fileBytes += static_cast<size_t>(written);
    }
    return true;
}

ssize_t HttpFront::Impl::Body::read(char* buffer, size_t size) {
    if (m_readAt < m_memory.size()) {
        size_t count = std::min(size, m_memory.size() - m_readAt);
        std::memcpy(buffer, m_memory.data() + m_readAt, count);
        m_readAt += count;
        return static_cast<ssize_t>(count);
    }
    size_t offset = m_readAt - m_memory.size();
    ssize_t count = 0;
    do {
        count = ::pread(m_file, buffer, std::min(size, m_fileBytes - offset), static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        return -1;
    }
    m_readAt += static_cast<size_t>(count);
    return count;
}

void HttpFront::Impl::Body::clear() {
    m_impl.bufferedBytes -= m_memory.size();
    if (mayHold) {
        m_impl.givePending(*this);
        mayHold = false;
    }
    std::string().swap(m_memory);
    if (m_file >= 0) {
        ::close(m_file);
    }
    m_file = -1;
    m_fileBytes = m_readAt = 0;
}

int HttpFront::Impl::Body::openTemporary(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) { // a file system without unnamed files
        std::string path = directory + "/body-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(path.c_str());
        }
    }
    return fd;
}

ssize_t HttpFront::Impl::Connection::read(char* buffer, size_t size) {
    // The head as the front read it, then the body it collected; nothing from the socket.
    if (headSent < forwardHead.size()) {
        size_t count = std::min(size, forwardHead.size() - headSent);
        std::memcpy(buffer, forwardHead.data() + headSent, count);
        headSent += count;
        return static_cast<ssize_t>(count);
    }
    if (bodyBudget == 0) {
        return -1;
    }
    ssize_t count = body.read(buffer, std::min(size, bodyBudget));
    if (count <= 0) {
        fnd::log("http: a body's temporary file cannot be read");
        failed = true;
        return -1;
    }
    bodyBudget -= static_cast<size_t>(count);
    return count;
}

size_t HttpFront::Impl::onReadable(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    char chunk[kReadChunk];
    if (c.phase == Phase::Draining) {
        ssize_t count = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count > 0) {
            c.drained += static_cast<size_t>(count);
        }
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) || c.drained > 4 * limits.maxBodyBytes) {
            close(connection);
        }
        return count > 0 ? static_cast<size_t>(count) : 0;
    }
    // A head is read a little at a time, and a body of known length no further than its
    // end: what a client sends beyond its request (a pipeline of them, say) waits in the
    // socket, not in the front's memory, while the answer leaves.
    size_t want = c.headEnd == 0 ? kHeadReadBytes
                  : c.chunked    ? sizeof(chunk)
                                 : std::clamp<size_t>(c.bodyLeft, 1, sizeof(chunk));
    ssize_t count = ::recv(c.fd, chunk, want, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(connection); // the peer left; a half-sent request has nobody to answer
        return 0;
    }
    if (count <= 0) {
        return 0;
    }
    // Every byte of a request is progress: counted where the bytes are taken, as long as the
    // connection is still this loop's (taking the last of them hands it to a worker, and from
    // then on it is not this loop's to touch).
    if (c.headEnd != 0) {
        takeBody(connection, chunk, static_cast<size_t>(count));
    } else {
        c.in.append(chunk, static_cast<size_t>(count));
        advance(connection);
    }
    return static_cast<size_t>(count);
}

void HttpFront::Impl::advance(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.headEnd != 0) {
        return;
    }
    if (c.lines == 0 && c.scanned == 0) {
        // Empty lines before a request line are skipped (a client may end a body with
        // one more line end than its length holds); they start no request, but count
        // against the head's size.
        size_t skip = 0;
        while (skip < c.in.size() &&
               (c.in[skip] == '\n' || (c.in[skip] == '\r' && skip + 1 < c.in.size() && c.in[skip + 1] == '\n'))) {
            skip += c.in[skip] == '\r' ? 2 : 1;
        }
        c.in.erase(0, skip);
        c.skipped += skip;
    }
    if (!c.in.empty() && c.phase == Phase::Waiting) {
        c.requestStart = fnd::monotonicNow();
        c.deadline = c.requestStart + limits.readTimeoutSeconds;
        c.progress = ++progressCount;
        setPhase(c, Phase::Reading);
    }
    // Look for the empty line that ends the head ("\r\n", or a bare "\n").
    size_t lineStart = c.scanned;
    for (size_t& at = c.scanned; at < c.in.size(); ++at) {
        if (c.in[at] != '\n') {
            continue;
        }
        size_t length = at - lineStart;
        if (c.lines > 0 && (length == 0 || (length == 1 && c.in[lineStart] == '\r'))) {
            c.headEnd = at + 1;
            break;
        }
        if (++c.lines > limits.maxHeaderCount + 1) { // the request line and the headers
            refuse(connection, refusalFor(431, nullptr));
            return;
        }
        // HTTP/0.9 names no version and sends nothing after its request line: answered at
        // once, as a request naming any version but 1.0 and 1.1 is, rather than left waiting
        // for a head's end that never comes.
        if (c.lines == 1 && !raw && isSimpleRequestLine(std::string_view(c.in).substr(lineStart, length))) {
            refuse(connection, refusalFor(505, nullptr));
            return;
        }
        lineStart = at + 1;
    }
    if (c.headEnd == 0) {
        // Resume from the line's start, so a line split across reads is counted once.
        c.scanned = lineStart;
    }
    if ((c.headEnd == 0 ? c.in.size() : c.headEnd) + c.skipped > limits.maxHeadBytes) {
        refuse(connection, refusalFor(431, nullptr));
        return;
    }
    if (c.headEnd == 0) {
        if (c.phase == Phase::Reading) {
            touch(c);
        } else {
            place(c); // idle: nothing of a request yet
        }
        return;
    }
    HeadReading reading;
    auto head = parseHead(std::string_view(c.in).substr(0, c.headEnd), &reading);
    if (!head) {
        refuse(connection, refusalFor(400, nullptr));
        return;
    }
    c.toHead = head->method == "HEAD";
    // The library ends the connection only for a first Connection field that is exactly
    // "close": an option is a token of any case, in any field and list, and a client that
    // names it sends nothing more this connection may be read for.
    for (const auto& [name, value] : head->headers) {
        if (!equalsIgnoringCase(name, "Connection")) {
            continue;
        }
        for (size_t start = 0; start <= value.size();) {
            size_t comma = std::min(value.find(',', start), value.size());
            c.closeAsked = c.closeAsked || equalsIgnoringCase(trimmed(value.substr(start, comma - start)), "close");
            start = comma + 1;
        }
    }
    std::string_view version = reading.version;
    if (!raw && version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(connection, refusalFor(505, nullptr));
        return;
    }
    // A server may serve several names, so a request must say which one it is for, once:
    // with none or two, one reader would pick a name where another picks none or the
    // other one.
    if (!raw && (reading.hostFields > 1 || (reading.hostFields == 0 && version == "HTTP/1.1"))) {
        refuse(connection, refusalFor(400, nullptr));
        return;
    }
    if (head->contentLength && *head->contentLength > limits.maxBodyBytes) {
        refuse(connection, refusalFor(413, &*head));
        return;
    }
    if (headCheck) {
        std::optional<HttpReply> reply;
        try {
            reply = headCheck(*head);
        } catch (const std::exception& e) {
            fnd::log(std::string("http: a head check failed: ") + e.what());
            reply = HttpReply { 500, {}, {} };
        } catch (...) {
            fnd::log("http: a head check failed");
            reply = HttpReply { 500, {}, {} };
        }
        if (reply) {
            refuse(connection, *reply);
            return;
        }
    }
    if (raw) {
        dispatch(connection);
        return;
    }
    // The library reads the head the front read, line by line, and nothing else: any
    // difference between two readings of one head is a request one of them does not see.
    // Its body comes framed by a length (a chunked one once it has arrived whole). A Range
    // is answered by the front, and an answer to one is never coded by the library.
    // A Range asks for part of what a GET would get; any other method's is ignored.
    const bool rangeApplies = head->method == "GET" || head->method == "HEAD";
    size_t ranges = 0;
    bool formData = false;
    for (const auto& [name, value] : head->headers) {
        if (equalsIgnoringCase(name, "Range")) {
            c.range = ++ranges == 1 && rangeApplies ? parseByteRange(value) : std::nullopt;
        } else if (equalsIgnoringCase(name, "Content-Type")) {
            formData = formData || equalsIgnoringCase(value.substr(0, 19), "multipart/form-data");
        }
    }
    c.forwardHead.clear();
    c.forwardHead.append(head->method).append(" ").append(head->target).append(" ").append(version).append("\r\n");
    bool continueWanted = false;
    for (const auto& [name, value] : head->headers) {
        if (equalsIgnoringCase(name, "Expect")) {
            continueWanted = continueWanted || (equalsIgnoringCase(value, "100-continue") && head->hasBody());
            continue; // answered here
        }
        if (equalsIgnoringCase(name, "Range") || (c.range && equalsIgnoringCase(name, "Accept-Encoding"))) {
            continue;
        }
        if (head->chunked && equalsIgnoringCase(name, "Transfer-Encoding")) {
            continue;
        }
        if (equalsIgnoringCase(name, "Content-Encoding")) {
            c.sentCoding.append(c.sentCoding.empty() ? "" : ", ").append(value);
            continue; // the library would inflate the body, unbounded; handlers see it as sent
        }
        if (formData && equalsIgnoringCase(name, "Content-Type")) {
            c.sentTypes.emplace_back(value);
            continue; // the library would split the body into parts, and fail a handler that streams it
        }
        if (name.size() > 3 && equalsIgnoringCase(name.substr(0, 3), "If-")) {
            c.conditions.emplace_back(name, value);
        }
        if (value.empty() && (equalsIgnoringCase(name, "If-Match") || equalsIgnoringCase(name, "If-None-Match"))) {
            // The library drops a field without a value; this one is an empty list of tags,
            // which names no version, and a handler weighing a write must see it as one.
            appendHeader(c.forwardHead, name, ",");
            continue;
        }
        appendHeader(c.forwardHead, name, value);
    }
    c.chunked = head->chunked;
    c.bodyLeft = head->contentLength.value_or(0);
    // Nothing is set aside for the body yet: its bytes count as they come.
    if (continueWanted) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // What came with the head is the body's start, or the next request.
    std::string rest = c.in.substr(c.headEnd);
    c.in.resize(c.headEnd);
    if (c.in.capacity() > std::max<size_t>(4096, 2 * c.in.size())) {
        c.in.shrink_to_fit(); // it held a read of up to kReadChunk, while the body may take long
    }
    takeBody(connection, rest.data(), rest.size());
}

void HttpFront::Impl::takeBody(const std::shared_ptr<Connection>& connection, const char* data, size_t size) {
    Connection& c = *connection;
    size_t taken = 0;
    bool complete = false;
    if (c.chunked) {
        int status = 0;
        taken = c.decoder.feed(data, size, limits.maxBodyBytes, [&](const char* piece, size_t length) {
            if (!takePending(c, length) || !c.body.append(piece, length)) {
                status = 503;
                return false;
            }
            return true;
        });
        c.bodyArrived += taken;
        switch (c.decoder.state()) {
        case ChunkDecoder::State::Done:
            complete = true;
            break;
        case ChunkDecoder::State::Bad:
            status = 400;
            break;
        case ChunkDecoder::State::TooLarge:
            status = 413;
            break;
        default:
            // Framing may outweigh the data of tiny chunks several times, within reason.
            if (c.bodyArrived > 2 * limits.maxBodyBytes + kMaxFramingBytes) {
                status = status ? status : 413;
            }
            break;
        }
        if (status) {
            refuse(connection, refusalFor(status, nullptr));
            return;
        }
    } else {
        taken = std::min(size, c.bodyLeft);
        if (taken > 0 && (!takePending(c, taken) || !c.body.append(data, taken))) {
            refuse(connection, refusalFor(503, nullptr));
            return;
        }
        c.bodyLeft -= taken;
        c.bodyArrived += taken;
        complete = c.bodyLeft == 0;
    }
    if (complete) {
        c.in.append(data + taken, size - taken);
        if (c.chunked) {
            c.forwardHead += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        }
        c.forwardHead += "\r\n";
        c.bodyBudget = c.body.size();
        dispatch(connection);
        return;
    }
    // Each byte buys time at the least pace, but never more than the read time-out ahead:
    // a body that came fast and then slowed is not waited for all its early bytes bought,
    // and one that falls silent for the read time-out is cut.
    c.deadline = std::min(c.deadline + static_cast<double>(taken) / static_cast<double>(limits.minBodyBytesPerSecond),
                          fnd::monotonicNow() + limits.readTimeoutSeconds);
    touch(c); // placed among the bodies that hold bytes, as the one with the latest
}

} // namespace tools
