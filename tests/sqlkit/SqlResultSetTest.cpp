/*
 * Checks how a result set over a real SQLite file reads its rows: typed getters, name lookup, row
 * dictionaries, closing, statement caching and dates. The ResultSetTest fixture stores one row and
 * leaves the set standing on it, while the remaining tests build their own tables or constant
 * selects. A set has to be stepped with next() before its getters see a row, and a step that finds
 * no further row closes it. The captured log and hasOpenResultSets() show effects that the return
 * values alone do not.
 */
#include "sqlkit/SqlResultSet.h"

#include "tests/sqlkit/SqlTestSupport.h"

#include <cstring>

namespace {

// One row holding every storage type, read through every getter by index and by name.
class ResultSetTest : public SqlFileTest {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can use m_rs
    // without checking it again.
    void SetUp() override {
        // "Code" is declared in mixed case so that lookups can be tried in other spellings, and
        // "absent" has no declared type.
        ASSERT_TRUE(m_db->executeUpdate("create table r(Code integer, price real, name text, absent, bytes blob)"));
        ASSERT_TRUE(m_db->executeUpdate("insert into r values (?, ?, ?, ?, ?)", 42, 2.5, "岚币", nullptr,
                                        fnd::Data { 9, 0, 8 }));
        m_rs = m_db->executeQuery("select * from r");
        ASSERT_TRUE(m_rs);
        ASSERT_TRUE(m_rs->next());
    }
    // Declared in the derived fixture, so this reference is released before the base fixture's
    // database.
    std::shared_ptr<SqlResultSet> m_rs;
};

TEST_F(ResultSetTest, TypedGettersByIndexAndByName) {
    auto& rs = *m_rs;
    EXPECT_EQ(rs.columnCount(), 5);
    EXPECT_EQ(rs.columnNameForIndex(0), "Code");
    // Lookup by name ignores case, while columnNameForIndex keeps the spelling of the table.
    EXPECT_EQ(rs.columnIndexForName("code"), 0);
    EXPECT_EQ(rs.columnIndexForName("CODE"), 0);

    EXPECT_EQ(rs.intForColumnIndex(0), 42);
    EXPECT_EQ(rs.intForColumn("CODE"), 42);
    EXPECT_EQ(rs.longForColumn("code"), 42);
    EXPECT_EQ(rs.longLongIntForColumn("code"), 42);
    EXPECT_EQ(rs.unsignedLongLongIntForColumn("code"), 42u);
    EXPECT_TRUE(rs.boolForColumn("code"));
    EXPECT_EQ(rs.stringForColumn("code"), "42") << "an integer reads as its decimal text";
    EXPECT_EQ(rs.objectForColumnName("code"), SqlValue(42));

    EXPECT_DOUBLE_EQ(rs.doubleForColumn("price"), 2.5);
    EXPECT_EQ(rs.objectForColumnName("price"), SqlValue(2.5));
    // No date format is set on this database, so the stored number itself becomes the date value.
    EXPECT_EQ(rs.dateForColumn("price"), SqlDate { 2.5 });

    EXPECT_EQ(rs.stringForColumn("name"), "岚币");
    EXPECT_STREQ(rs.UTF8StringForColumnName("name"), "岚币");
    EXPECT_EQ(rs["name"], SqlValue("岚币"));
    EXPECT_EQ(rs[2], SqlValue("岚币"));

    EXPECT_TRUE(rs.columnIsNull("absent"));
    EXPECT_FALSE(rs.columnIsNull("name"));
    EXPECT_EQ(rs.stringForColumn("absent"), std::nullopt);
    EXPECT_EQ(rs.objectForColumnName("absent"), SqlValue());
    EXPECT_EQ(rs.dataForColumn("absent"), std::nullopt);
    EXPECT_EQ(rs.dateForColumn("absent"), std::nullopt);
    EXPECT_EQ(rs.UTF8StringForColumnName("absent"), nullptr);
    // Numeric getters answer 0 for NULL, so only columnIsNull or the optional getters can tell it
    // from a stored 0.
    EXPECT_EQ(rs.intForColumn("absent"), 0);

    EXPECT_EQ(rs.dataForColumn("bytes"), (fnd::Data { 9, 0, 8 }));
    auto inPlace = rs.dataNoCopyForColumn("bytes");
    // Must stop the test on failure, because the next lines dereference the result.
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->size(), 3u);
    EXPECT_EQ((*inPlace)[2], 8);
    EXPECT_EQ(rs.objectForColumnName("bytes"), SqlValue(fnd::Data { 9, 0, 8 }));
}

