// The statement runners of `_db` on the SQLite C API. Statements are
// prepared with sqlite3_prepare_v2, so a step's failure carries its own
// result code and the connection's message describes it.
#include "app/sql_engine.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <utility>
#include <type_traits>

#include "vm/text.h"

namespace tessaran {

namespace {

struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The engine's words first, then what to write instead: execute is the
// common slip for a SELECT.
constexpr const char* kUnexpectedRow =
    "unexpected row during execution: execute runs statements that give no rows; "
    "run a SELECT with query (names, rows = await _db.query(h, sql, params))";

std::string engine_failure(sqlite3* db, int rc) { return sql_error_text(rc, sqlite3_errmsg(db)); }

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// A statement lent for one run, from the connection's cache or of its
// own: reset and its bindings cleared (they point into the task's
// parameters) when given back.
class Lent {
 public:
  Lent(sqlite3_stmt* st, CachedStatement* entry) : st_(st), entry_(entry) {}
  Lent(Lent&& o) noexcept : st_(std::exchange(o.st_, nullptr)), entry_(o.entry_) {}
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  ~Lent() {
    if (!st_) return;
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (entry_) entry_->lent = false;
    else sqlite3_finalize(st_);
  }
  sqlite3_stmt* get() const { return st_; }
  [[nodiscard]] bool cached() const { return entry_ != nullptr; }
  // Takes a cached statement out of the cache and finalizes it.
  void evict(SqlDb& owner, std::string_view sql) {
    if (!entry_) return;
    sqlite3_finalize(std::exchange(st_, nullptr));
    owner.statements.erase(owner.statements.find(sql));
  }

 private:
  sqlite3_stmt* st_;
  CachedStatement* entry_;  // null: not cached, finalized when given back
};

// The one statement of `sql`, from the cache or newly prepared; `what`
// names the caller in the refusals of an empty text or of a second
// statement.
std::expected<Lent, std::string> prepare_one(SqlDb& c, std::string_view sql, std::string_view what) {
  auto it = c.statements.find(sql);
  if (it != c.statements.end() && !it->second.lent) {
    it->second.lent = true;
    return Lent(it->second.st, &it->second);
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(c.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  Stmt st(raw);
  if (rc != SQLITE_OK) return fail(engine_failure(c.db, rc));
  if (!st) return fail("the text holds no SQL statement");
  std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (sql_has_statement_text(sql.substr(used)))
    return fail(std::string(what) + " runs one statement: text follows the first one (batch runs several)");
  if (it != c.statements.end()) return Lent(st.release(), nullptr);
  if (c.statements.size() >= kStatementCache) {
    // Starting over keeps only the statements still running.
    for (auto e = c.statements.begin(); e != c.statements.end();) {
      if (e->second.lent) {
        ++e;
        continue;
      }
      sqlite3_finalize(e->second.st);
      e = c.statements.erase(e);
    }
    if (c.statements.size() >= kStatementCache) return Lent(st.release(), nullptr);
  }
  auto [entry, _] = c.statements.emplace(std::string(sql), CachedStatement{st.release(), true});
  return Lent(entry->second.st, &entry->second);
}

std::expected<void, std::string> bind_all(sqlite3* db, sqlite3_stmt* st, const std::vector<SqlValue>& params) {
  // A parameter left out would silently be bound as NULL.
  std::size_t want = static_cast<std::size_t>(sqlite3_bind_parameter_count(st));
  if (want != params.size())
    return fail("the statement takes " + plural(want, "parameter") + ", " + std::to_string(params.size()) +
                (params.size() == 1 ? " was" : " were") + " given");
  for (std::size_t i = 0; i < params.size(); ++i) {
    int n = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            return sqlite3_bind_null(st, n);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            return sqlite3_bind_int64(st, n, v);
          else if constexpr (std::is_same_v<T, double>)
            return sqlite3_bind_double(st, n, v);
          else if constexpr (std::is_same_v<T, std::string>)
            return sqlite3_bind_text64(st, n, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
          // An empty blob has no data pointer, which SQLite would bind as NULL.
          else if (v.empty())
            return sqlite3_bind_zeroblob(st, n, 0);
          else
            return sqlite3_bind_blob64(st, n, v.data(), v.size(), SQLITE_STATIC);
        },
        params[i]);
    if (rc != SQLITE_OK) return fail(engine_failure(db, rc));
  }
  return {};
}

// Steps a statement to its end; a row is a failure. A statement that
// both writes and gives rows (RETURNING, some PRAGMAs) is refused before
// it runs: its first step would already have changed the data that the
// failure then says was not changed.
std::expected<void, std::string> run_to_end(sqlite3* db, sqlite3_stmt* st) {
  if (sqlite3_column_count(st) > 0 && !sqlite3_stmt_readonly(st))
    return fail("a statement that changes data and gives rows is run with query (nothing was changed)");
  while (true) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_ROW) return fail(kUnexpectedRow);
    return fail(engine_failure(db, rc));
  }
}

std::expected<SqlValue, std::string> column_value(sqlite3* db, sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      if (!p) return fail(sqlite3_errmsg(db));
      std::string s(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      // SQLite stores whatever bytes it was given as TEXT; a str holds UTF-8 only.
      if (!is_valid_utf8(s)) return fail("the TEXT value is not valid UTF-8");
      return SqlValue(std::move(s));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      if (!p && n > 0) return fail(sqlite3_errmsg(db));
      return SqlValue(SqlBlob(p, p + n));
    }
    default:
      return SqlValue(std::monostate{});
  }
}

