/*
 * Holds the one shared set of screen makers, created on first use.
 */
#include "core/ShellScreens.h"

ShellScreens& ShellScreens::shared() {
    static ShellScreens screens;
    return screens;
}
