/*
 * Turns one line of the visual format language into a list of layout constraints in a single
 * left-to-right pass. The entry function builds a throwaway parser whose methods share its
 * position, axis attributes, constraints and error. The line loop alternates a view with the
 * connection after it; a connection is held as a list of predicates until both neighbours are
 * known, then each predicate becomes one constraint. Once an error is stored the methods return
 * false, and the result carries that error and no constraints.
 */
#include "platform/ui/VisualFormat.h"

#include "platform/foundation/Log.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace ui {

namespace {

// One condition read from the text. It serves gaps, sizes and, through its constant alone, the
// number after '@'; a defaulted one means "equal to 0, required".
struct Predicate {
    LayoutRelation relation { LayoutRelation::Equal };
    double constant { 0 };
    std::string view; // set when the object is a view (size predicates only)
    double priority { kLayoutPriorityRequired };
};

// A recursive-descent parser over one line; the first error stops it.
class Parser {
public:
    // Keeps the format as a view and both containers by reference, so all three must outlive the
    // parser. parse() moves the constraints out, so one parser serves one line.
    Parser(std::string_view format, const std::map<std::string, double>& metrics, const std::set<std::string>& views)
        : m_format(format), m_metrics(metrics), m_views(views) {}

    VisualFormatResult parse() {
        VisualFormatResult result;
        if (!parseLine()) {
            result.error = m_error;
            return result;
        }
        result.constraints = std::move(m_constraints);
        return result;
    }

private:
    bool parseLine() {
        // Without a prefix the member defaults apply: leading, trailing and width. "H:" therefore
        // only has to be skipped.
        if (m_format.substr(0, 2) == "V:") {
            m_lead = LayoutAttribute::Top;
            m_trail = LayoutAttribute::Bottom;
            m_size = LayoutAttribute::Height;
            m_pos = 2;
        } else if (m_format.substr(0, 2) == "H:") {
            m_pos = 2;
        }
        std::vector<Predicate> gap;
        bool afterEdge = false;
        if (peek('|')) {
            ++m_pos;
            afterEdge = true;
            // A bare '-' after the edge gives the edge spacing: "|-[a]" yields a.leading ==
            // superview.leading + 20.
            if (!parseConnection(gap, kVisualFormatStandardEdgeSpacing)) {
                return false;
            }
        }
        std::string previous;
        for (;;) {
            std::string view;
            if (!parseView(view)) {
                return false;
            }
            // A first view after '|' is tied to the superview; without '|' it gets no constraint
            // on its leading side, since previous is still empty. Each predicate of the gap adds
            // its own constraint, so "[a]-(>=8,<=20)-[b]" gives two between a and b.
            if (afterEdge) {
                for (const Predicate& p : gap) {
                    add(view, m_lead, p.relation, kVisualFormatSuperview, m_lead, p.constant, p.priority);
                }
                afterEdge = false;
            } else if (!previous.empty()) {
                // The later view is the first item, so a positive constant is a gap: "[a]-[b]"
                // gives b.leading == a.trailing + 8.
                for (const Predicate& p : gap) {
                    add(view, m_lead, p.relation, previous, m_trail, p.constant, p.priority);
                }
            }
            previous = view;
            if (atEnd()) {
                return true;
            }
            // A bare "-" means the edge spacing when the superview's edge follows it.
            bool edgeFollows = m_format.substr(m_pos, 2) == "-|";
            if (!parseConnection(gap, edgeFollows ? kVisualFormatStandardEdgeSpacing : kVisualFormatStandardSpacing)) {
                return false;
            }
            if (peek('|')) {
                ++m_pos;
                // Here the superview is the first item, so a positive constant again moves the
                // view inwards: "[a]-|" gives superview.trailing == a.trailing + 20.
                for (const Predicate& p : gap) {
                    add(kVisualFormatSuperview, m_trail, p.relation, view, m_trail, p.constant, p.priority);
                }
                return atEnd() || fail("Expected the end of the line after '|'");
            }
            if (atEnd()) {
                return fail("Expected a view or '|' after the connection");
            }
        }
    }