std::size_t value_cost(const SqlValue& v) {
  constexpr std::size_t kPerValue = 16;
  if (const auto* s = std::get_if<std::string>(&v)) return kPerValue + s->size();
  if (const auto* b = std::get_if<SqlBlob>(&v)) return kPerValue + b->size();
  return kPerValue;
}

}  // namespace

SqlDb::~SqlDb() {
  for (auto& [k, s] : statements) sqlite3_finalize(s.st);
  sqlite3_close_v2(db);
}

std::string sql_error_text(int code, std::string_view message) {
  constexpr std::string_view kRuntime = "Runtime error: ";
  int primary = code & 0xff;
  if (primary == SQLITE_CONSTRAINT) return "constraint: " + std::string(message);
  if (primary == SQLITE_ERROR && message.starts_with(kRuntime))
    return "constraint: " + std::string(message.substr(kRuntime.size()));
  return std::string(message);
}

bool sql_has_statement_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      std::size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
    } else if (s.substr(i, 2) == "/*") {
      // An unclosed comment runs to the end of the text, as SQLite reads it.
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

namespace {

// SQLite's allocation statistics take a process-wide mutex around every
// malloc and free a statement makes (two or three a query); nothing here
// reads them or sets a soft heap limit. Only possible before SQLite starts:
// once anything else started it, the call is refused and changes nothing.
void without_memory_statistics() {
  static const bool once = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)once;
}

}  // namespace

std::expected<SqlConn, std::string> sql_open(const std::string& path) {
  without_memory_statistics();
  // A name starting "file:" is read as a URI (with vfs=, mode=, immutable=
  // options) in this SQLite build; "./" keeps it the relative file name it
  // reads as.
  std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  // A connection is only ever used by the thread that opened it: SQLite's
  // own per-call mutex buys nothing.
  int rc =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto db = std::make_shared<SqlDb>(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail("open(" + path + "): " + msg);
  }
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail("connect(" + path + "): " + sqlite3_errmsg(raw));
  return db;
}

std::expected<SqlDone, std::string> sql_execute(SqlDb& c, std::string_view sql, const std::vector<SqlValue>& params) {
  sqlite3* db = c.db;
  auto st = prepare_one(c, sql, "execute");
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind_all(db, st->get(), params); !b) return fail(std::move(b.error()));
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE,
  // so a statement that changed nothing (CREATE, a SELECT) would report the
  // count of an earlier one.
  sqlite3_int64 before = sqlite3_total_changes64(db);
  if (auto r = run_to_end(db, st->get()); !r) return fail(std::move(r.error()));
  std::int64_t changes = sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
  return SqlDone{changes, sqlite3_last_insert_rowid(db)};
}