TEST_F(ResultSetTest, WrongNamesAndTypesReadAsEmptyValues) {
    auto& rs = *m_rs;
    // The name is lowered before the search, which is why the warning quotes 'nope' although
    // 'Nope' was asked for.
    EXPECT_EQ(rs.columnIndexForName("Nope"), -1);
    EXPECT_TRUE(m_log.contains("Warning: I could not find the column named 'nope'."));
    EXPECT_EQ(rs.intForColumn("nope"), 0);
    EXPECT_EQ(rs.stringForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs.dataForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs.objectForColumnName("nope"), SqlValue());
    // An unknown column counts as null, so a true answer does not prove that the column exists.
    EXPECT_TRUE(rs.columnIsNull("nope"));
    EXPECT_EQ(rs.intForColumnIndex(99), 0) << "an index past the last column";
    EXPECT_EQ(rs.stringForColumnIndex(-1), std::nullopt);

    // Another type than stored: SQLite's conversions.
    EXPECT_EQ(rs.intForColumn("name"), 0);
    // The fraction is cut off, 2.5 giving 2, and the text in "name" gives 0 above because it does
    // not start with a number.
    EXPECT_EQ(rs.intForColumn("price"), 2);
    EXPECT_EQ(rs.stringForColumn("price"), "2.5");
}

TEST_F(ResultSetTest, RowDictionariesAndKeyValueFilling) {
    auto row = m_rs->resultDictionary();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->at("Code"), SqlValue(42));
    EXPECT_EQ(row->at("absent"), SqlValue());
    // resultDict lowers its keys, unlike resultDictionary, so "Code" is found only under "code".
    auto lower = m_rs->resultDict();
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->at("code"), SqlValue(42));
    EXPECT_EQ(lower->count("Code"), 0u);

    std::map<std::string, std::string> filled;
    // The callback receives the column's own spelling and its value as text, so the integer 42
    // arrives as "42".
    m_rs->kvcMagic([&](const std::string& key, const std::string& value) { filled[key] = value; });
    EXPECT_EQ(filled.at("Code"), "42");
    EXPECT_EQ(filled.at("name"), "岚币");
    EXPECT_EQ(filled.count("absent"), 0u) << "NULL columns are left alone";

    // The table has one row, so this step runs off the end and closes the set before the
    // dictionary is asked for again.
    EXPECT_FALSE(m_rs->next());
    EXPECT_EQ(m_rs->resultDictionary(), std::nullopt) << "a closed set has no row";
    EXPECT_TRUE(m_log.contains("Warning: There seem to be no columns in this set."));
}

TEST_F(ResultSetTest, ReadingToTheEndClosesTheSet) {
    EXPECT_TRUE(m_db->hasOpenResultSets());
    EXPECT_FALSE(m_rs->next());
    EXPECT_FALSE(m_db->hasOpenResultSets());
    EXPECT_EQ(m_rs->statement(), nullptr);
    EXPECT_EQ(m_rs->parentDB(), nullptr);
    EXPECT_EQ(m_rs->intForColumnIndex(0), 0) << "getters of a closed set answer empty values";
    EXPECT_FALSE(m_rs->next());
    // Closing a set that is already closed, even repeatedly, has to be harmless.
    m_rs->close();
    m_rs->close();

    // No row has Code -1, so the very first step ends this set and must close it just as reading
    // past a last row does.
    auto empty = m_db->executeQuery("select * from r where Code = ?", -1);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->next());
    EXPECT_FALSE(m_db->hasOpenResultSets());
}

