// SQLite 3 behind the `_db` module: one connection per handle, statements
// always prepared with their values bound by position (never pasted into
// the SQL text), and every failure given as the text the script sees after
// "_db: ". No script value is made here; everything runs on the calling
// thread, the busy wait included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tessaran {

// NULL, INTEGER, REAL, TEXT (UTF-8), BLOB.
using SqlBlob = std::vector<std::uint8_t>;
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

// One connection and its prepared statements, kept by SQL text so a
// statement run again is not parsed again (at most kStatementCache of them;
// a full cache starts over). A cached statement is always reset after use,
// so it holds no lock between runs. It stays in the cache while it runs,
// marked lent; a text whose statement is lent gets one of its own.
inline constexpr std::size_t kStatementCache = 64;

struct SqlTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CachedStatement {
  sqlite3_stmt* st = nullptr;
  bool lent = false;
};

struct SqlDb {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, CachedStatement, SqlTextHash, std::equal_to<>> statements;
  explicit SqlDb(sqlite3* d) : db(d) {}
  SqlDb(const SqlDb&) = delete;
  SqlDb& operator=(const SqlDb&) = delete;
  ~SqlDb();
};

// Shared by the handle table and every task running on it; the last
// reference closes the connection.
using SqlConn = std::shared_ptr<SqlDb>;

// What one query collects before it fails, so one SELECT cannot take the
// worker's memory: values are counted at their text/blob length plus a
// fixed cost per value and per row.
inline constexpr std::size_t kQueryResultCap = std::size_t{64} << 20;

inline constexpr int kBusyTimeoutMs = 5000;

struct SqlDone {
  std::int64_t changes;
  std::int64_t last_rowid;
};

struct SqlRows {
  std::vector<std::string> columns;
  std::vector<std::vector<SqlValue>> rows;
};

// Opens (creating when missing) the database file at `path` with a 5 s busy
// time-out. The path is a file name, never a URI. Errors: "open(<path>): ..."
// or "connect(<path>): ...".
[[nodiscard]] std::expected<SqlConn, std::string> sql_open(const std::string& path);

// One statement, run to its end; a row is a failure. Text after the first
// statement other than blanks and comments is refused.
[[nodiscard]] std::expected<SqlDone, std::string> sql_execute(SqlDb& db, std::string_view sql,
                                                              const std::vector<SqlValue>& params);
// One statement's column names and every row, within `cap` bytes.
[[nodiscard]] std::expected<SqlRows, std::string> sql_query(SqlDb& db, std::string_view sql,
                                                            const std::vector<SqlValue>& params,
                                                            std::size_t cap = kQueryResultCap);
// Every statement of the text in order, each to its end, stopping at the
// first failure; changes is 0.
[[nodiscard]] std::expected<SqlDone, std::string> sql_batch(SqlDb& db, std::string_view sql);

// Whether `sql` is one statement that only reads and gives rows (SELECT,
// WITH or VALUES, no EXPLAIN): queries of that kind run back to back may
// share one read transaction (SqlReadSpan). False for anything it cannot
// prepare; the query then fails on its own as it would have.
[[nodiscard]] bool sql_reads_only(SqlDb& db, std::string_view sql);

// A read transaction around read-only queries run one after another on the
// calling thread, nothing else in between: each query would otherwise take
// and drop the file's shared lock and check the journal, the WAL and the
// change counter (five system calls) for itself. Begun only on a connection
// in autocommit; ended when the span goes (an engine that rolled it back
// itself on a failure is left as it is).
class SqlReadSpan {
 public:
  explicit SqlReadSpan(SqlDb& db);
  ~SqlReadSpan();
  SqlReadSpan(const SqlReadSpan&) = delete;
  SqlReadSpan& operator=(const SqlReadSpan&) = delete;

 private:
  SqlDb& db_;
  bool begun_ = false;
};

// The text of an engine failure: constraint failures (and the generic
// error's "Runtime error: " form) as "constraint: <message>".
[[nodiscard]] std::string sql_error_text(int code, std::string_view message);

// Whether the text holds anything but blanks and SQL comments.
[[nodiscard]] bool sql_has_statement_text(std::string_view rest);

}  // namespace tessaran
