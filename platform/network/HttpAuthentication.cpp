/*
 * Answers HTTP authentication challenges, from a server or a proxy, for Basic, Digest and NTLM. A
 * response's challenge fields are parsed and ranked, and the best one is kept in an
 * HttpAuthentication object. applyCredentials then turns that challenge and the user's credentials
 * into a request header, and updateFromResponse reads the next refusal to decide whether the
 * exchange goes on or the object becomes invalid. The challenge, the pending NTLM message, the
 * Digest nonce count and the verdict are shared between these calls and guarded by m_mutex. A
 * refusal counts against the credentials only after applyCredentials has succeeded.
 */
#include "platform/network/HttpAuthentication.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/crypto/Crypto.h"
#include "platform/network/Ntlm.h"

namespace pnet {

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can be. "/"
// is no HTTP token character but belongs to base64, so the same test also reads token68 data.
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~/").find(c) != std::string_view::npos;
}

void skipSpace(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
}

// Returns an empty string and leaves `at` alone when no token starts there; callers use that to
// notice the end of a list or a stray character.
std::string readToken(const std::string& text, size_t& at) {
    size_t start = at;
    while (at < text.size() && isTokenChar(text[at])) {
        ++at;
    }
    return text.substr(start, at - start);
}

// A control character (other than a tab) that would end or split a header line.
bool isControl(char c) {
    // Compared as unsigned, so that UTF-8 bytes, negative where char is signed, do not count as
    // below 0x20.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

bool hasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

// A quoted value keeps what it holds, control characters included: the caller refuses a
// challenge that holds any, rather than copying them into a header of its own.
std::string readValue(const std::string& text, size_t& at) {
    if (at < text.size() && text[at] == '"') {
        std::string value;
        ++at;
        while (at < text.size() && text[at] != '"') {
            // A backslash gives way to the character after it, so \" does not end the value. A
            // backslash that is the last character of the text is kept as it is.
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
            }
            value += text[at++];
        }
        // A value whose closing quote is missing runs to the end of the text and is still
        // returned.
        if (at < text.size()) {
            ++at; // the closing quote
        }
        return value;
    }
    return readToken(text, at);
}

