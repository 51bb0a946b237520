// `_host`. The topic log's last number is atomic so readers look without the
// lock and lock only when there may be something new; the claim table is a
// hash map (one entry per distinct key, kept for the life of the process).
#include "app/host_module.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/host_glue.h"
#include "lib/modules/registry.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

constexpr std::size_t kTopicLogCap = 4096;

struct TopicEntry {
  std::string topic;
  std::uint64_t seq;
  std::string message;
};

struct TopicLog {
  std::mutex m;
  std::deque<TopicEntry> entries;
  std::atomic<std::uint64_t> last{0};
};

TopicLog& topic_log() {
  static TopicLog* log = new TopicLog;  // lives until the process ends
  return *log;
}

struct ClaimTable {
  std::mutex m;
  std::unordered_map<std::string, const char*> states;
};

ClaimTable& claim_table() {
  static ClaimTable* t = new ClaimTable;
  return *t;
}

struct Wakers {
  std::mutex m;
  std::unordered_map<std::thread::id, std::function<void()>> by_thread;
};

Wakers& wakers() {
  static Wakers* w = new Wakers;
  return *w;
}

struct SleepTimer {
  double deadline;
  std::uint64_t token;
};

struct ListenWaiter {
  std::string topic;
  std::uint64_t token;
  std::uint64_t after;
  double deadline;
};

struct HostLists {
  std::vector<SleepTimer> timers;
  std::vector<ListenWaiter> listeners;
  std::uint64_t token = 1;
};

thread_local HostLists lists;
thread_local double (*clock_override)() = nullptr;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

VmResult raise(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(host_error(vm, vm.exception_class(cls), message));
}

VmResult pending_dict(Vm& vm, Value& out) {
  VmResult p = module_pending(vm, "_host", "_host._pending is missing");
  if (p) out = p.value;
  return p;
}

// Resolves one future taken out of `_pending`, unless it is already done.
VmResult settle(Vm& vm, Value future, Value result) { return settle_future(vm, future, result); }

std::optional<double> number_of(Vm& vm, Value v) {
  if (v.is_double()) return v.as_double();
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (auto i = vm.as_i64(v)) return static_cast<double>(*i);
  return std::nullopt;
}

double clamp_seconds(double s) { return (std::isnan(s) || s < 0) ? 0.0 : s; }

VmResult host_sleep(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::optional<double> s;
  if (!args.empty()) s = number_of(vm, args[0]);
  if (!s) return raise(vm, ExceptionClass::type_error, "sleep(seconds)");
  std::uint64_t token = 0;
  VmResult f = new_pending_future(vm, token);
  if (!f) return f;
  lists.timers.push_back({host_clock() + clamp_seconds(*s), token});
  return f;
}

VmResult host_publish(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::optional<std::string_view> topic, message;
  if (args.size() >= 2) {
    topic = vm.heap.as_str(args[0]);
    message = vm.heap.as_str(args[1]);
  }
  if (!topic || !message) return raise(vm, ExceptionClass::type_error, "publish(topic, message): two strs");
  TopicLog& log = topic_log();
  std::uint64_t n;
  {
    std::lock_guard lock(log.m);
    n = log.last.load() + 1;
    log.entries.push_back({std::string(*topic), n, std::string(*message)});
    while (log.entries.size() > kTopicLogCap) log.entries.pop_front();
    log.last.store(n);
  }
  {
    Wakers& w = wakers();
    std::lock_guard lock(w.m);
    for (auto& [id, wake] : w.by_thread) wake();
  }
  return VmResult::ok(vm.new_int(static_cast<std::int64_t>(n)));
}

VmResult host_listen(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::optional<std::string_view> topic;
  if (!args.empty()) topic = vm.heap.as_str(args[0]);
  if (!topic) return raise(vm, ExceptionClass::type_error, "listen(topic, after, timeout)");
  std::uint64_t after = 0;
  if (args.size() > 1 && !args[1].is_double())
    if (auto i = vm.as_i64(args[1])) after = *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
  double timeout = 15;
  if (args.size() > 2)
    if (auto t = number_of(vm, args[2])) timeout = clamp_seconds(*t);
  std::uint64_t token = 0;
  VmResult f = new_pending_future(vm, token);
  if (!f) return f;
  lists.listeners.push_back({std::string(*topic), token, after, host_clock() + timeout});
  return f;
}

