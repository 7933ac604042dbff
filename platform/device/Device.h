#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace dev {

// The phone's settings: the facts a phone would give about itself, its SIM and its
// services, which a desktop does not have. They are read from the JSON object in
// settingsPath() (FLOWWALLET_HOME/device.json); every member is optional and an absent
// or unusable one takes its default:
//   "systemVersion"       a version of numbers and dots ("8.4.1"), default kNewestSystemVersion
//   "systemName"          text, default the kernel's name ("Linux")
//   "model"               text, default the hardware class ("x86_64", ...)
//   "idiom"               "phone" (default) or "pad"
//   "identifierForVendor" a UUID text, or null for a device that gives none; default a
//                         random one made on first use and kept in Library/
//   "orientation"         "unknown", "portrait" (default), "portraitUpsideDown",
//                         "landscapeLeft", "landscapeRight", "faceUp" or "faceDown"
//   "interfaces"          names of the interfaces with an IPv4 address other than the
//                         loopback; default the machine's own
//   "carrier"             the SIM's carrier (Telephony.h); default none
//   "networkProbeHost"    the host whose reachability says whether there is a network
//   "storeLookupAddress"  the application store's lookup service, an http or https address
// The file is read again whenever it changes; a file that cannot be read, is larger than
// kMaxSettingsBytes (or never ends, as a link to /dev/zero) or is not a JSON object counts
// as absent, a member of another kind or value than the above takes its
// default, and one not named above (a name misspelt) is left out: each is logged once for
// each text of the file, not on every read.
std::string settingsPath();
// The most of the settings file that is read: its settings take a few hundred bytes, and
// it is read on every question, while the launch waits.
inline constexpr size_t kMaxSettingsBytes = 64 * 1024;

// The newest system version that the application and its libraries tell apart from older
// ones: branches for "this version or later" take the current path by default.
inline constexpr const char* kNewestSystemVersion = "9.0";

// Facts about the device the application runs on.
struct DeviceInfo {
    std::string model;         // "model", else the hardware class
    std::string systemName;    // "systemName", else the kernel's name
    std::string systemVersion; // "systemVersion", else kNewestSystemVersion
    bool multitaskingSupported { true };
};
DeviceInfo deviceInfo();
// Whether the system version is `version` or later, compared component by component.
bool systemVersionAtLeast(const std::string& version);

enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1 };
UserInterfaceIdiom userInterfaceIdiom();

enum class DeviceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};
DeviceOrientation deviceOrientation();

// Device orientation notifications. While at least one caller generates them, the main
// loop looks at the "orientation" setting every kOrientationCheckSeconds, and a change is
// first handed to the orientation observer (the application turns its interface) and
// then posted as kDeviceOrientationDidChangeNotification. Main thread only.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "dev.deviceOrientationDidChange";
inline constexpr double kOrientationCheckSeconds = 0.25;
void beginGeneratingDeviceOrientationNotifications();
void endGeneratingDeviceOrientationNotifications();
bool isGeneratingDeviceOrientationNotifications();
void setDeviceOrientationObserver(std::function<void(DeviceOrientation)> observer);
// Looks at the setting now (the main loop's check; tests).
void checkDeviceOrientation();

// The identifier of this installation for its vendor, as a 36-character UUID text; none
// when the device gives none.
std::optional<std::string> identifierForVendor();

// Names of the network interfaces that carry an IPv4 address and are not the loopback,
// in the order the system lists them, each once.
std::vector<std::string> networkInterfaceNames();

// The settings' texts of the two services; none when not set.
std::optional<std::string> networkProbeHost();
std::optional<std::string> storeLookupAddress();

// The user's locale as an identifier such as "zh_CN", from LC_ALL, LC_MESSAGES or LANG;
// "en_US_POSIX" for the C locale or none set.
std::string currentLocaleIdentifier();

// The status-bar network activity indicator. There is no status bar here: the state and
// every request to change it are recorded for whoever asks. Thread-safe.
class NetworkActivityIndicator {
public:
    static constexpr size_t kHistoryLimit = 1000;

    static void setVisible(bool visible);
    static bool isVisible();
    // The setVisible() values since the last clearHistory(), oldest first (at most the
    // last kHistoryLimit).
    static std::vector<bool> history();
    static void clearHistory();
};

// The platform's text form of a push device token (of any bytes, in fact): lower-case
// hexadecimal inside angle brackets, with a blank after every four bytes but the last
// ("<0a1b2c3d 4e5f>"); "<>" for no bytes.
std::string deviceTokenDescription(const fnd::Data& token);

// Background tasks: work the application asks to finish after it leaves the screen.
// Recorded, never enforced; expireAll() plays the platform running out of time.
class BackgroundTasks {
public:
    using TaskId = uint64_t;
    static constexpr TaskId kInvalidTask = 0;

    static TaskId begin(std::function<void()> expirationHandler);
    static void end(TaskId task);
    static std::vector<TaskId> running();
    static uint64_t beganCount();
    // Runs and forgets the expiration handler of every running task.
    static void expireAll();
};

} // namespace dev
