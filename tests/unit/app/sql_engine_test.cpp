// The SQLite runners under `_db`, on in-memory databases: failure texts,
// the one-statement rule, row-change counts and the query bound.
#include "app/sql_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdlib.h>

#include <filesystem>
#include <limits>

namespace tessaran {
namespace {

SqlConn memory_db() {
  auto db = sql_open(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error();
  return *db;
}

void must(std::expected<SqlDone, std::string> r) { ASSERT_TRUE(r.has_value()) << r.error(); }

TEST(SqlEngine, StatementTextAfterTheFirst) {
  struct Case {
    const char* rest;
    bool statement;
  };
  const Case cases[] = {
      {"", false},
      {"  \n\t\r\f", false},
      {";;  ;", false},
      {"-- note", false},
      {"-- a\n-- b\n", false},
      {"/* c */", false},
      {"/* open", false},
      {" /* a */ -- b\n ; ", false},
      {"x", true},
      {"; SELECT 1", true},
      {"-- a\nDROP TABLE t", true},
      {"/* a */ /", true},
      {"-", true},
      {"/* a */x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_has_statement_text(c.rest), c.statement) << '"' << c.rest << '"';
}

TEST(SqlEngine, ErrorTexts) {
  struct Case {
    int code;
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.k", "constraint: UNIQUE constraint failed: t.k"},
      {SQLITE_CONSTRAINT, "stop", "constraint: stop"},
      {SQLITE_ERROR, "Runtime error: bad value", "constraint: bad value"},
      {SQLITE_ERROR, "Runtime error:bad", "Runtime error:bad"},
      {SQLITE_ERROR, "no such table: x", "no such table: x"},
      {SQLITE_BUSY, "database is locked", "database is locked"},
      {SQLITE_BUSY, "Runtime error: locked", "Runtime error: locked"},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_error_text(c.code, c.message), c.text) << c.message;
}

TEST(SqlEngine, ValuesComeBackAsStored) {
  SqlConn db = memory_db();
  must(sql_execute(*db, "CREATE TABLE v (x)", {}));
  const std::vector<SqlValue> values = {
      SqlValue{},
      SqlValue(std::numeric_limits<std::int64_t>::min()),
      SqlValue(std::numeric_limits<std::int64_t>::max()),
      SqlValue(0.1),
      SqlValue(std::string("a\0b", 3)),
      SqlValue(SqlBlob{}),
      SqlValue(SqlBlob{0, 255, 7}),
  };
  for (const SqlValue& v : values) must(sql_execute(*db, "INSERT INTO v VALUES (?)", {v}));
  auto r = sql_query(*db, "SELECT x FROM v ORDER BY rowid", {});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(r->rows[i].at(0), values[i]) << i;
}

TEST(SqlEngine, ChangesCountTheStatementItself) {
  SqlConn db = memory_db();
  must(sql_batch(*db,
                 "CREATE TABLE t (x); CREATE TABLE log (y);"
                 "CREATE TRIGGER tl AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.x); INSERT INTO log "
                 "VALUES (new.x); END;"));
  struct Case {
    const char* sql;
    std::int64_t changes;
    std::int64_t rowid;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1)", 1, 1},  // the trigger's two rows are not the statement's
      {"INSERT INTO t SELECT 2 UNION ALL SELECT 3", 2, 3},
      {"CREATE TABLE u (z)", 0, 3},
      {"UPDATE t SET x = x WHERE x > 100", 0, 3},
      {"UPDATE t SET x = x + 10", 3, 3},
      {"SELECT 1 WHERE 0", 0, 3},
      {"DELETE FROM log", 6, 3},
  };
  for (const Case& c : cases) {
    auto r = sql_execute(*db, c.sql, {});
    ASSERT_TRUE(r.has_value()) << c.sql << ": " << r.error();
    EXPECT_EQ(r->changes, c.changes) << c.sql;
    EXPECT_EQ(r->last_rowid, c.rowid) << c.sql;
  }
}

TEST(SqlEngine, QueryStopsAtItsBound) {
  SqlConn db = memory_db();
  const char* sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT printf('%100s', i) FROM n";
  // 24 per row, 16 per value plus its 100 bytes: 140 each.
  auto under = sql_query(*db, sql, {}, 1400);
  ASSERT_TRUE(under.has_value()) << under.error();
  EXPECT_EQ(under->rows.size(), 10u);
  auto over = sql_query(*db, sql, {}, 1399);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "after 9 rows: the result is over the 1399-byte limit of a query: fetch it in parts (LIMIT and OFFSET)");
}

TEST(SqlEngine, TextThatIsNotUtf8IsRefusedByColumn) {
  SqlConn db = memory_db();
  auto r = sql_query(*db, "SELECT 1, CAST(x'ff41' AS TEXT)", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "column 1: the TEXT value is not valid UTF-8");
}

TEST(SqlEngine, StatementsThatWriteAndGiveRowsAreLeftToQuery) {
  SqlConn db = memory_db();
  must(sql_execute(*db, "CREATE TABLE t (x)", {}));
  const char* kRefused = "a statement that changes data and gives rows is run with query (nothing was changed)";
  for (const char* sql : {"INSERT INTO t VALUES (1), (2) RETURNING x", "DELETE FROM t RETURNING *"}) {
    auto e = sql_execute(*db, sql, {});
    ASSERT_FALSE(e.has_value()) << sql;
    EXPECT_EQ(e.error(), kRefused);
    auto b = sql_batch(*db, std::string("INSERT INTO t VALUES (9); ") + sql);
    ASSERT_FALSE(b.has_value()) << sql;
    EXPECT_EQ(b.error(), kRefused);
  }
  // Only the batches' first statements ran.
  auto n = sql_query(*db, "SELECT count(*), sum(x) FROM t", {});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->rows.at(0), (std::vector<SqlValue>{SqlValue(std::int64_t{2}), SqlValue(std::int64_t{18})}));
  auto q = sql_query(*db, "INSERT INTO t VALUES (5) RETURNING x * 2", {});
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->rows, (std::vector<std::vector<SqlValue>>{{SqlValue(std::int64_t{10})}}));
}

TEST(SqlEngine, BatchKeepsWhatRanBeforeAFailure) {
  SqlConn db = memory_db();
  auto r = sql_batch(*db, "CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1);");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "constraint: UNIQUE constraint failed: t.x");
  auto q = sql_query(*db, "SELECT count(*) FROM t", {});
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->rows.at(0).at(0), SqlValue(std::int64_t{1}));
  auto row = sql_batch(*db, "SELECT 1;");
  ASSERT_FALSE(row.has_value());
  EXPECT_TRUE(row.error().starts_with("unexpected row during execution: execute runs statements that give no rows; run a SELECT with query")) << row.error();
}

