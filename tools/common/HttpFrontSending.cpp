#include "tools/common/HttpFrontInternal.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

// The sending side of the HTTP front: refusals it writes itself, the answers workers hand
// back (a provider's body drawn a piece at a time as the client takes it, a Range cut out
// of it), and the linger after a connection's last answer.

namespace tools::httpfront {

namespace {

std::string statusLine(int status) {
    const char* reason = "Error";
    switch (status) {
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 409:
        reason = "Conflict";
        break;
    case 411:
        reason = "Length Required";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 415:
        reason = "Unsupported Media Type";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 505:
        reason = "HTTP Version Not Supported";
        break;
    default:
        break;
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// The bytes [begin, end) of a body of `size` bytes that the span asks for, or nothing
// when none of them exists (416).
std::optional<std::pair<size_t, size_t>> spanWithin(const ByteRange& range, size_t size) {
    if (!range.first) {
        if (*range.last == 0 || size == 0) {
            return std::nullopt;
        }
        return std::make_pair(size - static_cast<size_t>(std::min<uint64_t>(*range.last, size)), size);
    }
    if (*range.first >= size) {
        return std::nullopt;
    }
    size_t end = range.last ? static_cast<size_t>(std::min<uint64_t>(*range.last, size - 1)) + 1 : size;
    return std::make_pair(static_cast<size_t>(*range.first), end);
}

// Replaces every field of the name (the library's headers may hold several).
void setField(httplib::Headers& headers, const std::string& name, const std::string& value) {
    headers.erase(name);
    headers.emplace(name, value);
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every field of the name among the request's conditions as sent, joined into one list, or
// nothing when there is none. An empty field counts: the library drops a field without a
// value, but an empty If-Match is a list that matches nothing, and an empty If-Range names
// no version.
std::optional<std::string> listField(const Fields& conditions, std::string_view name) {
    std::optional<std::string> list;
    for (const auto& [field, value] : conditions) {
        if (equalsIgnoringCase(field, name)) {
            list = list ? *list + ", " + value : value;
        }
    }
    return list;
}

// Whether an If-Match or If-None-Match list names the current version (`exists`; its tag,
// when it has one that can be read): "*" names any; a list that cannot be read names nothing.
bool namesTag(std::string_view list, bool exists, const std::optional<EntityTag>& current, bool weakly) {
    if (trimmed(list) == "*") {
        return exists;
    }
    auto tags = parseEntityTags(list);
    return current && tags && std::any_of(tags->begin(), tags->end(), [&](const EntityTag& tag) {
               return tag.opaque == current->opaque && (weakly || (!tag.weak && !current->weak));
           });
}

// What the answer's validators make of a conditional GET or HEAD.
enum class Precondition { Proceed, NotModified, Failed };

// The conditional fields of a GET or a HEAD against the validators (ETag, Last-Modified) of
// the answer it would get, in the order they are weighed: If-Match, or else
// If-Unmodified-Since, fails it (412); then If-None-Match, or else If-Modified-Since, makes
// it not modified (304). An If-Match compares tags strongly, an If-None-Match weakly; a date
// that is no date is ignored, and so is a date condition where the answer has no date.
Precondition preconditionOf(const Fields& conditions, const httplib::Response& response, int64_t now) {
    std::optional<EntityTag> current;
    std::string etag = response.get_header_value("ETag");
    if (auto tags = parseEntityTags(etag); tags && tags->size() == 1) {
        current = tags->front();
    }
    std::optional<int64_t> modified = parseHttpDate(response.get_header_value("Last-Modified"), now);
    // The answer is a success: there is a current version, whatever its tag.
    auto matches = [&](const std::string& list, bool weakly) { return namesTag(list, true, current, weakly); };
    if (auto ifMatch = listField(conditions, "If-Match")) {
        if (!matches(*ifMatch, false)) {
            return Precondition::Failed;
        }
    } else if (auto since = listField(conditions, "If-Unmodified-Since")) {
        std::optional<int64_t> date = parseHttpDate(*since, now);
        if (date && modified && *modified > *date) {
            return Precondition::Failed;
        }
    }
    if (auto ifNoneMatch = listField(conditions, "If-None-Match")) {
        if (matches(*ifNoneMatch, true)) {
            return Precondition::NotModified;
        }
    } else if (auto since = listField(conditions, "If-Modified-Since")) {
        std::optional<int64_t> date = parseHttpDate(*since, now);
        if (date && modified && *modified <= *date) {
            return Precondition::NotModified;
        }
    }
    return Precondition::Proceed;
}

// Whether a Range may be answered: with no If-Range, or one that names the answer's
// current version exactly: a strong ETag (compared strongly), or its very Last-Modified
// where the handler knows that date to be strong (`strongDate`). Otherwise the client may
// hold part of another version, and gets the whole of this one.
bool rangeStillApplies(const Fields& conditions, const httplib::Response& response, bool strongDate, int64_t now) {
    auto ifRange = listField(conditions, "If-Range");
    if (!ifRange) {
        return true;
    }
    std::string_view value = trimmed(*ifRange);
    if (value.substr(0, 1) == "\"" || value.substr(0, 2) == "W/") {
        const std::string etag = response.get_header_value("ETag");
        auto asked = parseEntityTags(value);
        auto current = parseEntityTags(etag);
        return asked && current && asked->size() == 1 && current->size() == 1 && !asked->front().weak &&
               !current->front().weak && asked->front().opaque == current->front().opaque;
    }
    std::optional<int64_t> asked = parseHttpDate(value, now);
    std::optional<int64_t> modified = parseHttpDate(response.get_header_value("Last-Modified"), now);
    return strongDate && asked && modified && *asked == *modified;
}

// The answer becomes one without content: a 304 keeps the fields that tell the client which
// version it holds is still current (and what the library adds itself), a 412 none of the
// content's.
void withoutContent(httplib::Response& response, int status) {
    response.status = status;
    response.body.clear();
    response.content_provider_ = nullptr;
    response.content_length_ = 0;
    for (auto field = response.headers.begin(); field != response.headers.end();) {
        const std::string& name = field->first;
        bool content =
            equalsIgnoringCase(name.substr(0, 8), "Content-") && !equalsIgnoringCase(name, "Content-Location");
        bool validator = equalsIgnoringCase(name, "ETag") || equalsIgnoringCase(name, "Last-Modified");
        field = content || (validator && status != 304) ? response.headers.erase(field) : std::next(field);
    }
}

} // namespace

std::string closingResponse(const HttpReply& reply, bool toHead) {
    std::string text = statusLine(reply.status);
    for (const auto& [name, value] : reply.headers) {
        text += name + ": " + value + "\r\n";
    }
    if (!reply.body.empty()) {
        text += "Content-Type: " + (reply.contentType.empty() ? std::string("text/plain") : reply.contentType) + "\r\n";
    }
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return toHead ? text : text + reply.body;
}

} // namespace tools::httpfront

namespace tools {

using namespace httpfront;

void HttpFront::Impl::refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply) {
    Connection& c = *connection;
    c.body.clear(); // its share of the pool is free at once
    endDraw(c);
    // A head refused before it could be read (unreadable, too large, too slow) is a HEAD's
    // all the same when its request line says so, and its answer has no body either.
    const bool toHead = c.toHead || std::string_view(c.in).substr(0, 5) == "HEAD ";
    c.out = closingResponse(reply, toHead);
    c.outSent = 0;
    answer(connection, After::Drain);
}

void HttpFront::Impl::refuseBusy(const std::shared_ptr<Connection>& connection) {
    watch(*current, connection);
    auto head = parseHead(std::string_view(connection->in).substr(0, connection->headEnd));
    refuse(connection, refusalFor(503, head ? &*head : nullptr));
}

void HttpFront::Impl::answer(const std::shared_ptr<Connection>& connection, After after) {
    Connection& c = *connection;
    c.after = after;
    c.answerSent = 0;
    c.deadline = fnd::monotonicNow() + limits.writeTimeoutSeconds;
    c.progress = ++progressCount;
    setPhase(c, Phase::Sending);
    if (c.draw) {
        c.drawing = true;
        ++c.home->drawing;
    }
    // The first piece a provider makes goes with the head, so that a provider that fails
    // at once is answered 500 rather than with a head whose body never comes. (One that
    // answers false has chosen to end the body there: the head goes, and the connection
    // ends as a broken one would.)
    if (c.draw && c.draw->file < 0 && c.outSent == 0) {
        --c.home->drawsLeft;
        Piece first = drawPiece(c);
        if (first != Piece::Drawn) {
            endDraw(c);
            c.after = After::Drain;
        }
        if (first == Piece::Failed) {
            c.out = closingResponse(HttpReply { 500, {}, {} }, c.toHead);
        }
    }
    pump(connection);
}

void HttpFront::Impl::onWritable(const std::shared_ptr<Connection>& connection) {
    pump(connection);
}

void HttpFront::Impl::sent(Connection& connection, size_t bytes) {
    // Each piece of kFlushBytes must leave within the write time-out.
    if ((connection.answerSent + bytes) / kFlushBytes != connection.answerSent / kFlushBytes) {
        connection.deadline = fnd::monotonicNow() + limits.writeTimeoutSeconds;
    }
    connection.answerSent += bytes;
    touch(connection);
}

void HttpFront::Impl::endDraw(Connection& connection) {
    connection.draw.reset();
    if (connection.drawing) {
        connection.drawing = false;
        --connection.home->drawing;
    }
}

void HttpFront::Impl::pump(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    // One piece of a body a turn (and, drawn from a provider, so many a pass of the loop):
    // the other answers get theirs between, and requests are read meanwhile.
    for (bool turnTaken = false;;) {
        if (c.outSent < c.out.size()) {
            // The head of a file's answer waits for the file's first bytes, to leave with them.
            int more = c.draw && c.draw->file >= 0 ? MSG_MORE : 0;
            ssize_t count =
                ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | MSG_DONTWAIT | more);
            if (count > 0) {
                c.outSent += static_cast<size_t>(count);
                sent(c, static_cast<size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return; // on when the client has taken some
            }
            close(connection);
            return;
        }
        c.out.clear();
        c.outSent = 0;
        if (!c.draw) {
            break;
        }
        Draw& draw = *c.draw;
        if (draw.offset >= draw.end) {
            endDraw(c);
            break;
        }
        if (turnTaken || (draw.file < 0 && c.home->drawsLeft <= 0)) {
            return; // on at the next turn: the socket has room
        }
        turnTaken = true;
        if (draw.file >= 0) {
            // From the file to the socket, never through the front's memory.
            off_t at = static_cast<off_t>(draw.offset);
            ssize_t count = ::sendfile(c.fd, draw.file, &at, std::min(draw.end - draw.offset, kFlushBytes));
            if (count > 0) {
                draw.offset += static_cast<size_t>(count);
                sent(c, static_cast<size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) {
                turnTaken = false;
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (count < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                close(connection);
                return;
            }
            // The file ended short of its size, or cannot be read: the client has the head
            // and what was sent, and no more comes.
            fnd::log(std::string("http: an answer's file cannot be sent: ") +
                     (count < 0 ? std::strerror(errno) : "it ended early"));
            endDraw(c);
            c.after = After::Drain;
            break;
        }
        --c.home->drawsLeft;
        if (drawPiece(c) != Piece::Drawn) {
            // The client has the head and what was drawn, and no more comes: the
            // connection ends, as it would had a socket failed.
            endDraw(c);
            c.after = After::Drain;
        }
    }
    answered(connection);
}

HttpFront::Impl::Piece HttpFront::Impl::drawPiece(Connection& connection) {
    Draw& draw = *connection.draw;
    size_t before = draw.offset;
    httplib::DataSink sink;
    sink.write = [&](const char* data, size_t size) {
        connection.out.append(data, size);
        draw.offset += size;
        return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    bool ok = false;
    try {
        ok = draw.provider(draw.offset, std::min(draw.end - draw.offset, kFlushBytes), sink);
    } catch (const std::exception& e) {
        fnd::log(std::string("http: an answer's body failed: ") + e.what());
        return Piece::Failed;
    } catch (...) {
        fnd::log("http: an answer's body failed");
        return Piece::Failed;
    }
    // A provider that makes nothing would be asked again at once, for ever.
    return ok && draw.offset > before ? Piece::Drawn : Piece::Ended;
}

void HttpFront::Impl::answered(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.out.capacity() > kKeptBufferBytes) {
        std::string().swap(c.out);
    }
    if (c.after == After::Drain || stopping) {
        drain(connection);
        return;
    }
    c.resetForNextRequest();
    c.deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
    c.progress = ++progressCount;
    // Placed by advance(): among the idle ones only if nothing of the next request came with
    // the last (what it holds, no other loop can see, and would close it for).
    c.phase = Phase::Waiting;
    listenFor(c);
    advance(connection); // the next request may have come with the last one: last, as it may hand the connection on
}

void HttpFront::Impl::drain(const std::shared_ptr<Connection>& connection) {
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: say we are done, then drop what still comes for a moment.
    Connection& c = *connection;
    ::shutdown(c.fd, SHUT_WR);
    c.deadline = fnd::monotonicNow() + kLingerSeconds;
    c.drained = 0;
    c.body.clear();
    setPhase(c, Phase::Draining);
}

void HttpFront::Impl::prepareAnswer(const httplib::Request& request, httplib::Response& response) {
    Connection* c = answering;
    if (!c) {
        return;
    }
    if (c->failed) {
        // The handler failed, or its body could not be read back: this is the last answer.
        setField(response.headers, "Connection", "close");
        response.headers.erase("Keep-Alive");
    }
    // A body of known length from a provider, which a loop draws (or sends from its file)
    // as the client takes it; an answer to a HEAD has none.
    bool sized =
        !response.content_provider_ || (!response.is_chunked_content_provider_ && response.content_length_ > 0);
    // The handler's mark that its date is strong holds for the date it marked, and goes no
    // further than here.
    const bool strongDate = response.has_header(kStrongDateField) && response.has_header("Last-Modified") &&
                            response.get_header_value(kStrongDateField) == response.get_header_value("Last-Modified");
    response.headers.erase(kStrongDateField);
    // The conditions of a GET or a HEAD are weighed against the answer it would get, when
    // that is a success: a client may ask for it only if it is (or is not) the version it
    // holds, and for part of it only if it is. They are the fields as sent (the library drops
    // a field without a value).
    bool range = c->range.has_value();
    if ((request.method == "GET" || request.method == "HEAD") && response.status >= 200 && response.status < 300) {
        int64_t now = static_cast<int64_t>(fnd::now());
        switch (preconditionOf(c->conditions, response, now)) {
        case Precondition::Failed:
            withoutContent(response, 412);
            return;
        case Precondition::NotModified:
            withoutContent(response, 304);
            return;
        case Precondition::Proceed:
            break;
        }
        range = range && rangeStillApplies(c->conditions, response, strongDate, now);
    }
    bool provided = response.content_provider_ && sized && request.method != "HEAD";
    size_t size = response.content_provider_ ? response.content_length_ : response.body.size();
    size_t begin = 0;
    size_t end = size;
    if (range && response.status == 200 && sized) {
        auto span = spanWithin(*c->range, size);
        if (!span) {
            // Nothing of it exists: the answer says how much there is, and carries none.
            response.status = 416;
            response.body.clear();
            response.content_provider_ = nullptr;
            response.content_length_ = 0;
            setField(response.headers, "Content-Range", "bytes */" + std::to_string(size));
            setField(response.headers, "Content-Length", "0");
            return;
        }
        std::tie(begin, end) = *span;
        response.status = 206;
        setField(response.headers, "Content-Range",
                 "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
        setField(response.headers, "Content-Length", std::to_string(end - begin));
        if (!response.content_provider_) {
            response.body = response.body.substr(begin, end - begin);
        }
    }
    if (provided) {
        if (const auto* file = response.content_provider_.target<FileContent>()) {
            c->draw.emplace(*file, begin, end);
        } else {
            c->draw.emplace(std::move(response.content_provider_),
                            std::move(response.content_provider_resource_releaser_), begin, end);
        }
        response.content_provider_ = nullptr;
        response.content_provider_resource_releaser_ = nullptr;
    }
}

bool httpfront::FileContent::operator()(size_t offset, size_t length, httplib::DataSink& sink) const {
    char buffer[16 * 1024];
    ssize_t count = 0;
    do {
        count = ::pread(fd, buffer, std::min(length, sizeof(buffer)), static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    return count > 0 && sink.write(buffer, static_cast<size_t>(count));
}

bool listNamesTag(std::string_view list, std::string_view etag, bool weakly) {
    std::optional<EntityTag> current;
    if (auto tags = parseEntityTags(etag); tags && tags->size() == 1) {
        current = tags->front();
    }
    return namesTag(list, !etag.empty(), current, weakly);
}

void setLastModified(httplib::Response& response, const std::string& date, bool strong) {
    setField(response.headers, "Last-Modified", date);
    if (strong) {
        setField(response.headers, kStrongDateField, date);
    } else {
        response.headers.erase(kStrongDateField);
    }
}

void setFileContent(httplib::Response& response, int fd, size_t size, const std::string& contentType,
                    std::shared_ptr<const void> keepOpen) {
    if (size == 0) {
        response.set_content("", contentType);
        return;
    }
    response.set_content_provider(size, contentType, FileContent { std::move(keepOpen), fd });
}

} // namespace tools
