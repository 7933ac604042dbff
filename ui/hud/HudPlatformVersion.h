#pragma once

// The HUDs keep the look and behaviour of older platform generations, told apart by
// version numbers: the progress HUD by the core-foundation version number, the status
// HUD by the system version. This platform answers the numbers of a current generation;
// tests set older ones to see the older behaviour.

// Core-foundation version numbers below which a platform is older than generation 7 or
// generation 8.
inline constexpr double kPvCoreFoundationVersionGeneration7 = 847.2;
inline constexpr double kPvCoreFoundationVersionGeneration8 = 1140.1;

double pvCoreFoundationVersionNumber();
void pvSetCoreFoundationVersionNumber(double version);
// Below generation 7: the older look of the progress HUD and its views.
bool pvIsOlderGeneration();

// The system version the status HUD compares with 7.0.
double shSystemVersion();
void shSetSystemVersion(double version);