TEST(SqlEngine, CachedStatementsRunAgainAndHoldNoLock) {
  char dir_template[] = "/tmp/tessaran-sql-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string path = std::string(dir_template) + "/c.db";
  auto a = sql_open(path);
  auto b = sql_open(path);
  ASSERT_TRUE(a && b);
  must(sql_execute(**a, "CREATE TABLE t (k INTEGER PRIMARY KEY, v)", {}));
  const std::string insert = "INSERT INTO t VALUES (?, ?)";
  const std::string select = "SELECT v FROM t WHERE k = ?";
  // More distinct texts than the cache keeps, each run twice.
  for (std::int64_t k = 1; k <= static_cast<std::int64_t>(kStatementCache) + 10; ++k) {
    must(sql_execute(**a, insert, {SqlValue(k), SqlValue("v" + std::to_string(k))}));
    std::string own = "SELECT v FROM t WHERE k = " + std::to_string(k);
    for (int twice = 0; twice < 2; ++twice) {
      auto r = sql_query(**a, own, {});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->rows.at(0).at(0), SqlValue("v" + std::to_string(k)));
    }
    auto r = sql_query(**a, select, {SqlValue(k)});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->rows.at(0).at(0), SqlValue("v" + std::to_string(k)));
    // A query left at its last row would keep a read lock: the other
    // connection could not take the write lock (busy time-out aside).
    must(sql_execute(**b, "BEGIN IMMEDIATE", {}));
    must(sql_execute(**b, "COMMIT", {}));
  }
  // A failed run leaves the cached statement usable.
  auto dup = sql_execute(**a, insert, {SqlValue(std::int64_t{1}), SqlValue("again")});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "constraint: UNIQUE constraint failed: t.k");
  must(sql_execute(**a, insert, {SqlValue(std::int64_t{1000}), SqlValue("x")}));
  // A schema change after caching: the statement is prepared again.
  must(sql_execute(**b, "ALTER TABLE t ADD COLUMN w DEFAULT 7", {}));
  auto r = sql_query(**a, "SELECT * FROM t WHERE k = ?", {SqlValue(std::int64_t{1000})});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"k", "v", "w"}));
  a->reset();
  b->reset();
  std::filesystem::remove_all(dir_template);
}