    // "" (views touch), "-" (the standard gap), "-n-", "-metric-" or "-(predicates)-".
    // Must be followed by '[' or '|'.
    bool parseConnection(std::vector<Predicate>& gap, double standard) {
        gap.clear();
        if (!peek('-')) {
            // Touching views still get a constraint, an equal one with constant 0.
            gap.push_back(Predicate { LayoutRelation::Equal, 0, {}, kLayoutPriorityRequired });
            return peek('[') || peek('|') || fail("Expected '-', '[' or '|'");
        }
        ++m_pos;
        if (peek('[') || peek('|')) {
            gap.push_back(Predicate { LayoutRelation::Equal, standard, {}, kLayoutPriorityRequired });
            return true;
        }
        if (peek('(')) {
            if (!parsePredicateList(gap, false)) {
                return false;
            }
        } else {
            Predicate p;
            // The opening '-' is already consumed, so a second one is read as a sign: "[a]--8-[b]"
            // makes the views overlap by 8.
            if (!parseConstant(p, false)) {
                return false;
            }
            gap.push_back(p);
        }
        if (!peek('-')) {
            return fail("Expected '-' after the gap");
        }
        ++m_pos;
        return peek('[') || peek('|') || fail("Expected '[' or '|' after the gap");
    }

    // "[name]" or "[name(predicates)]"; the predicates constrain the view's size.
    bool parseView(std::string& name) {
        if (!peek('[')) {
            return fail("Expected '['");
        }
        ++m_pos;
        // Kept so that an unknown name is reported where it begins, not where it ends.
        size_t start = m_pos;
        name = identifier();
        if (name.empty()) {
            return fail("Expected a view name");
        }
        if (m_views.count(name) == 0) {
            return fail(VisualFormatError::UnknownView, "Unknown view '" + name + "'", start);
        }
        if (peek('(')) {
            std::vector<Predicate> sizes;
            if (!parsePredicateList(sizes, true)) {
                return false;
            }
            // "[a(100)]" gives a.width == 100 with no second item, while "[a(b)]" gives a.width ==
            // b.width. A vertical line uses the heights instead.
            for (const Predicate& p : sizes) {
                if (p.view.empty()) {
                    add(name, m_size, p.relation, "", LayoutAttribute::NotAnAttribute, p.constant, p.priority);
                } else {
                    add(name, m_size, p.relation, p.view, m_size, 0, p.priority);
                }
            }
        }
        if (!peek(']')) {
            return fail("Expected ']'");
        }
        ++m_pos;
        return true;
    }

    // "(" predicate ("," predicate)* ")"
    bool parsePredicateList(std::vector<Predicate>& out, bool allowViews) {
        // Both callers have already peeked the '(', so it is skipped without a test.
        ++m_pos; // '('
        for (;;) {
            Predicate p;
            if (m_format.substr(m_pos, 2) == "==") {
                m_pos += 2;
            } else if (m_format.substr(m_pos, 2) == "<=") {
                p.relation = LayoutRelation::LessThanOrEqual;
                m_pos += 2;
            } else if (m_format.substr(m_pos, 2) == ">=") {
                p.relation = LayoutRelation::GreaterThanOrEqual;
                m_pos += 2;
            }
            if (!parseConstant(p, allowViews)) {
                return false;
            }
            if (peek('@')) {
                ++m_pos;
                size_t start = m_pos;
                // What follows '@' is read into a scratch predicate, so that it does not overwrite
                // the constant of p: after ">=20@750" p holds constant 20 and priority 750.
                Predicate priority;
                if (!parseConstant(priority, false)) {
                    return false;
                }
                if (!(priority.constant >= kLayoutPriorityLowest && priority.constant <= kLayoutPriorityRequired)) {
                    return fail(VisualFormatError::InvalidPriority,
                                fnd::stringFormat("The priority %g is outside 1 to 1000", priority.constant), start);
                }
                p.priority = priority.constant;
            }
            out.push_back(p);
            if (peek(',')) {
                ++m_pos;
                continue;
            }
            if (peek(')')) {
                ++m_pos;
                return true;
            }
            return fail("Expected ',' or ')'");
        }
    }

