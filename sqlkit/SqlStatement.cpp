/*
 * Keeps a prepared statement together with its query text and use state, finalizing it at most
 * once.
 */
#include "sqlkit/SqlStatement.h"

#include "platform/foundation/Log.h"

#include <sqlite3.h>

SqlStatement::SqlStatement(sqlite3_stmt* statement, std::string query)
    : m_statement(statement), m_query(std::move(query)) {}

SqlStatement::~SqlStatement() {
    close();
}

void SqlStatement::close() {
    if (m_statement) {
        sqlite3_finalize(m_statement);
        // Finalizing twice is undefined in SQLite, so the pointer is cleared: the destructor's
        // close() after an earlier one does nothing.
        m_statement = nullptr;
    }
    m_inUse = false;
}

void SqlStatement::reset() {
    if (m_statement) {
        sqlite3_reset(m_statement);
    }
    m_inUse = false;
}

std::string SqlStatement::description() const {
    return fnd::stringFormat("<SqlStatement: %p> %lld hit(s) for query %s", static_cast<const void*>(this),
                             static_cast<long long>(m_useCount), m_query.c_str());
}
