#pragma once

#include "platform/foundation/Result.h"

#include <memory>
#include <string>
#include <string_view>

namespace fnd {

inline constexpr const char* kRegexErrorDomain = "fnd.Regex";
enum class RegexError { BadPattern = 1 };

// A compiled regular expression over UTF-8 text (Perl syntax: classes, groups,
// alternation, counted repeats, \d for the ASCII digits). Copies share the compiled
// pattern; matching may run on any thread.
//
// Matching is bounded: a pattern that backtracks without end on some input stops at a
// fixed step and depth limit and counts as no match (with a log line), so outside text
// can never hang or exhaust the caller. Text that is not valid UTF-8 matches nothing.
class Regex {
public:
    static Result<Regex> compile(const std::string& pattern);

    // Whether the whole text matches (as if the pattern were anchored at both ends).
    bool matchesWhole(std::string_view text) const;
    // Whether some part of the text matches.
    bool search(std::string_view text) const;

    const std::string& pattern() const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}
    bool run(std::string_view text, bool whole) const;

    std::shared_ptr<const Compiled> m_compiled;
};

} // namespace fnd