    // A number, a metric name, or (when allowed) a view name.
    bool parseConstant(Predicate& p, bool allowViews) {
        size_t start = m_pos;
        if (m_pos < m_format.size() &&
            (std::isalpha(static_cast<unsigned char>(m_format[m_pos])) != 0 || m_format[m_pos] == '_')) {
            std::string name = identifier();
            // Metrics are looked up first, so a name that is both a metric and a view counts as
            // the metric, even in a size predicate.
            auto metric = m_metrics.find(name);
            if (metric != m_metrics.end()) {
                // A NaN or infinite metric stops here, before it can reach a constant or a
                // priority.
                if (!std::isfinite(metric->second)) {
                    return fail(VisualFormatError::UnknownMetric, "The metric '" + name + "' is not a finite number",
                                start);
                }
                p.constant = metric->second;
                return true;
            }
            if (allowViews && m_views.count(name) != 0) {
                p.view = name;
                return true;
            }
            return fail(VisualFormatError::UnknownMetric, "Unknown metric '" + name + "'", start);
        }
        size_t end = m_pos;
        if (end < m_format.size() && (m_format[end] == '-' || m_format[end] == '+')) {
            ++end;
        }
        while (end < m_format.size() &&
               (std::isdigit(static_cast<unsigned char>(m_format[end])) != 0 || m_format[end] == '.')) {
            ++end;
        }
        std::string_view text = m_format.substr(m_pos, end - m_pos);
        // from_chars accepts a leading '-' but no '+', so the plus is dropped by hand.
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        double value = 0;
        auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must convert: "1.2.3" is read as 1.2 and leaves ".3", which makes it a
        // syntax error. m_pos moves only after the number is accepted, so the error points at its
        // start.
        if (text.empty() || error != std::errc() || last != text.data() + text.size()) {
            return fail("Expected a number or a metric name");
        }
        m_pos = end;
        p.constant = value;
        return true;
    }

    // Takes a run of letters, digits and underscores. A run that starts with a digit is put back
    // and gives an empty string, so "[1a]" fails for want of a view name.
    std::string identifier() {
        size_t start = m_pos;
        while (m_pos < m_format.size() &&
               (std::isalnum(static_cast<unsigned char>(m_format[m_pos])) != 0 || m_format[m_pos] == '_')) {
            ++m_pos;
        }
        if (start < m_pos && std::isdigit(static_cast<unsigned char>(m_format[start])) != 0) {
            m_pos = start;
            return {};
        }
        return std::string(m_format.substr(start, m_pos - start));
    }

    void add(const std::string& first, LayoutAttribute firstAttribute, LayoutRelation relation,
             const std::string& second, LayoutAttribute secondAttribute, double constant, double priority) {
        m_constraints.push_back(VisualFormatConstraint { first, firstAttribute, relation, second, secondAttribute, 1.0,
                                                         constant, priority });
    }

    bool peek(char c) const { return m_pos < m_format.size() && m_format[m_pos] == c; }
    bool atEnd() const { return m_pos >= m_format.size(); }

    bool fail(const std::string& text) { return fail(VisualFormatError::Syntax, text, m_pos); }

    // Returns false in every case, so that callers can write "return fail(...)" or put it last in
    // a chain of ||. The format is printed with an explicit length because a string_view need not
    // end in a null byte.
    bool fail(VisualFormatError code, const std::string& text, size_t position) {
        m_error = fnd::Error::make(kVisualFormatErrorDomain, static_cast<int64_t>(code),
                                   fnd::stringFormat("%s at position %zu of \"%.*s\"", text.c_str(), position,
                                                     static_cast<int>(m_format.size()), m_format.data()))
                      .withInfo("Position", std::to_string(position));
        return false;
    }

    std::string_view m_format;
    const std::map<std::string, double>& m_metrics;
    const std::set<std::string>& m_views;
    size_t m_pos { 0 };
    LayoutAttribute m_lead { LayoutAttribute::Leading };
    LayoutAttribute m_trail { LayoutAttribute::Trailing };
    LayoutAttribute m_size { LayoutAttribute::Width };
    std::vector<VisualFormatConstraint> m_constraints;
    std::optional<fnd::Error> m_error;
};

} // namespace

VisualFormatResult parseVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                     const std::set<std::string>& views) {
    return Parser(format, metrics, views).parse();
}

} // namespace ui
