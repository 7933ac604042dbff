/*
 * Builds the exception's full text once, at construction, so what() can return a stable pointer.
 */
#include "analytics/wire/AtException.h"

AtException::AtException(std::string name, std::string reason, std::optional<fnd::Error> error)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_error(std::move(error)) {
    // Uses the members because the parameters have been moved from.
    m_description = m_name + ": " + m_reason;
    if (m_error) {
        m_description += "\n  userInfo = " + userInfoDescription();
    }
}

std::string AtException::userInfoDescription() const {
    if (!m_error) {
        return "(null)";
    }
    return "{\n    error = \"" + m_error->debugDescription() + "\";\n}";
}
