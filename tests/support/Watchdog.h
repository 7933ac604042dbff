#pragma once

namespace fwtest {

// How long a test waits for what it expects before it fails instead of hanging. Only a
// real fault reaches it: a machine busy with other builds, or a sanitizer build, can
// take many times what a quiet machine takes, so it is far beyond either.
inline constexpr double kWatchdogSeconds = 60;

} // namespace fwtest
