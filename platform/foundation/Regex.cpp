/*
 * Compiles UTF-8 patterns with PCRE2 and answers whether a text matches, wholly or in part.
 * compile() builds one Compiled, which the copies of a Regex share and the last one frees. Both
 * tests go through run(), which makes match data of its own for each call and turns a failed match
 * of any kind into false.
 */
#include "platform/foundation/Regex.h"

#include "platform/foundation/Log.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace fnd {

namespace {

// Enough for any pattern the application writes on any text it checks; a runaway
// backtrack ends here instead of taking the thread.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;

} // namespace

struct Regex::Compiled {
    std::string pattern;
    pcre2_code* code { nullptr };
    pcre2_match_context* context { nullptr };

    // Either pointer may be null here: both PCRE2 free functions accept that.
    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<Regex> Regex::compile(const std::string& pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                                     &errorCode, &errorOffset, nullptr);
    // The offset counts bytes, not characters: "(ab" fails at 3, its end.
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        return Error::make(kRegexErrorDomain, int(RegexError::BadPattern),
                           "Bad regular expression at offset " + std::to_string(errorOffset) + ": " +
                               reinterpret_cast<const char*>(message));
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = pattern;
    compiled->code = code;
    // The JIT is an optimisation only: without it the interpreter runs the same match.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    compiled->context = pcre2_match_context_create(nullptr);
    // A null context is no failure: pcre2_match then applies the library's default limits.
    if (compiled->context) {
        pcre2_set_match_limit(compiled->context, kMatchLimit);
        pcre2_set_depth_limit(compiled->context, kDepthLimit);
    }
    return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const {
    return m_compiled->pattern;
}

bool Regex::matchesWhole(std::string_view text) const {
    return run(text, true);
}

bool Regex::search(std::string_view text) const {
    return run(text, false);
}

bool Regex::run(std::string_view text, bool whole) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(m_compiled->code, nullptr);
    if (!data) {
        logf("Regex: no memory to match /%s/", m_compiled->pattern.c_str());
        return false;
    }
    // Anchoring is part of the match, not a check afterwards: a|ab on "ab" backtracks from the
    // first branch to the second and matches whole.
    uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    int rc = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, data,
                         m_compiled->context);
    // No groups are read, so rc is all that must outlive the data.
    pcre2_match_data_free(data);
    if (rc >= 0) {
        return true;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        logf("Regex: /%s/ gave up on a text of %zu bytes (too much backtracking)", m_compiled->pattern.c_str(),
             text.size());
    }
    // A plain mismatch and text that is not valid UTF-8 both end here, unlogged.
    return false;
}

} // namespace fnd
