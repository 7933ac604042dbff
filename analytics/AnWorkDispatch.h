#pragma once

#include <any>
#include <cstdint>
#include <functional>

// The typed messages every recording call becomes; the engine applies them on the main
// thread in the order they were sent.
enum class AnEventType : int16_t {
    SessionBegin = 0,    // no payload
    SessionEnd = 1,      // double: the session's seconds
    Event = 2,           // shared_ptr<AnEvent>
    Error = 3,           // shared_ptr<AnError>
    Ekv = 4,             // shared_ptr<AnEkv>, empty when the record was refused
    EventBegin = 5,      // shared_ptr<AnEvent>
    EventEnd = 6,        // shared_ptr<AnEvent>
    EkvBegin = 7,        // shared_ptr<AnEkv>
    EkvEnd = 8,          // shared_ptr<AnEkv>
    PageView = 9,        // pair<string, int64_t>: name and seconds
    PageBegin = 10,      // string: the page name
    PageEnd = 11,        // string: the page name
    ProfileSignIn = 12,  // pair<string, string>: provider and user id
    ProfileSignOff = 13, // no payload
};

struct AnDispatchEvent {
    int16_t eEventType { 0 };
    std::any object;
};

class AnWorkDispatch {
public:
    // Hands the message to the main thread without waiting.
    static void sendEvent(std::any object, AnEventType type);
    static void sendEvent(std::any object, int16_t type);

    // Every errand the engine hands to the main thread goes through here: `work` runs there
    // later, unless the engine is reset before (Tally::resetForTesting), since what an engine
    // left queued would otherwise wake the one the reset makes, with the old one's errands
    // (a launch's upload, after its test's stores and collector are gone).
    static void onMain(std::function<void()> work);
    // `work` as a callable that does nothing once the engine has been reset since.
    static std::function<void()> unlessReset(std::function<void()> work);
    // Drops every errand handed over so far; the reset's last step.
    static void dropQueuedWork();
};
