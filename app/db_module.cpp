// `_db`. Arguments are checked in the call, before any token is drawn; the
// engine work runs later, outside every script call, so a slow statement
// holds up this worker (the busy wait too) but never re-enters the Vm.
// Tasks wait in a per-thread queue: the worker's io_context runs them one
// by one (read-only queries waiting together on one connection in one read
// transaction), and a host turn runs what is left, which is how a startup
// or shutdown hook (driven without the io_context) gets its results.
#include "app/db_module.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/event_loop.h"
#include "app/host_glue.h"
#include "app/sql_engine.h"
#include "app/text_cache.h"
#include "app/worker_app.h"
#include "edge/serve.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

struct Failed {
  std::string text;
};
struct Opened {
  SqlConn conn;
};
using Outcome = std::variant<SqlDone, SqlRows, Opened, Failed>;

struct DbCompletion {
  std::uint64_t token;
  Outcome outcome;
};

// A query's task says what it runs, so queries waiting together can share
// a read transaction.
struct QueryTask {
  SqlConn conn;
  std::string sql;
  std::vector<SqlValue> params;
  std::uint64_t token;
};

struct DbTask {
  std::function<DbCompletion()> run;  // when not a query
  std::optional<QueryTask> query;
};

struct DbWorkerState {
  std::unordered_map<std::uint64_t, SqlConn> connections;
  std::uint64_t next_token = 1;
  std::deque<DbCompletion> completions;
  std::deque<DbTask> tasks;
};

thread_local DbWorkerState db;

// The names the futures' calls look up, made by the module's init for its
// Vm (the init runs in a Vm before any of its `_db` functions can); none
// when another Vm has since built the module on this thread.
struct NamesFor {
  const Vm* vm = nullptr;
  HostNames names;
};
thread_local NamesFor db_names;

const HostNames* names_of(Vm& vm) { return db_names.vm == &vm ? &db_names.names : nullptr; }

VmResult raise(Vm& vm, ExceptionClass cls, std::string message) {
  return VmResult::err(host_result(vm, vm.exception_class(cls), std::move(message)));
}

DbCompletion finished(std::uint64_t token, Outcome outcome) { return DbCompletion{token, std::move(outcome)}; }

template <typename T>
Outcome outcome_of(std::expected<T, std::string> r) {
  if (!r) return Failed{std::move(r.error())};
  return std::move(*r);
}

// Queries sharing one read transaction at most: a writer elsewhere waits
// for its end.
constexpr std::size_t kSharedReads = 32;

// How many tasks from the front are read-only queries on the front's
// connection (0 when fewer than two: one query gains nothing).
std::size_t shared_reads() {
  const auto& q = db.tasks.front().query;
  if (!q || db.tasks.size() < 2) return 0;
  std::size_t n = 0;
  while (n < db.tasks.size() && n < kSharedReads) {
    const auto& t = db.tasks[n].query;
    if (!t || t->conn != q->conn || !sql_reads_only(*t->conn, t->sql)) break;
    ++n;
  }
  return n >= 2 ? n : 0;
}

// Runs the oldest waiting task, or the run of read-only queries on one
// connection at the front in one read transaction, and hands the
// completions to the next turn. Tasks run in the order they came whichever
// post runs them; a post that finds none left does nothing.
void run_one_task() {
  if (db.tasks.empty()) return;
  if (std::size_t n = shared_reads()) {
    SqlConn conn = db.tasks.front().query->conn;
    SqlReadSpan span(*conn);
    for (std::size_t i = 0; i < n; ++i) {
      QueryTask q = std::move(*db.tasks.front().query);
      db.tasks.pop_front();
      db.completions.push_back(finished(q.token, outcome_of(sql_query(*q.conn, q.sql, q.params))));
    }
  } else {
    DbTask task = std::move(db.tasks.front());
    db.tasks.pop_front();
    if (task.query) {
      QueryTask& q = *task.query;
      db.completions.push_back(finished(q.token, outcome_of(sql_query(*q.conn, q.sql, q.params))));
    } else {
      db.completions.push_back(task.run());
    }
  }
  notify_host_wake();
}

void post_task(DbTask task) {
  db.tasks.push_back(std::move(task));
  if (boost::asio::io_context* io = current_worker_io()) boost::asio::post(*io, [] { run_one_task(); });
}

void spawn(std::function<DbCompletion()> task) { post_task(DbTask{std::move(task), std::nullopt}); }

constexpr std::string_view kMissing = "_db._pending is missing";

// new_db_future: the token is drawn first and stays used when this fails.
VmResult new_db_future(Vm& vm, std::uint64_t& token) {
  token = ++db.next_token;
  const HostNames* n = names_of(vm);
  VmResult fut = n ? new_module_future(vm, *n, kMissing, token) : new_module_future(vm, "_db", kMissing, token);
  if (fut) count_db_op();
  return fut;
}

