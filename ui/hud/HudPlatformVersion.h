#pragma once

// The HUDs keep the look and behaviour of older platform generations, told apart by
// version numbers: the progress HUD by the core-foundation version number, the status
// HUD by the system version. Both come from the device's system version (dev::deviceInfo,
// the phone's settings), so the HUDs see the same device as the rest of the application;
// tests set an older system version there to see the older behaviour.

// Core-foundation version numbers below which a platform is older than generation 7 or
// generation 8.
inline constexpr double kPvCoreFoundationVersionGeneration7 = 847.2;
inline constexpr double kPvCoreFoundationVersionGeneration8 = 1140.1;

// The core-foundation version number of the first release of the device's system
// generation.
double pvCoreFoundationVersionNumber();
// Below generation 7: the older look of the progress HUD and its views.
bool pvIsOlderGeneration();
