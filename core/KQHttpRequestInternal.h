#pragma once

// Shared by the KQHttpRequest*.cpp files only.

#include "net/HcHTTPRequest.h"
#include "platform/foundation/Json.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace kqroad {

// What the transport remembers of each request it sends, in the request's user info.
struct RequestTag {
    std::string code;           // the request code sent
    std::string json;           // the JSON text as built (for the replay after a re-login)
    std::string key;            // the session key it was sealed with; empty when sent in clear
    bool fromRelogin { false }; // sent by a finished re-login (a replay or its refresh)
    bool forHome { false };     // the home tab's own activity query, sent by the 200110 answer
};

void setTag(HcHTTPRequest& request, const RequestTag& tag);
RequestTag tagOf(const HcHTTPRequest& request);

// A member as text: a string as it is, a number as the shortest text that reads back as
// it (without a fraction when it has none); nothing otherwise.
std::optional<std::string> textOf(const fnd::Json& object, const char* key);
// A member's integer value the way a text is read as a number: leading blanks, an
// optional sign, then digits up to the first non-digit; 0 when there are none. Numbers
// are taken as they are.
int64_t integerOf(const fnd::Json& object, const char* key);
// The member itself, or null when the object lacks it.
fnd::Json memberOf(const fnd::Json& object, const char* key);
// The same, moved out of the object (which keeps the name, holding null): a handler that
// owns the reply passes a member on without copying it.
fnd::Json takeMember(fnd::Json& object, const char* key);

// The text parsed as JSON when it is one JSON object; nothing otherwise.
std::optional<fnd::Json> parseObject(const std::string& text);

// The body of a finished request as text (inflated when it came compressed).
std::string responseText(const HcHTTPRequest& request);

// The end of a failed request's console line: where it went and why it failed, as in
// " to 127.0.0.1:9099 failed: A connection failure occurred", so that a person sees which
// address was wrong.
std::string failureText(const HcHTTPRequest& request);

// Posts on the default centre; an empty std::any means no object.
void post(const std::string& name, std::any object = {});

// An alert with one "确定" button and no delegate.
void showAlert(const std::string& title, const std::string& message);

} // namespace kqroad