VmResult host_seq(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(static_cast<std::int64_t>(topic_log().last.load())));
}

VmResult host_thread(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(static_cast<std::int64_t>(::syscall(SYS_gettid))));
}

std::optional<std::string> key_arg(Vm& vm, std::span<const Value> args) {
  if (args.empty()) return std::nullopt;
  auto k = vm.heap.as_str(args[0]);
  if (!k) return std::nullopt;
  return std::string(*k);
}

VmResult host_claim(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto key = key_arg(vm, args);
  if (!key) return raise(vm, ExceptionClass::type_error, "claim(key): key is a str");
  ClaimTable& t = claim_table();
  std::lock_guard lock(t.m);
  bool added = t.states.try_emplace(std::move(*key), "running").second;
  return VmResult::ok(Value::boolean(added));
}

VmResult host_finish(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto key = key_arg(vm, args);
  if (!key) return raise(vm, ExceptionClass::type_error, "finish(key): key is a str");
  bool ok = true;
  if (args.size() > 1) {
    VmResult t = vm.truth(args[1]);
    if (!t) return t;
    ok = t.value.as_bool();
  }
  ClaimTable& t = claim_table();
  std::lock_guard lock(t.m);
  if (auto it = t.states.find(*key); it != t.states.end()) it->second = ok ? "done" : "failed";
  return VmResult::ok(Value::none());
}

VmResult host_claimed(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto key = key_arg(vm, args);
  if (!key) return raise(vm, ExceptionClass::type_error, "claimed(key): key is a str");
  const char* state = nullptr;
  {
    ClaimTable& t = claim_table();
    std::lock_guard lock(t.m);
    if (auto it = t.states.find(*key); it != t.states.end()) state = it->second;
  }
  if (!state) return VmResult::ok(Value::none());
  return VmResult::ok(vm.new_str(state));
}

VmResult init_host(Vm& vm) {
  Value m = new_native_module(vm, "_host");
  add_module_value(vm, m, "_pending", vm.new_dict(PyDict{}));
  add_module_function(vm, m, "sleep", host_sleep);
  add_module_function(vm, m, "publish", host_publish);
  add_module_function(vm, m, "listen", host_listen);
  add_module_function(vm, m, "seq", host_seq);
  add_module_function(vm, m, "thread", host_thread);
  add_module_function(vm, m, "claim", host_claim);
  add_module_function(vm, m, "finish", host_finish);
  add_module_function(vm, m, "claimed", host_claimed);
  return VmResult::ok(m);
}

struct Ready {
  std::uint64_t token;
  std::uint64_t number;
  bool lost;
  std::vector<std::string> messages;
};

// Step 1 for one waiter: ready, or left waiting (its `after` may move).
std::optional<Ready> check_listener(ListenWaiter& w, std::uint64_t last, double now) {
  if (last > w.after) {
    TopicLog& log = topic_log();
    std::lock_guard lock(log.m);
    if (!log.entries.empty() && log.entries.back().seq > w.after) {
      std::uint64_t newest = log.entries.back().seq;
      if (log.entries.front().seq > w.after + 1) return Ready{w.token, newest, true, {}};
      std::vector<std::string> found;
      // Entries are consecutive: the first one past `after` is found by index.
      std::size_t from = static_cast<std::size_t>(w.after + 1 - log.entries.front().seq);
      for (std::size_t i = from; i < log.entries.size(); ++i)
        if (log.entries[i].topic == w.topic) found.push_back(log.entries[i].message);
      if (!found.empty()) return Ready{w.token, newest, false, std::move(found)};
      w.after = newest;
    }
  }
  if (now >= w.deadline) return Ready{w.token, w.after, false, {}};
  return std::nullopt;
}

}  // namespace

void register_host_module(Vm& vm) { register_module(vm.modules, "_host", init_host); }

double host_clock() { return clock_override ? clock_override() : steady_seconds(); }
void set_host_clock(double (*clock)()) { clock_override = clock; }

VmResult new_pending_future(Vm& vm, std::uint64_t& token) {
  token = ++lists.token;
  return new_module_future(vm, "_host", "_host._pending is missing", token);
}