namespace {

std::expected<SqlRows, std::string> query_once(SqlDb& c, std::string_view sql, const std::vector<SqlValue>& params,
                                               std::size_t cap, bool may_retry) {
  sqlite3* db = c.db;
  auto st = prepare_one(c, sql, "query");
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind_all(db, st->get(), params); !b) return fail(std::move(b.error()));
  SqlRows out;
  int ncol = 0;
  std::size_t used = 0;
  for (bool first = true;; first = false) {
    int rc = sqlite3_step(st->get());
    // The names only after the first step: a schema changed by another
    // connection is seen there, and the statement prepared again.
    if (first && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
      ncol = sqlite3_column_count(st->get());
      out.columns.reserve(static_cast<std::size_t>(ncol));
      for (int i = 0; i < ncol; ++i) {
        const char* name = sqlite3_column_name(st->get(), i);
        out.columns.emplace_back(name ? name : "");
      }
    }
    if (rc == SQLITE_DONE) break;
    // A cached statement whose schema changed is prepared again by the
    // engine at its first step; when that fails (the table is gone) the
    // statement is prepared afresh, so the failure reads as it does for a
    // text run the first time.
    if (first && rc == SQLITE_ERROR && may_retry && st->cached()) {
      st->evict(c, sql);
      return query_once(c, sql, params, cap, false);
    }
    if (rc != SQLITE_ROW) return fail("after " + std::to_string(out.rows.size()) + " rows: " + sqlite3_errmsg(db));
    std::vector<SqlValue> row;
    row.reserve(static_cast<std::size_t>(ncol));
    used += 24;
    for (int i = 0; i < ncol; ++i) {
      auto v = column_value(db, st->get(), i);
      if (!v) return fail("column " + std::to_string(i) + ": " + v.error());
      used += value_cost(*v);
      row.push_back(std::move(*v));
    }
    if (used > cap)
      return fail("after " + std::to_string(out.rows.size()) + " rows: the result is over the " + std::to_string(cap) +
                  "-byte limit of a query: fetch it in parts (LIMIT and OFFSET)");
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::expected<SqlRows, std::string> sql_query(SqlDb& c, std::string_view sql, const std::vector<SqlValue>& params,
                                              std::size_t cap) {
  return query_once(c, sql, params, cap, true);
}

namespace {

// The statement's first keyword, past blanks and comments, in upper case.
std::string first_keyword(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    char ch = sql[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      std::size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.substr(i, 2) == "/*") {
      std::size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && word.size() < 8 && std::isalpha(static_cast<unsigned char>(sql[i])))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  return word;
}

}  // namespace

bool sql_reads_only(SqlDb& c, std::string_view sql) {
  // BEGIN, COMMIT, SAVEPOINT and ATTACH count as read-only to the engine,
  // and some PRAGMAs act differently inside a transaction: only plain
  // queries share one.
  const std::string word = first_keyword(sql);
  if (word != "SELECT" && word != "WITH" && word != "VALUES") return false;
  auto st = prepare_one(c, sql, "query");
  if (!st) return false;
  return sqlite3_stmt_readonly(st->get()) != 0 && sqlite3_column_count(st->get()) > 0 &&
         sqlite3_stmt_isexplain(st->get()) == 0;
}

SqlReadSpan::SqlReadSpan(SqlDb& c) : db_(c) {
  if (sqlite3_get_autocommit(c.db) == 0) return;
  begun_ = sql_execute(c, "BEGIN", {}).has_value();
}

SqlReadSpan::~SqlReadSpan() {
  if (!begun_ || sqlite3_get_autocommit(db_.db) != 0) return;
  if (!sql_execute(db_, "COMMIT", {})) (void)sql_execute(db_, "ROLLBACK", {});
}

std::expected<SqlDone, std::string> sql_batch(SqlDb& c, std::string_view sql) {
  sqlite3* db = c.db;
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &raw, &tail);
    Stmt st(raw);
    if (rc != SQLITE_OK) return fail(engine_failure(db, rc));
    if (!st) break;  // only blanks and comments are left
    if (auto r = run_to_end(db, st.get()); !r) return fail(std::move(r.error()));
    at = tail;
  }
  return SqlDone{0, sqlite3_last_insert_rowid(db)};
}

}  // namespace tessaran