// An int or a bool, read as its unsigned 64-bit pattern.
std::optional<std::uint64_t> handle_number(Vm& vm, Value v) {
  if (v.is_double()) return std::nullopt;
  if (auto i = vm.as_i64(v)) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::expected<SqlConn, Value> db_handle_arg(Vm& vm, Value v) {
  auto h = handle_number(vm, v);
  if (!h)
    return std::unexpected(
        host_error(vm, vm.exception_class(ExceptionClass::type_error), "_db: the first argument is a handle"));
  auto it = db.connections.find(*h);
  if (it == db.connections.end())
    return std::unexpected(host_result(vm, vm.exception_class(ExceptionClass::value_error),
                                       "_db: " + std::to_string(*h) + " is not an open connection"));
  return it->second;
}

std::expected<SqlValue, Value> sql_value(Vm& vm, Value v) {
  if (v.is_none()) return SqlValue{};
  if (v.is_double()) {
    double d = v.as_double();
    return std::isnan(d) ? SqlValue{} : SqlValue(d);
  }
  if (auto i = vm.as_i64(v)) return SqlValue(*i);
  if (auto s = vm.heap.as_str(v)) return SqlValue(std::string(*s));
  if (vm.heap.is_kind(v, ObjectKind::Bytes) || vm.heap.is_kind(v, ObjectKind::ByteArray))
    return SqlValue(vm.heap.get(v).bytes());
  return std::unexpected(host_error(vm, vm.exception_class(ExceptionClass::type_error),
                                    "_db: a parameter is None, bool, int, float, str or bytes"));
}

std::expected<std::vector<SqlValue>, Value> db_params(Vm& vm, std::span<const Value> args) {
  std::vector<SqlValue> out;
  if (args.size() < 3 || args[2].is_none()) return out;
  Value p = args[2];
  if (!vm.heap.is_kind(p, ObjectKind::List) && !vm.heap.is_kind(p, ObjectKind::Tuple))
    return std::unexpected(
        host_error(vm, vm.exception_class(ExceptionClass::type_error), "_db: params are a list or tuple"));
  std::vector<Value> items = vm.heap.get(p).items();
  out.reserve(items.size());
  for (Value item : items) {
    auto v = sql_value(vm, item);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Steps 1 to 5 of execute, query and batch: the connection and the SQL text.
struct StatementArgs {
  SqlConn conn;
  std::string sql;
};

std::expected<StatementArgs, Value> statement_args(Vm& vm, std::span<const Value> args, std::string_view fn) {
  auto first = required_arg(vm, args, 0, fn);
  if (!first) return std::unexpected(first.error());
  auto conn = db_handle_arg(vm, *first);
  if (!conn) return std::unexpected(conn.error());
  auto second = required_arg(vm, args, 1, fn);
  if (!second) return std::unexpected(second.error());
  auto sql = vm.heap.as_str(*second);
  if (!sql)
    return std::unexpected(host_result(vm, vm.exception_class(ExceptionClass::type_error),
                                       std::string(fn) + "(handle, sql): sql is a str"));
  return StatementArgs{std::move(*conn), std::string(*sql)};
}

VmResult db_connect(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto first = required_arg(vm, args, 0, "connect");
  if (!first) return VmResult::err(first.error());
  auto path = vm.heap.as_str(*first);
  if (!path) return raise(vm, ExceptionClass::type_error, "connect(path): path is a str");
  // The C API reads the name up to its first NUL: the file opened would not
  // be the one the text names.
  if (path->find('\0') != std::string_view::npos)
    return raise(vm, ExceptionClass::value_error, "connect(path): path holds a NUL character");
  std::string text(*path);
  std::uint64_t token = 0;
  VmResult f = new_db_future(vm, token);
  if (!f) return f;
  spawn([text = std::move(text), token] {
    auto conn = sql_open(text);
    if (!conn) return finished(token, Failed{std::move(conn.error())});
    return finished(token, Opened{std::move(*conn)});
  });
  return f;
}

VmResult db_execute_or_query(Vm& vm, std::span<const Value> args, std::string_view fn, bool query) {
  auto st = statement_args(vm, args, fn);
  if (!st) return VmResult::err(st.error());
  auto params = db_params(vm, args);
  if (!params) return VmResult::err(params.error());
  std::uint64_t token = 0;
  VmResult f = new_db_future(vm, token);
  if (!f) return f;
  if (query) {
    post_task(DbTask{{}, QueryTask{std::move(st->conn), std::move(st->sql), std::move(*params), token}});
    return f;
  }
  spawn([conn = std::move(st->conn), sql = std::move(st->sql), params = std::move(*params), token] {
    return finished(token, outcome_of(sql_execute(*conn, sql, params)));
  });
  return f;
}

VmResult db_execute(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return db_execute_or_query(vm, args, "execute", false);
}

VmResult db_query(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return db_execute_or_query(vm, args, "query", true);
}

VmResult db_batch(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto st = statement_args(vm, args, "batch");
  if (!st) return VmResult::err(st.error());
  std::uint64_t token = 0;
  VmResult f = new_db_future(vm, token);
  if (!f) return f;
  spawn([conn = std::move(st->conn), sql = std::move(st->sql), token] {
    return finished(token, outcome_of(sql_batch(*conn, sql)));
  });
  return f;
}

VmResult db_close(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto first = required_arg(vm, args, 0, "close");
  if (!first) return VmResult::err(first.error());
  auto h = handle_number(vm, *first);
  if (!h) return raise(vm, ExceptionClass::type_error, "close(handle): handle is an int");
  db.connections.erase(*h);
  return VmResult::ok(Value::none());
}

VmResult init_db(Vm& vm) {
  db_names = NamesFor{&vm, make_host_names(vm, "_db")};
  Value m = new_native_module(vm, "_db");
  add_module_value(vm, m, "_pending", vm.new_dict(PyDict{}));
  add_module_function(vm, m, "connect", db_connect);
  add_module_function(vm, m, "execute", db_execute);
  add_module_function(vm, m, "query", db_query);
  add_module_function(vm, m, "batch", db_batch);
  add_module_function(vm, m, "close", db_close);
  return VmResult::ok(m);
}

Value script_value(Vm& vm, const SqlValue& v) {
  return std::visit(
      [&](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return Value::none();
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return vm.new_int(x);
        else if constexpr (std::is_same_v<T, double>)
          return Value::number(x);
        else if constexpr (std::is_same_v<T, std::string>)
          return vm.new_str(x);
        else
          return host_alloc(vm, HeapObject::make_bytes(x));
      },
      v);
}

// The worker's shared texts when `vm` is its app's (column names repeat
// from query to query).
TextCache* texts_of(Vm& vm) {
  auto wa = borrow_worker_app();
  return wa && (*wa)->vm.get() == &vm ? &(*wa)->texts : nullptr;
}

// (column names, rows), every value made here in the turn. Each list is
// made whole from an array of its exact size (allocation never collects,
// so the values need no rooting until the tuple holds them).
Value rows_value(Vm& vm, const SqlRows& r) {
  TextCache* texts = texts_of(vm);
  std::vector<Value> names;
  names.reserve(r.columns.size());
  for (const std::string& c : r.columns) names.push_back(texts ? texts->text(vm, c) : vm.new_str(c));
  Value n = vm.new_list(std::move(names));
  std::vector<Value> rows;
  rows.reserve(r.rows.size());
  for (const auto& row : r.rows) {
    std::vector<Value> values;
    values.reserve(row.size());
    for (const SqlValue& v : row) values.push_back(script_value(vm, v));
    rows.push_back(vm.new_list(std::move(values)));
  }
  return vm.new_pair(n, vm.new_list(std::move(rows)));
}

// settle_future by the module's names when it has them for this Vm.
VmResult settle(Vm& vm, Value future, bool exception, const std::function<Value()>& make) {
  if (const HostNames* n = names_of(vm)) return settle_future(vm, *n, future, exception, make);
  return settle_future(vm, future, exception ? "set_exception" : "set_result", make);
}

VmResult deliver(Vm& vm, Value future, DbCompletion& c) {
  if (auto* f = std::get_if<Failed>(&c.outcome))
    return settle(vm, future, true, [&] {
      return host_result(vm, vm.exception_class(ExceptionClass::runtime_error), "_db: " + f->text);
    });
  if (auto* d = std::get_if<SqlDone>(&c.outcome))
    return settle(vm, future, false, [&] {
      return vm.new_tuple({vm.new_int(d->changes), vm.new_int(d->last_rowid)});
    });
  if (auto* r = std::get_if<SqlRows>(&c.outcome))
    return settle(vm, future, false, [&] { return rows_value(vm, *r); });
  // Opened: registered before the script sees the handle. A future given
  // up on drops it with the message, which closes the connection.
  return settle(vm, future, false, [&] {
    db.connections.insert_or_assign(c.token, std::move(std::get<Opened>(c.outcome).conn));
    return vm.new_int(static_cast<std::int64_t>(c.token));
  });
}

}  // namespace

void register_db_module(Vm& vm) { register_module(vm.modules, "_db", init_db); }

std::optional<std::string> resolve_db_completions(Vm& vm) {
  while (!db.tasks.empty()) run_one_task();
  while (!db.completions.empty()) {
    DbCompletion c = std::move(db.completions.front());
    db.completions.pop_front();
    const HostNames* n = names_of(vm);
    VmResult pending = n ? module_pending(vm, *n, kMissing) : module_pending(vm, "_db", kMissing);
    if (!pending) return vm.format_exception(pending.value);
    TempRoots roots(vm.temp_roots);
    roots.push(pending.value);
    std::optional<Value> future = vm.dict_pop(pending.value, vm.new_int(static_cast<std::int64_t>(c.token)));
    if (!future) continue;
    roots.push(*future);
    if (std::uint64_t& n = host_op_counts().db; n > 0) --n;
    if (VmResult r = deliver(vm, *future, c); !r) return vm.format_exception(r.value);
  }
  return std::nullopt;
}

}  // namespace tessaran
