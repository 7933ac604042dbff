/*
 * Exercises the database's convenience calls on a real file: single-value queries, questions about
 * tables and columns, schema listings, the two numbers kept in the file header, and SQL
 * validation. Every test starts from one table with one row, made in SetUp on the connection that
 * SqlFileTest provides. Several tests end by checking that no result set stayed open or that the
 * row survived.
 */
#include "sqlkit/SqlDatabase.h"

#include "sqlkit/SqlResultSet.h"
#include "tests/sqlkit/SqlTestSupport.h"

namespace {

class AdditionsTest : public SqlFileTest {
protected:
    // The row has ID 7, so the tests use 7 for a hit and 8 for a miss. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_db->executeUpdate("create table KQ_FLOW_DATA(ID integer primary key, CODE text, PRICE real, "
                                        "B blob, WHEN_AT real)"));
        ASSERT_TRUE(m_db->executeUpdate("insert into KQ_FLOW_DATA values (7, 'c7', 1.5, x'0102', 1767225600)"));
    }
};

TEST_F(AdditionsTest, SingleValueQueries) {
    // A column name cannot be a bound parameter in SQL, so it is joined into the text, while the
    // ID is bound to the question mark.
    auto sql = [](const std::string& column) { return "select " + column + " from KQ_FLOW_DATA where ID = ?"; };
    EXPECT_EQ(m_db->stringForQuery(sql("CODE"), 7), "c7");
    // On a miss, text, data and dates answer nullopt, but numbers answer 0 and booleans false. A
    // caller of the numeric forms therefore cannot tell a missing row from a stored zero.
    EXPECT_EQ(m_db->stringForQuery(sql("CODE"), 8), std::nullopt);
    EXPECT_EQ(m_db->intForQuery(sql("ID"), 7), 7);
    EXPECT_EQ(m_db->intForQuery(sql("ID"), 8), 0);
    EXPECT_EQ(m_db->longForQuery(sql("ID"), 7), 7);
    EXPECT_EQ(m_db->longForQuery(sql("ID"), 8), 0);
    EXPECT_TRUE(m_db->boolForQuery(sql("ID"), 7));
    EXPECT_FALSE(m_db->boolForQuery(sql("ID"), 8));
    EXPECT_DOUBLE_EQ(m_db->doubleForQuery(sql("PRICE"), 7), 1.5);
    EXPECT_EQ(m_db->doubleForQuery(sql("PRICE"), 8), 0.0);
    EXPECT_EQ(m_db->dataForQuery(sql("B"), 7), (fnd::Data { 1, 2 }));
    EXPECT_EQ(m_db->dataForQuery(sql("B"), 8), std::nullopt);
    EXPECT_EQ(m_db->dateForQuery(sql("WHEN_AT"), 7), SqlDate { 1767225600 });
    EXPECT_EQ(m_db->dateForQuery(sql("WHEN_AT"), 8), std::nullopt);
    EXPECT_EQ(m_db->intForQuery("select nonsense"), 0) << "a failing query answers the empty value";
    EXPECT_FALSE(m_db->hasOpenResultSets()) << "every single-value query closed its set";
}

TEST_F(AdditionsTest, TableAndColumnQuestionsIgnoreCase) {
    EXPECT_TRUE(m_db->tableExists("KQ_FLOW_DATA"));
    EXPECT_TRUE(m_db->tableExists("kq_flow_data"));
    EXPECT_FALSE(m_db->tableExists("KQ_PRODUCT_DATA"));
    EXPECT_TRUE(m_db->columnExists_inTableWithName("code", "kq_flow_data"));
    // Takes the table first and the column second, the reverse of the call above. Both parameters
    // accept strings, so swapped arguments would still compile.
    EXPECT_TRUE(m_db->columnExists_columnName("KQ_FLOW_DATA", "Price"));
    EXPECT_FALSE(m_db->columnExists_inTableWithName("FROM1", "KQ_FLOW_DATA"));
    EXPECT_FALSE(m_db->columnExists_inTableWithName("CODE", "no_such_table"));
    EXPECT_FALSE(m_db->hasOpenResultSets());
}

