#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The command line of the flowwallet program.
struct ProgramOptions {
    bool help { false };
    bool headless { false };
    bool verbose { false };   // detail lines (request fields, reply bodies) on the console
    bool checkOnly { false }; // --check-options: check the options, home and script, start nothing
    std::string script;       // empty: none
    std::string home;         // empty: FLOWWALLET_HOME or its default
    double screenWidth { 375 };
    double screenHeight { 667 };
    double screenScale { 2 };
    // --setting KEY=VALUE, in the order given (a later one for the same key wins).
    std::vector<std::pair<std::string, std::string>> settings;

    // The options after the program's name; none with a one-line reason in `error` for
    // an unknown option, a missing or bad value, or an option given twice (--setting may
    // come any number of times).
    static std::optional<ProgramOptions> parse(const std::vector<std::string>& arguments, std::string* error);
    // What --help prints.
    static std::string usage();
};