std::optional<std::string> resolve_host_waiters(Vm& vm) {
  // 1. Listeners.
  if (!lists.listeners.empty()) {
    std::uint64_t last = topic_log().last.load();
    double now = host_clock();
    std::vector<Ready> ready;
    std::vector<ListenWaiter> keep;
    keep.reserve(lists.listeners.size());
    for (ListenWaiter& w : lists.listeners) {
      if (auto r = check_listener(w, last, now)) ready.push_back(std::move(*r));
      else keep.push_back(std::move(w));
    }
    lists.listeners = std::move(keep);
    if (!ready.empty()) {
      Value pending;
      if (VmResult p = pending_dict(vm, pending); !p) return vm.format_exception(p.value);
      TempRoots roots(vm.temp_roots);
      roots.push(pending);
      for (Ready& r : ready) {
        std::optional<Value> f = vm.dict_pop(pending, vm.new_int(static_cast<std::int64_t>(r.token)));
        if (!f) continue;
        roots.push(*f);
        Value list = Value::none();
        if (!r.lost) {
          std::vector<Value> items;
          items.reserve(r.messages.size());
          list = vm.new_list({});
          roots.push(list);
          for (const std::string& m : r.messages) vm.list_append(list, vm.new_str(m));
        }
        Value tuple = vm.new_tuple({vm.new_int(static_cast<std::int64_t>(r.number)), list});
        if (VmResult s = settle(vm, *f, tuple); !s) return vm.format_exception(s.value);
      }
    }
  }
  // 2. Timers.
  if (!lists.timers.empty()) {
    double now = host_clock();
    std::vector<std::uint64_t> due;
    std::erase_if(lists.timers, [&](const SleepTimer& t) {
      if (t.deadline > now) return false;
      due.push_back(t.token);
      return true;
    });
    if (!due.empty()) {
      Value pending;
      if (VmResult p = pending_dict(vm, pending); !p) return vm.format_exception(p.value);
      TempRoots roots(vm.temp_roots);
      roots.push(pending);
      for (std::uint64_t token : due) {
        std::optional<Value> f = vm.dict_pop(pending, vm.new_int(static_cast<std::int64_t>(token)));
        if (!f) continue;
        if (VmResult s = settle(vm, *f, Value::none()); !s) return vm.format_exception(s.value);
      }
    }
  }
  return std::nullopt;
}

std::optional<double> earliest_host_deadline() {
  double best = std::numeric_limits<double>::infinity();
  for (const SleepTimer& t : lists.timers) best = std::min(best, t.deadline);
  for (const ListenWaiter& w : lists.listeners) best = std::min(best, w.deadline);
  if (std::isinf(best)) return std::nullopt;
  return best;
}

void prune_host_waiters(Vm& vm) {
  if (lists.timers.empty() && lists.listeners.empty()) return;
  Value pending;
  if (VmResult p = pending_dict(vm, pending); !p) return;
  Value done_name = vm.intern("done");
  auto gone = [&](std::uint64_t token) {
    Value key = vm.new_int(static_cast<std::int64_t>(token));
    std::optional<Value> f = vm.dict_get(pending, key);
    if (!f) return true;
    VmResult d = vm.getattr(*f, done_name);
    if (d) d = vm.call(d.value, {}, {});
    if (d) d = vm.truth(d.value);
    if (!d || !d.value.as_bool()) return false;
    (void)vm.dict_pop(pending, key);
    return true;
  };
  std::erase_if(lists.timers, [&](const SleepTimer& t) { return gone(t.token); });
  std::erase_if(lists.listeners, [&](const ListenWaiter& w) { return gone(w.token); });
}

std::size_t host_waiter_count() { return lists.timers.size() + lists.listeners.size(); }

void set_thread_waker(std::function<void()> wake) {
  Wakers& w = wakers();
  std::lock_guard lock(w.m);
  w.by_thread[std::this_thread::get_id()] = std::move(wake);
}

void clear_thread_waker() {
  Wakers& w = wakers();
  std::lock_guard lock(w.m);
  w.by_thread.erase(std::this_thread::get_id());
}

std::uint64_t topic_log_seq() { return topic_log().last.load(); }

std::size_t topic_log_size() {
  TopicLog& log = topic_log();
  std::lock_guard lock(log.m);
  return log.entries.size();
}

}  // namespace tessaran