TEST_F(AdditionsTest, OutsideTableNamesNeverBecomeSql) {
    // The quoted name matters as well: pasted into SQL it would be a valid identifier for the
    // existing table, but as a plain value it matches nothing.
    const char* hostile[] = { "KQ_FLOW_DATA'); drop table KQ_FLOW_DATA; --", "x' or '1'='1", "\"KQ_FLOW_DATA\"" };
    for (const char* name : hostile) {
        EXPECT_FALSE(m_db->tableExists(name)) << name;
        auto schema = m_db->getTableSchema(name);
        // An unknown table gives a result set without rows, not a null pointer, so callers have to
        // look at next().
        ASSERT_TRUE(schema) << name;
        EXPECT_FALSE(schema->next()) << name;
        EXPECT_FALSE(m_db->columnExists_inTableWithName("CODE", name)) << name;
    }
    EXPECT_TRUE(m_db->tableExists("KQ_FLOW_DATA"));
    EXPECT_EQ(count("KQ_FLOW_DATA"), 1);
}

TEST_F(AdditionsTest, Schemas) {
    ASSERT_TRUE(m_db->executeUpdate("create index flow_code on KQ_FLOW_DATA(CODE)"));
    // SQLite lists temporary tables in a separate schema table, so finding scratch in the result
    // shows that getSchema covers both.
    ASSERT_TRUE(m_db->executeUpdate("create temp table scratch(x)"));
    auto schema = m_db->getSchema();
    ASSERT_TRUE(schema);
    std::vector<std::string> entries;
    while (schema->next()) {
        entries.push_back(*schema->stringForColumn("type") + " " + *schema->stringForColumn("name"));
    }
    // The integer primary key adds no entry of its own, because SQLite uses the row id for it and
    // makes no automatic index.
    EXPECT_EQ(entries, (std::vector<std::string> { "table KQ_FLOW_DATA", "index flow_code", "table scratch" }));

    auto columns = m_db->getTableSchema("kq_flow_data");
    ASSERT_TRUE(columns);
    std::vector<std::string> names;
    while (columns->next()) {
        names.push_back(*columns->stringForColumn("name") + ":" + *columns->stringForColumn("type"));
    }
    // Types come back in capitals although SetUp declared them in small letters.
    EXPECT_EQ(names, (std::vector<std::string> { "ID:INTEGER", "CODE:TEXT", "PRICE:REAL", "B:BLOB", "WHEN_AT:REAL" }));
}

TEST_F(AdditionsTest, UserVersionAndApplicationIdRoundTrip) {
    EXPECT_EQ(m_db->userVersion(), 0u);
    EXPECT_EQ(m_db->applicationID(), 0u);
    // SQLite keeps both numbers as signed 32-bit values, so from 0x80000000 on they are negative
    // in the file; 0xffffffff is stored as -1. The values on either side of that border show that
    // the conversion works in both directions.
    for (std::uint32_t value : { 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu }) {
        m_db->setUserVersion(value);
        EXPECT_EQ(m_db->userVersion(), value);
        m_db->setApplicationID(value);
        EXPECT_EQ(m_db->applicationID(), value);
    }
    // A second connection has to read the number from the file, so this cannot pass on a value
    // remembered by the first one.
    auto reopened = openDatabase(m_path);
    EXPECT_EQ(reopened->userVersion(), 0xffffffffu) << "kept in the file";
}

TEST_F(AdditionsTest, ValidateSql) {
    std::optional<fnd::Error> error;
    EXPECT_TRUE(m_db->validateSQL("select CODE from KQ_FLOW_DATA", &error));
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(m_db->validateSQL("selct CODE from KQ_FLOW_DATA", &error));
    ASSERT_TRUE(error.has_value());
    // 1 is SQLite's general error code, SQLITE_ERROR.
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->localizedDescription, "near \"selct\": syntax error");
    // The syntax is right but the column does not exist, so validation also checks names against
    // the schema. A null error pointer is allowed when the caller needs no details.
    EXPECT_FALSE(m_db->validateSQL("select MISSING from KQ_FLOW_DATA", nullptr));
}

} // namespace