std::string hex(const pcrypto::Md5Digest& digest) {
    std::string out;
    // Two hex digits and the terminating null.
    char byte[3];
    for (uint8_t b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

// Digest feeds one hash into the next as lower-case hex text, not as raw bytes, so the result is
// ready to be joined with ":" and hashed again.
std::string md5Hex(const std::string& text) {
    auto digest = pcrypto::md5(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return hex(digest);
}

// The reverse of readValue: a"b becomes "a\"b". Control characters pass through unchanged, so
// callers have to keep them out beforehand.
std::string quotedString(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The request target of an absolute URL: path and query, "/" when empty.
std::string requestTarget(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) {
        size_t query = url.find('?', scheme == std::string::npos ? 0 : scheme + 3);
        return query == std::string::npos ? "/" : "/" + url.substr(query);
    }
    std::string target = url.substr(start);
    if (size_t hash = target.find('#'); hash != std::string::npos) {
        target.erase(hash);
    }
    return target;
}

// What a proxy's Digest answer signs for an https URL: the CONNECT that opens the tunnel,
// the only message of the exchange the proxy reads, and its target "host:port".
std::optional<std::string> tunnelTarget(const std::string& url) {
    auto parts = UrlComponents::parse(url);
    if (!parts || parts->scheme != "https") {
        return std::nullopt;
    }
    std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
    return host + ":" + std::to_string(parts->port.value_or(443));
}

// The Digest algorithm a challenge asks for, by the name written back to the server:
// "" when it names none (plain MD5 then), nothing when it names one not built here.
std::optional<std::string> digestAlgorithm(const HttpAuthentication::Challenge& challenge) {
    auto algorithm = challenge.params.find("algorithm");
    if (algorithm == challenge.params.end()) {
        return std::string();
    }
    // The match ignores case but the name returned has the spelling of this list, so a challenge's
    // "md5" is written back as "MD5".
    for (const char* known : { "MD5", "MD5-sess" }) {
        if (equalsIgnoringCase(algorithm->second, known)) {
            return std::string(known);
        }
    }
    return std::nullopt;
}

// Higher is preferred; 0 is a scheme not known here.
int preference(const HttpAuthentication::Challenge& challenge) {
    const std::string& scheme = challenge.scheme;
    if (equalsIgnoringCase(scheme, kHttpAuthenticationSchemeDigest)) {
        // A Digest challenge with an algorithm that cannot be computed here ranks as unknown, so
        // that a Basic or NTLM challenge beside it is chosen instead of one that could not be
        // answered.
        return digestAlgorithm(challenge) ? 4 : 0;
    }
    if (equalsIgnoringCase(scheme, kHttpAuthenticationSchemeNTLM)) {
        return 3; // the password never crosses the wire, unlike Basic's
    }
    if (equalsIgnoringCase(scheme, kHttpAuthenticationSchemeBasic)) {
        return 2;
    }
    if (equalsIgnoringCase(scheme, kHttpAuthenticationSchemeNegotiate)) {
        // Lowest, so Negotiate is picked only when nothing else known is offered; applyCredentials
        // has no answer for it.
        return 1;
    }
    return 0;
}

// Compares whole list items, not substrings: in "auth-int, auth" the first item does not match
// "auth" and the second, once trimmed, does.
bool qopOffers(const std::string& list, const std::string& wanted) {
    size_t at = 0;
    // `at` may equal the size after a trailing comma; substr then yields an empty item and the
    // loop ends.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string item = trimWhitespace(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (equalsIgnoringCase(item, wanted)) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return false;
}

} // namespace

// User "a" with password "b" is encoded from "a:b" and gives "Basic YTpi".
std::string basicAuthorization(const std::string& user, const std::string& password) {
    std::string text = user + ":" + password;
    return "Basic " + fnd::base64Encode(fnd::Data(text.begin(), text.end()));
}

// Splits one field value into its challenges. Commas separate both challenges and parameters, so
// the parser looks ahead: a token followed by "=" is a parameter, any other starts a new scheme.
// In `Digest realm="a", nonce="b", Basic realm="c"`, "Basic" is followed by "realm" and so opens
// the second challenge. A scheme alone, such as "NTLM", gives a challenge without parameters.
std::vector<HttpAuthentication::Challenge> HttpAuthentication::parseChallenges(const std::string& value) {
    std::vector<Challenge> challenges;
    size_t at = 0;
    while (at < value.size()) {
        skipSpace(value, at);
        if (at < value.size() && value[at] == ',') {
            ++at;
            continue;
        }
        std::string scheme = readToken(value, at);
        if (scheme.empty()) {
            // Without this step the loop would stay on the same character for ever.
            ++at; // a stray character: skip it
            continue;
        }
        Challenge challenge { scheme, {} };
        skipSpace(value, at);
        // A token68 (Negotiate and NTLM data): token characters and a run of "=".
        size_t mark = at;
        std::string data = readToken(value, at);
        size_t equals = at;
        while (equals < value.size() && value[equals] == '=') {
            ++equals;
        }
        size_t after = equals;
        skipSpace(value, after);
        // Only data that reaches the end or a comma is a token68. For `Basic realm="x"` the
        // attempt reads "realm=", meets a quote, and goes back to `mark` to read parameters.
        bool ends = after >= value.size() || value[after] == ',';
        if (!data.empty() && ends) {
            challenge.params["token68"] = data + std::string(equals - at, '=');
            at = after;
            challenges.push_back(std::move(challenge));
            continue;
        }
        at = mark;
        bool unreadable = false;
        // Parameters: name=value pairs separated by commas, until a token that is not
        // followed by "=" starts the next challenge.
        while (at < value.size()) {
            skipSpace(value, at);
            size_t start = at;
            std::string name = readToken(value, at);
            size_t afterName = at;
            skipSpace(value, afterName);
            if (name.empty() || afterName >= value.size() || value[afterName] != '=') {
                // Back to the start of the token, so that the outer loop reads it again as a
                // scheme.
                at = start;
                break;
            }
            at = afterName + 1;
            skipSpace(value, at);
            std::string parameter = readValue(value, at);
            unreadable = unreadable || hasControl(parameter);
            // Names are stored in lower case, which is how the lookups below spell them. When a
            // name is repeated, the last value wins.
            challenge.params[toLower(name)] = std::move(parameter);
            skipSpace(value, at);
            if (at < value.size() && value[at] == ',') {
                ++at;
            }
        }
        // The challenge is dropped only after all its parameters have been read, so `at` stands
        // behind it and the challenges that follow are still found.
        if (!unreadable) {
            challenges.push_back(std::move(challenge));
        }
    }
    return challenges;
}

// Picks the challenge to answer from all fields of the response and all challenges in each.
// Returns null when no scheme is known, or when the chosen NTLM challenge carries data that cannot
// be read.
std::shared_ptr<HttpAuthentication> HttpAuthentication::createFromResponse(const HttpResponseHead& head, bool proxy) {
    const char* field = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    std::optional<Challenge> best;
    int bestRank = 0;
    for (const auto& value : head.values(field)) {
        for (auto& challenge : parseChallenges(value)) {
            int rank = preference(challenge);
            // Strictly greater, so the first of two equally ranked challenges is kept, and rank 0
            // is never taken.
            if (rank > bestRank) {
                best = std::move(challenge);
                bestRank = rank;
            }
        }
    }
    if (!best) {
        return nullptr;
    }
    std::shared_ptr<HttpAuthentication> authentication(new HttpAuthentication(std::move(*best), proxy));
    // A request sent with remembered credentials meets the handshake's second step first.
    if (!authentication->takeNtlmChallenge(authentication->m_challenge)) {
        return nullptr;
    }
    return authentication;
}

HttpAuthentication::HttpAuthentication(Challenge challenge, bool proxy)
    : m_challenge(std::move(challenge)), m_proxy(proxy) {}

// False means only that NTLM data was present and unreadable; another scheme, or NTLM without
// data, is true and changes nothing. It takes no lock itself: updateFromResponse calls it with
// m_mutex held, and createFromResponse before anyone else has the object.
bool HttpAuthentication::takeNtlmChallenge(const Challenge& challenge) {
    if (!equalsIgnoringCase(challenge.scheme, kHttpAuthenticationSchemeNTLM)) {
        return true;
    }
    auto data = challenge.params.find("token68");
    if (data == challenge.params.end()) {
        return true;
    }
    auto bytes = fnd::base64Decode(data->second);
    auto message = bytes ? ntlm::parseChallengeMessage(*bytes) : std::nullopt;
    if (!message) {
        return false;
    }
    m_ntlmChallenge = std::move(*message);
    return true;
}

std::string HttpAuthentication::method() const {
    std::lock_guard lock(m_mutex);
    for (const char* known : { kHttpAuthenticationSchemeBasic, kHttpAuthenticationSchemeDigest,
                               kHttpAuthenticationSchemeNTLM, kHttpAuthenticationSchemeNegotiate }) {
        // Returns the constant's spelling whatever case the server used, which lets other methods
        // compare the result with ==.
        if (equalsIgnoringCase(m_challenge.scheme, known)) {
            return known;
        }
    }
    return m_challenge.scheme;
}

std::optional<std::string> HttpAuthentication::realm() const {
    std::lock_guard lock(m_mutex);
    auto realm = m_challenge.params.find("realm");
    if (realm == m_challenge.params.end()) {
        return std::nullopt;
    }
    return realm->second;
}

bool HttpAuthentication::requiresUserNameAndPassword() const {
    return method() != kHttpAuthenticationSchemeNegotiate; // Negotiate uses the system's tickets
}

bool HttpAuthentication::requiresAccountDomain() const {
    return method() == kHttpAuthenticationSchemeNTLM;
}

// `error` may be null, and is written only when the object is invalid.
bool HttpAuthentication::isValid(int* error) const {
    std::lock_guard lock(m_mutex);
    if (m_invalidReason && error) {
        *error = *m_invalidReason;
    }
    return !m_invalidReason;
}

// Judges the credentials last applied by the response they got. The status is not looked at, and a
// response without a matching challenge also ends as a bad password, so this is for responses that
// refused the request.
void HttpAuthentication::updateFromResponse(const HttpResponseHead& head) {
    std::lock_guard lock(m_mutex);
    const char* field = m_proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    // Before anything was applied, a refusal says nothing about the credentials; once there is a
    // verdict, it stays.
    if (!m_applied || m_invalidReason) {
        return;
    }
    const bool ntlm = equalsIgnoringCase(m_challenge.scheme, kHttpAuthenticationSchemeNTLM);
    for (const auto& value : head.values(field)) {
        for (auto& challenge : parseChallenges(value)) {
            if (!equalsIgnoringCase(challenge.scheme, m_challenge.scheme)) {
                continue;
            }
            // For NTLM a further challenge is the normal second step, not a refusal. Its message
            // is kept for the next applyCredentials.
            if (ntlm) {
                if (!takeNtlmChallenge(challenge)) {
                    m_invalidReason = kHttpAuthenticationUnreadableChallenge;
                }
                return;
            }
            auto stale = challenge.params.find("stale");
            // stale=true says that the nonce was too old, not that the password was wrong, so the
            // new challenge is taken over. This happens once per object: a server that calls every
            // nonce stale ends at the bad password below instead of causing endless retries.
            if (!m_staleNonceRenewed && equalsIgnoringCase(challenge.scheme, kHttpAuthenticationSchemeDigest) &&
                stale != challenge.params.end() && equalsIgnoringCase(stale->second, "true") &&
                digestAlgorithm(challenge)) {
                m_staleNonceRenewed = true;
                m_challenge = std::move(challenge);
                // The count belongs to a nonce, so a new nonce starts again. Clearing m_applied
                // marks that the new challenge has not been answered yet.
                m_nonceCount = 0;
                m_applied = false;
                return;
            }
        }
    }
    m_invalidReason = kHttpAuthenticationBadPassword;
}

// Writes the authorization header for the current challenge. True means that the header is set; on
// false the message is unchanged. For Digest the message's method and URL must be final before the
// call, since both are hashed into the answer.
bool HttpAuthentication::applyCredentials(HttpRequestMessage& message, const HttpCredentials& credentials) {
    auto user = credentials.find(kHttpAuthenticationUsername);
    auto password = credentials.find(kHttpAuthenticationPassword);
    if (user == credentials.end() || password == credentials.end()) {
        return false;
    }
    // method() locks m_mutex itself, so it is called before the lock is taken here.
    std::string scheme = method();
    std::lock_guard lock(m_mutex);
    const char* header = m_proxy ? "Proxy-Authorization" : "Authorization";
    if (scheme == kHttpAuthenticationSchemeBasic) {
        message.setHeader(header, basicAuthorization(user->second, password->second));
        m_applied = true;
        return true;
    }
    if (scheme == kHttpAuthenticationSchemeNTLM) {
        std::string domain;
        if (auto given = credentials.find(kHttpAuthenticationAccountDomain); given != credentials.end()) {
            domain = given->second;
        }
        fnd::Data token;
        // NTLM takes two rounds: without a server challenge the opening negotiate message is sent,
        // and with one the answer computed from it and the password.
        if (m_ntlmChallenge) {
            ntlm::ClientNonce nonce;
            auto random = pcrypto::randomBytes(nonce.clientChallenge.size());
            if (!random) {
                return false;
            }
            std::copy(random->begin(), random->end(), nonce.clientChallenge.begin());
            nonce.time = ntlm::fileTimeNow();
            auto answer =
                ntlm::authenticateMessage(*m_ntlmChallenge, user->second, domain, password->second, "", nonce);
            if (!answer) {
                return false;
            }
            token = std::move(*answer);
            // Each server challenge is answered once; a later call starts a new handshake with the
            // negotiate message.
            m_ntlmChallenge.reset();
        } else {
            token = ntlm::negotiateMessage();
        }
        message.setHeader(header, "NTLM " + fnd::base64Encode(token));
        m_applied = true;
        return true;
    }
    if (scheme != kHttpAuthenticationSchemeDigest) {
        return false; // Negotiate is recognised but not answered here
    }
    const auto& params = m_challenge.params;
    auto param = [&](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    std::string realm = param("realm");
    std::string nonce = param("nonce");
    auto known = digestAlgorithm(m_challenge);
    // The user name is copied into the header, where a line break would split it. The password
    // enters only through a hash and needs no such check.
    if (!known || hasControl(user->second)) {
        return false;
    }
    std::string algorithm = *known;
    std::string qopList = param("qop");
    bool useQop = !qopList.empty();
    if (useQop && !qopOffers(qopList, "auth")) {
        return false; // only integrity protection offered, which needs the body
    }
    auto random = pcrypto::randomBytes(8);
    if (!random) {
        return false;
    }
    std::string cnonce;
    char byte[3];
    for (uint8_t b : *random) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        cnonce += byte;
    }
    // Eight hex digits and the terminating null. The count is raised before use, so the first
    // answer after a nonce renewal carries 00000001.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
    std::string method = message.method;
    std::string uri = requestTarget(message.url);
    if (auto tunnel = m_proxy ? tunnelTarget(message.url) : std::nullopt) {
        method = "CONNECT";
        uri = *tunnel;
    }
    std::string ha1 = md5Hex(user->second + ":" + realm + ":" + password->second);
    // The session form mixes both nonces into the first hash, so cnonce has to be made before this
    // point.
    if (equalsIgnoringCase(algorithm, "MD5-sess")) {
        ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
    }
    std::string ha2 = md5Hex(method + ":" + uri);
    // With qop the hash also covers nc and cnonce, which the server needs to repeat the
    // calculation; that is why the header carries them below.
    std::string response = useQop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                  : md5Hex(ha1 + ":" + nonce + ":" + ha2);
    std::string value = "Digest username=" + quotedString(user->second) + ", realm=" + quotedString(realm) +
                        ", nonce=" + quotedString(nonce) + ", uri=" + quotedString(uri) + ", response=\"" + response +
                        "\"";
    if (!algorithm.empty()) {
        value += ", algorithm=" + algorithm;
    }
    // Tested by presence, not by content, so that an empty opaque value is sent back as well.
    if (params.count("opaque")) {
        value += ", opaque=" + quotedString(param("opaque"));
    }
    if (useQop) {
        value += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quotedString(cnonce);
    }
    message.setHeader(header, value);
    m_applied = true;
    return true;
}

} // namespace pnet
