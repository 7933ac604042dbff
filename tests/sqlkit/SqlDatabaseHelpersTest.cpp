/*
 * Covers the database calls that wrap several steps or change how values travel: transactions and
 * savepoints, SQL functions written in C++, date formats, statement batches and printf-like
 * formats. The tests on the fixture write to a one-column table and read it back through
 * contents() or a count, so a failed or undone change shows up as missing rows. The format tests
 * need no database, since extractSQL only turns a format and its arguments into SQL text and bound
 * values.
 */
#include "sqlkit/SqlDatabase.h"

#include "sqlkit/SqlResultSet.h"
#include "tests/sqlkit/SqlTestSupport.h"

#include <stdexcept>

namespace {

class HelpersTest : public SqlFileTest {
protected:
    void SetUp() override { ASSERT_TRUE(m_db->executeUpdate("create table t(x)")); }
    // Joins the values with commas, as in "1,3". On an empty table group_concat gives null, which
    // becomes the empty string here.
    std::string contents() { return m_db->stringForQuery("select group_concat(x) from t").value_or(""); }
};

TEST_F(HelpersTest, TransactionsAndTheirFlag) {
    ASSERT_TRUE(m_db->beginTransaction());
    EXPECT_TRUE(m_db->inTransaction());
    // SQLite does not nest transactions. The refused begin must leave the first transaction and
    // its flag untouched, because the insert and rollback below still belong to it.
    EXPECT_FALSE(m_db->beginTransaction()) << "a second begin fails";
    EXPECT_TRUE(m_db->inTransaction());
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
    ASSERT_TRUE(m_db->rollback());
    EXPECT_FALSE(m_db->inTransaction());
    EXPECT_EQ(contents(), "");

    ASSERT_TRUE(m_db->beginDeferredTransaction());
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (2)"));
    ASSERT_TRUE(m_db->commit());
    EXPECT_FALSE(m_db->inTransaction());
    EXPECT_FALSE(m_db->commit()) << "nothing to commit";
    EXPECT_EQ(contents(), "2");
}

TEST_F(HelpersTest, NamedSavePointsTakeAnyName) {
    // The name holds both kinds of quote and a complete statement. Unless it is quoted properly,
    // the savepoint commands would break or drop the table.
    const std::string name = "it's \"quoted\"; drop table t";
    std::optional<fnd::Error> error;
    ASSERT_TRUE(m_db->startSavePointWithName(name, &error));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
    // Rolling back to a savepoint undoes the insert but leaves the savepoint in place, so it still
    // has to be released.
    ASSERT_TRUE(m_db->rollbackToSavePointWithName(name, &error));
    ASSERT_TRUE(m_db->releaseSavePointWithName(name, &error));
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(m_db->tableExists("t"));
    EXPECT_EQ(contents(), "");

    EXPECT_FALSE(m_db->releaseSavePointWithName("never started", &error));
    EXPECT_ERROR(error, "SqlDatabase", 1);
    EXPECT_EQ(error->localizedDescription, "no such savepoint: never started");
}

TEST_F(HelpersTest, NestedSavePointsRollBackOnlyTheirOwnChanges) {
    // The assertions inside return from the lambda only, so a failure in a block does not end the
    // test at once.
    auto outer = m_db->inSavePoint([&](bool&) {
        ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
        auto inner = m_db->inSavePoint([&](bool& rollback) {
            ASSERT_TRUE(m_db->executeUpdate("insert into t values (2)"));
            // Setting the flag undoes the inner block alone. Row 1 was written before the inner
            // savepoint and row 3 after it was closed, so both are kept and the table reads "1,3".
            rollback = true;
        });
        EXPECT_FALSE(inner.has_value());
        ASSERT_TRUE(m_db->executeUpdate("insert into t values (3)"));
    });
    EXPECT_FALSE(outer.has_value());
    EXPECT_EQ(contents(), "1,3");

    auto undone = m_db->inSavePoint([&](bool& rollback) {
        ASSERT_TRUE(m_db->executeUpdate("insert into t values (4)"));
        rollback = true;
    });
    EXPECT_FALSE(undone.has_value()) << "rolled back and released: no error";
    EXPECT_EQ(contents(), "1,3");
}

TEST_F(HelpersTest, SqlFunctionsWrittenInCpp) {
    // The body chooses by the type of the value it receives: 21 gives 42, text is repeated, and
    // the two-byte blob gives 4, twice its size. Null reaches the default branch and gives null
    // back.
    m_db->makeFunctionNamed("twice", 1, [](SqlFunctionContext& context, const std::vector<SqlValue>& arguments) {
        const SqlValue& value = arguments[0];
        switch (value.type()) {
        case SqlValue::Type::Integer:
            context.setResult(value.integerValue() * 2);
            break;
        case SqlValue::Type::Text:
            context.setResult(value.textValue() + value.textValue());
            break;
        case SqlValue::Type::Blob:
            context.setResult(static_cast<std::int64_t>(value.blobValue().size() * 2));
            break;
        default:
            context.setResult(SqlValue());
        }
    });
    // An argument count of -1 accepts any number of arguments. The exception must not pass through
    // SQLite's C code; it comes out as a failed statement whose error message is the exception's
    // text, and the insert adds no row.
    m_db->makeFunctionNamed("throws", -1, [](SqlFunctionContext&, const std::vector<SqlValue>& arguments) {
        throw std::runtime_error("thrown with " + std::to_string(arguments.size()) + " arguments");
    });
    EXPECT_EQ(m_db->intForQuery("select twice(21)"), 42);
    EXPECT_EQ(m_db->stringForQuery("select twice('岚')"), "岚岚");
    EXPECT_EQ(m_db->intForQuery("select twice(x'0102')"), 4);
    EXPECT_EQ(m_db->stringForQuery("select twice(null)"), std::nullopt);
    EXPECT_FALSE(m_db->validateSQL("select twice(1, 2)", nullptr)) << "more arguments than the maximum";

    EXPECT_FALSE(m_db->executeUpdate("insert into t values (throws(1, 2))"));
    EXPECT_EQ(m_db->lastErrorMessage(), "thrown with 2 arguments");
    EXPECT_EQ(contents(), "");
}

TEST_F(HelpersTest, DatesBindAsTextWhileAFormatIsSet) {
    EXPECT_FALSE(m_db->hasDateFormatter());
    EXPECT_EQ(m_db->stringFromDate(SqlDate { 0 }), std::nullopt);
    m_db->setDateFormat(SqlDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss.SSS"));
    ASSERT_TRUE(m_db->hasDateFormatter());
    // 86399.25 seconds after midnight is 23:59:59.250. A quarter of a second has an exact binary
    // form, so the date read back can be compared for equality.
    const SqlDate date { 1767225600.0 + 86399.25 };
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (?)", date));
    EXPECT_EQ(contents(), "2026-01-01 23:59:59.250");
    EXPECT_EQ(m_db->dateForQuery("select x from t"), date);
    EXPECT_EQ(m_db->dateFromString("1970-01-02 00:00:00.000"), SqlDate { 86400 });
    // The text has to match the whole format; a date without its time is refused, not filled up
    // with zeros.
    EXPECT_EQ(m_db->dateFromString("1970-01-02"), std::nullopt);

    m_db->setDateFormat(SqlDatabase::storeableDateFormat("dd MMM yyyy"));
    EXPECT_EQ(m_db->stringFromDate(date), "01 Jan 2026") << "English names, whatever the device";

    m_db->setDateFormat(nullptr);
    // The old text row has to go first, because the query below reads the type of the first row
    // only.
    ASSERT_TRUE(m_db->executeUpdate("delete from t"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (?)", date));
    // Without a format the date is bound as a number again. The column has no declared type, so
    // SQLite stores the value as it was bound.
    EXPECT_EQ(m_db->stringForQuery("select typeof(x) from t"), "real");
}

TEST_F(HelpersTest, BatchesRunUntilAStatementFails) {
    EXPECT_TRUE(
        m_db->executeStatements("insert into t values (1); insert into t values (2); insert into t values (3)"));
    EXPECT_EQ(contents(), "1,2,3");

    // The statements run one by one outside a transaction. Row 4 therefore stays when the second
    // statement fails, and the third is never reached, so 6 is missing.
    EXPECT_FALSE(m_db->executeStatements("insert into t values (4); insert into nowhere values (5); "
                                         "insert into t values (6)"));
    EXPECT_TRUE(m_log.contains("Error inserting batch: no such table: nowhere"));
    EXPECT_EQ(contents(), "1,2,3,4");

    std::vector<SqlRowDictionary> rows;
    EXPECT_TRUE(m_db->executeStatements("select x, null as n from t where x < 3; select 'last' as x",
                                        [&](const SqlRowDictionary& row) {
                                            rows.push_back(row);
                                            return 0;
                                        }));
    // Both statements report to the same callback: two rows with x below 3, then the single row of
    // the second select.
    ASSERT_EQ(rows.size(), 3u);
    // The callback receives column values as text, so the number 1 arrives as "1", while null
    // stays null.
    EXPECT_EQ(rows[0].at("x"), SqlValue("1"));
    EXPECT_EQ(rows[0].at("n"), SqlValue());
    EXPECT_EQ(rows[2].at("x"), SqlValue("last"));

    int seen = 0;
    // The comparison turns into 1 on the second row and stops the batch there. The call then
    // answers false although no statement failed, so a false result alone does not prove an SQL
    // error.
    EXPECT_FALSE(m_db->executeStatements("select x from t", [&](const SqlRowDictionary&) { return ++seen == 2; }));
    EXPECT_EQ(seen, 2) << "a non-zero answer stops the batch";
}

// Formats and arguments, with the SQL text and bound values they make.
struct FormatCase {
    const char* format;
    SqlArguments given;
    const char* sql;
    SqlArguments bound;
};

TEST(SqlFormatTest, ConversionsBecomeBoundParameters) {
    // A null argument is used up but written as NULL in the text, so nothing is bound for it.
    // Narrow conversions wrap as in C: %hi turns 70000 into 70000 - 65536 = 4464, and %hu turns -1
    // into 65535. %c turns the code 65 into the text "A". %g passes through float, so its 0.1
    // differs from the one bound for %f.
    const FormatCase cases[] = {
        { "select * from t where x = %@", { "a" }, "select * from t where x = ?", { "a" } },
        { "select * from t where x = %@", { nullptr }, "select * from t where x = NULL", {} },
        { "x = %d%%", { 7 }, "x = ?%", { 7 } },
        { "x like '%%d'", {}, "x like '%d'", {} },
        { "%%%d", { 1 }, "%?", { 1 } },
        { "%c %s %i %D %u %U", { 65, "s", 1, 2, -1, 3 }, "? ? ? ? ? ?", { "A", "s", 1, 2, 4294967295u, 3 } },
        { "%hi %hu", { 70000, -1 }, "? ?", { 4464, 65535 } },
        { "%qi %qu %ld %lu %lld %llu",
          { INT64_MIN, UINT64_MAX, INT64_MAX, 5, -2, 6 },
          "? ? ? ? ? ?",
          { INT64_MIN, UINT64_MAX, INT64_MAX, 5, -2, 6 } },
        { "%f %g", { 0.1, 0.1 }, "? ?", { 0.1, static_cast<double>(0.1f) } },
        { "%f", { 3 }, "?", { 3.0 } },
        { "%hx %q %lx %llx %z", {}, "hx q lx llx z", {} },
        { "trailing %", {}, "trailing ", {} },
    };
    // The last two rows take no arguments: an unsupported conversion loses its percent sign and
    // keeps its letters, and a lone percent sign at the end disappears.
    for (const auto& c : cases) {
        std::string sql;
        SqlArguments bound;
        ASSERT_TRUE(SqlDatabase::extractSQL(c.format, c.given, sql, bound)) << c.format;
        EXPECT_EQ(sql, c.sql) << c.format;
        EXPECT_EQ(bound, c.bound) << c.format;
    }
}

// Too few arguments, too many and a wrong type are separate refusals with their own messages.
// Types are not converted from text: "1.5" does not fit %f, and %c wants a character code, not
// "A". The capture has to exist before the calls, or their messages would be missed.
TEST(SqlFormatTest, MismatchedArgumentsAreRefused) {
    fnd::LogCapture log;
    const std::pair<const char*, SqlArguments> cases[] = {
        { "%d and %d", { 1 } }, { "%d", { 1, 2 } },  { "%d", { "text" } },
        { "%s", { 5 } },        { "%f", { "1.5" } }, { "%c", { "A" } },
    };
    for (const auto& [format, given] : cases) {
        std::string sql;
        SqlArguments bound;
        EXPECT_FALSE(SqlDatabase::extractSQL(format, given, sql, bound)) << format;
    }
    EXPECT_TRUE(log.contains("Error: the format has more conversions than the 1 argument(s) given (%d and %d)"));
    EXPECT_TRUE(log.contains("Error: the format has fewer conversions than the 2 argument(s) given (%d)"));
    EXPECT_TRUE(log.contains("Error: argument 1 (text) does not fit the conversion %d (%d)"));
}

TEST_F(HelpersTest, FormatQueriesAndUpdatesRunWithBoundValues) {
    const std::string hostile = "x'); drop table t; --";
    EXPECT_TRUE(m_db->executeUpdateWithFormat("insert into t values (%@)", hostile));
    EXPECT_TRUE(m_db->executeUpdateWithFormat("insert into t values (%d)", 5));
    EXPECT_TRUE(m_db->tableExists("t"));
    // Each bound value matches one row, the hostile text the first and 5 the second. The count of
    // 2 shows that the text was stored unchanged and not run as SQL.
    auto rs = m_db->executeQueryWithFormat("select count(*) from t where x = %@ or x = %ld", hostile, 5L);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 2);
    rs->close();
    // Arguments that do not fit stop the call before it changes the table. An update reports this
    // with false and a query with a null result set, and the final count is still 2.
    EXPECT_FALSE(m_db->executeUpdateWithFormat("insert into t values (%d)", "five"));
    EXPECT_EQ(m_db->executeQueryWithFormat("select %d", 1, 2), nullptr);
    EXPECT_EQ(count("t"), 2);
}

// Setting and changing a key both answer false, whether the key comes as text or as bytes, and the
// insert that follows uses the same connection.
TEST_F(HelpersTest, KeysAreNotSupported) {
    EXPECT_FALSE(m_db->setKey("secret"));
    EXPECT_FALSE(m_db->rekey("secret"));
    EXPECT_FALSE(m_db->setKeyWithData(fnd::Data { 1, 2 }));
    EXPECT_FALSE(m_db->rekeyWithData(fnd::Data {}));
    EXPECT_TRUE(m_db->executeUpdate("insert into t values (1)")) << "the file stays plain and usable";
}

} // namespace
