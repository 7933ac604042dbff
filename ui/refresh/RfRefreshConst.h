#pragma once

// The states every header and footer goes through. The numbers are fixed: components
// compare against them, and a fresh component holds 0 until its set-up makes it idle.
enum RfRefreshState : int {
    RfRefreshStateIdle = 1,        // resting; also the state right after set-up
    RfRefreshStatePulling = 2,     // pulled far enough: letting go now starts a refresh
    RfRefreshStateRefreshing = 3,  // the owner's callback has been or is being called
    RfRefreshStateWillRefresh = 4, // asked to refresh outside a window: refreshes once drawn
    RfRefreshStateNoMoreData = 5,  // footers only: every page is loaded
};

inline constexpr double RfRefreshHeaderHeight = 54.0;
inline constexpr double RfRefreshFooterHeight = 44.0;
inline constexpr double RfRefreshFastAnimationDuration = 0.25;
inline constexpr double RfRefreshSlowAnimationDuration = 0.4;
// Collection views settle their layout after a reload: ends there wait this long.
inline constexpr double RfRefreshCollectionViewEndDelay = 0.1;

// The defaults-store key of the time the last header refresh ended.
inline constexpr const char* RfRefreshHeaderLastUpdatedTimeKey = "RfRefreshHeaderLastUpdatedTimeKey";