// The getters read a current row without asking the wrapper's full checks; a statement
// finalized under the row (the cache cleared while the set is open) must still read as
// empty values and end the rows, not reach the freed statement.
TEST_F(SqlFileTest, RowWhoseStatementWasFinalizedReadsAsEmptyValues) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(n integer, s text)"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (7, 'seven'), (8, 'eight')"));
    // Caching has to be on before the query, so that the set's statement is in the cache that is
    // cleared below.
    m_db->setShouldCacheStatements(true);
    auto rs = m_db->executeQuery("select n, s from t order by n");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 7);
    EXPECT_EQ(rs->stringForColumnIndex(1), "seven");
    m_db->clearCachedStatements();
    // The set still holds its statement object, but the SQLite handle inside is gone. The checks
    // below mean nothing unless this holds, hence the ASSERT.
    ASSERT_EQ(rs->statement()->statement(), nullptr);
    EXPECT_EQ(rs->intForColumnIndex(0), 0);
    EXPECT_EQ(rs->longForColumnIndex(0), 0);
    EXPECT_EQ(rs->longLongIntForColumnIndex(0), 0);
    EXPECT_EQ(rs->doubleForColumnIndex(0), 0.0);
    EXPECT_EQ(rs->stringForColumnIndex(1), std::nullopt);
    // The row with 8 was never read, yet the rows end here because there is no statement left to
    // step.
    EXPECT_FALSE(rs->next());
}

// A cached "select *" is prepared again by SQLite after the table gains a column: the
// next set must see the new column, not the count the earlier set read.
TEST_F(SqlFileTest, CachedStatementSeesColumnsAddedSinceItsLastSet) {
    m_db->setShouldCacheStatements(true);
    ASSERT_TRUE(m_db->executeUpdate("create table t(a)"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
    auto first = m_db->executeQuery("select * from t");
    ASSERT_TRUE(first && first->next());
    EXPECT_EQ(first->intForColumnIndex(1), 0) << "no second column yet";
    first->close();

    // The default gives the existing row a 7 in the new column. An index beyond a stale column
    // count would read as 0, so the two outcomes cannot be confused.
    ASSERT_TRUE(m_db->executeUpdate("alter table t add column b default 7"));
    auto second = m_db->executeQuery("select * from t");
    ASSERT_TRUE(second && second->next());
    EXPECT_EQ(second->columnCount(), 2);
    EXPECT_EQ(second->intForColumnIndex(1), 7);
}

// "a" and "A" share one lowered key, and the later column overwrites the earlier: the map ends as
// a to 1 and b to 2, so its size is 2 and "a" reads the value 2.
TEST_F(SqlFileTest, LaterColumnWinsAmongNamesThatDifferInCase) {
    auto rs = m_db->executeQuery("select 1 as a, 2 as A, 3 as b");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumn("a"), 2);
    EXPECT_EQ(rs->columnNameToIndexMap().size(), 2u);
    // True although the select has a single row: it tells that the set stands on a row, not that
    // another one follows.
    EXPECT_TRUE(rs->hasAnotherRow());
    EXPECT_FALSE(rs->next());
    EXPECT_FALSE(rs->hasAnotherRow());
}

TEST_F(SqlFileTest, StepErrorsCloseTheSet) {
    m_db->makeFunctionNamed(
        "fail", 0, [](SqlFunctionContext& context, const std::vector<SqlValue>&) { context.setError("boom"); });
    auto rs = m_db->executeQuery("select fail()");
    // Preparing the select does not run the function, so the query itself succeeds and the error
    // appears only at the first step.
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(m_log.contains("Error calling sqlite3_step (1: boom) rs"));
    EXPECT_FALSE(m_db->hasOpenResultSets());
}

TEST_F(SqlFileTest, DatesReadThroughTheDateFormat) {
    m_db->setDateFormat(SqlDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss"));
    auto rs = m_db->executeQuery("select '2026-01-01 08:30:05', 'not a date'");
    ASSERT_TRUE(rs && rs->next());
    // The text is read as UTC: midnight of that day is 1767225600, and 08:30:05 adds 30605
    // seconds.
    EXPECT_EQ(rs->dateForColumnIndex(0), SqlDate { 1767225600.0 + 8 * 3600 + 30 * 60 + 5 });
    // Text that does not fit the format gives no date rather than a zero one.
    EXPECT_EQ(rs->dateForColumnIndex(1), std::nullopt);
}

} // namespace
