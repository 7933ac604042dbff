#pragma once

#include <cstdint>
#include <string>

struct sqlite3_stmt;

// The holder of one prepared statement. It finalizes the statement on close() and when
// it goes; the connection that prepared it also finalizes it, through this holder, when
// the connection closes while a caller still keeps the holder.
class SqlStatement {
public:
    SqlStatement(sqlite3_stmt* statement, std::string query);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Finalizes the statement (when one is held) and drops it; not in use afterwards.
    void close();
    // Resets the statement for another run (bindings are set again); not in use afterwards.
    void reset();

    // "<SqlStatement: 0x...> 3 hit(s) for query select ..."
    std::string description() const;

    sqlite3_stmt* statement() const { return m_statement; }
    void setStatement(sqlite3_stmt* statement) { m_statement = statement; }
    const std::string& query() const { return m_query; }
    void setQuery(std::string query) { m_query = std::move(query); }
    std::int64_t useCount() const { return m_useCount; }
    void setUseCount(std::int64_t useCount) { m_useCount = useCount; }
    // Whether a result set is reading rows through the statement.
    bool inUse() const { return m_inUse; }
    void setInUse(bool inUse) { m_inUse = inUse; }

private:
    sqlite3_stmt* m_statement { nullptr };
    std::string m_query;
    std::int64_t m_useCount { 0 };
    bool m_inUse { false };
};