// A cached statement never answers from the plan of a schema that is gone,
// whichever connection changed the schema: the columns and values of the
// table as it is now, the engine's failure while the table is missing.
TEST(SqlEngine, CachedStatementFollowsSchemaChanges) {
  char dir_template[] = "/tmp/tessaran-sql-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/s.db";
  for (bool other : {false, true}) {
    auto a = sql_open(path);
    auto b = sql_open(path);
    ASSERT_TRUE(a && b);
    SqlDb& changer = other ? **b : **a;
    must(sql_execute(**a, "DROP TABLE IF EXISTS t", {}));
    must(sql_execute(**a, "CREATE TABLE t (k INTEGER PRIMARY KEY, v)", {}));
    must(sql_execute(**a, "INSERT INTO t VALUES (1, 'one')", {}));
    const std::string select = "SELECT * FROM t WHERE k = ?";
    const std::vector<SqlValue> key{SqlValue(std::int64_t{1})};
    struct Step {
      std::string change;
      std::vector<std::string> columns;  // empty: the query fails
      std::vector<SqlValue> row;
    };
    const std::vector<Step> steps = {
        {"", {"k", "v"}, {SqlValue(std::int64_t{1}), SqlValue("one")}},
        {"ALTER TABLE t ADD COLUMN w DEFAULT 7", {"k", "v", "w"},
         {SqlValue(std::int64_t{1}), SqlValue("one"), SqlValue(std::int64_t{7})}},
        {"DROP TABLE t", {}, {}},
        {"CREATE TABLE t (k INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'uno')", {"k", "name"},
         {SqlValue(std::int64_t{1}), SqlValue("uno")}},
    };
    for (const auto& step : steps) {
      if (!step.change.empty()) must(sql_batch(changer, step.change));
      for (int twice = 0; twice < 2; ++twice) {
        auto r = sql_query(**a, select, key);
        if (step.columns.empty()) {
          ASSERT_FALSE(r.has_value()) << step.change;
          EXPECT_EQ(r.error(), "no such table: t");
          continue;
        }
        ASSERT_TRUE(r.has_value()) << step.change << ": " << r.error();
        EXPECT_EQ(r->columns, step.columns) << step.change << (other ? " (other connection)" : "");
        ASSERT_EQ(r->rows.size(), 1u);
        EXPECT_EQ(r->rows[0], step.row) << step.change;
      }
    }
  }
  std::filesystem::remove_all(dir_template);
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

// Only plain queries may share a read transaction: statements the engine
// calls read-only but that steer transactions or act differently inside
// one, writes, EXPLAIN and texts that do not prepare are left to run alone.
TEST(SqlEngine, OnlyPlainQueriesShareAReadTransaction) {
  auto c = sql_open(":memory:");
  ASSERT_TRUE(c);
  must(sql_execute(**c, "CREATE TABLE t (v)", {}));
  const std::pair<const char*, bool> cases[] = {
      {"SELECT v FROM t", true},
      {"  -- why\n/* how */ select v from t", true},
      {"WITH w AS (SELECT v FROM t) SELECT * FROM w", true},
      {"VALUES (1)", true},
      {"WITH w AS (SELECT 1) INSERT INTO t SELECT * FROM w", false},
      {"INSERT INTO t VALUES (1) RETURNING v", false},
      {"BEGIN", false},
      {"SAVEPOINT s", false},
      {"PRAGMA user_version", false},
      {"EXPLAIN SELECT v FROM t", false},
      {"SELECT v FROM t; SELECT 1", false},
      {"SELECT nope FROM nowhere", false},
      {"SELECT", false},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(sql_reads_only(**c, sql), want) << sql;
}

}  // namespace
}  // namespace tessaran
