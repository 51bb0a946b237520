// `_http`. Arguments are checked in full before anything starts, so a refused
// call draws no token. Header names must be tokens and no name or value may
// hold CR, LF or NUL: nothing a script passes can add a header line or a
// second request on the upstream connection. A time-out of zero or less
// (or NaN) fails the future at once as a time-out and never reaches
// libcurl, which would read 0 as "no limit".
#include "app/http_module.h"

#include <cmath>
#include <cstdint>

#include "app/host_glue.h"
#include "app/http_client.h"
#include "app/worker_app.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "vm/engine.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

constexpr std::string_view kMissing = "_http._pending is missing";
constexpr std::string_view kPairs = "_http: headers must be a list of (name, value) pairs";

thread_local std::uint64_t next_token = 1;

VmResult raise(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(host_error(vm, vm.exception_class(cls), message));
}

bool is_seq(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::List) || vm.heap.is_kind(v, ObjectKind::Tuple);
}



bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The token argument of chunk and close: an int or a bool (True is 1).
std::expected<std::int64_t, Value> token_arg(Vm& vm, std::span<const Value> args, std::string_view fn) {
  auto v = required_arg(vm, args, 0, fn);
  if (!v) return std::unexpected(v.error());
  std::optional<std::int64_t> t = v->is_double() ? std::nullopt : vm.as_i64(*v);
  if (!t) return std::unexpected(host_error(vm, vm.exception_class(ExceptionClass::type_error),
                                            std::string(fn) + "(token): token is an int"));
  return *t;
}

// Takes a future out of `_pending` and lowers the count; undef when absent.
std::expected<Value, Value> take_http_future(Vm& vm, std::uint64_t token) {
  VmResult pending = module_pending(vm, "_http", kMissing);
  if (!pending) return std::unexpected(pending.value);
  HostOpCounts& counts = host_op_counts();
  if (counts.http) --counts.http;
  std::optional<Value> f = vm.dict_pop(pending.value, vm.new_int(static_cast<std::int64_t>(token)));
  return f ? *f : Value::undef();
}

VmResult new_http_future(Vm& vm, std::uint64_t token) {
  VmResult f = new_module_future(vm, "_http", kMissing, token);
  if (f) count_http_op();
  return f;
}

std::optional<std::int64_t> current_request_key() {
  auto ctx = current_log_context();
  return ctx ? std::optional<std::int64_t>(ctx->request_key) : std::nullopt;
}

// Whether the request with this key is still being handled on this thread.
bool request_alive(std::int64_t key) {
  if (current_request_key() == key) return true;
  auto wa = borrow_worker_app();
  if (!wa) return true;  // nothing to compare with: keep
  for (const auto& [id, entry] : (*wa)->in_flight)
    if (entry.log && entry.log->request_key == key) return true;
  return false;
}

VmResult http_request(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  auto method_v = required_arg(vm, args, 0, "request");
  if (!method_v) return VmResult::err(method_v.error());
  auto method = vm.heap.as_str(*method_v);
  if (!method) return raise(vm, ExceptionClass::type_error, "request(method, url): method is a str");
  auto url_v = required_arg(vm, args, 1, "request");
  if (!url_v) return VmResult::err(url_v.error());
  auto url = vm.heap.as_str(*url_v);
  if (!url) return raise(vm, ExceptionClass::type_error, "request(method, url): url is a str");
  auto pick = [&](std::size_t pos, std::string_view name) -> std::optional<Value> {
    if (args.size() > pos) return args[pos];
    return find_kwarg(vm, kwargs, name);
  };
  std::optional<Value> headers = pick(2, "headers"), body = pick(3, "body"), timeout = pick(4, "timeout"),
                       stream = pick(5, "stream");

  HttpCall call;
  if (headers && !headers->is_none()) {
    if (!is_seq(vm, *headers)) return raise(vm, ExceptionClass::type_error, kPairs);
    for (Value item : vm.heap.get(*headers).items()) {
      if (!is_seq(vm, item)) return raise(vm, ExceptionClass::type_error, kPairs);
      const SeqItems pair = vm.heap.get(item).items();
      if (pair.size() != 2) return raise(vm, ExceptionClass::type_error, "_http: a header is a (name, value) pair");
      auto n = vm.heap.as_str(pair[0]);
      auto v = vm.heap.as_str(pair[1]);
      if (!n || !v) return raise(vm, ExceptionClass::type_error, "_http: a header name and value are both str");
      call.headers.emplace_back(std::string(*n), std::string(*v));
    }
  }
  if (body && !body->is_none()) {
    if (auto s = vm.heap.as_str(*body)) {
      call.body.emplace(s->begin(), s->end());
    } else if (vm.heap.is_kind(*body, ObjectKind::Bytes) || vm.heap.is_kind(*body, ObjectKind::ByteArray)) {
      call.body = vm.heap.get(*body).bytes();
    } else {
      return raise(vm, ExceptionClass::type_error, "request(..., body=): bytes or str");
    }
  }
  if (stream) {
    VmResult t = vm.truth(*stream);
    if (!t) return t;
    call.stream = t.value.as_bool();
  }
  if (!is_token(*method))
    return raise(vm, ExceptionClass::value_error, "request(): " + std::string(*method) + " is not an HTTP method");
  for (const auto& [n, v] : call.headers) {
    if (has_line_break_or_nul(n) || has_line_break_or_nul(v))
      return raise(vm, ExceptionClass::value_error, "_http: a header name or value may not hold CR, LF or NUL");
    if (!is_token(n)) return raise(vm, ExceptionClass::value_error, "_http: " + n + " is not a header name");
  }
  bool expired = false;
  if (timeout && vm.is_number(*timeout)) {
    double t = timeout->is_double() ? timeout->as_double() : static_cast<double>(*vm.as_i64(*timeout));
    if (std::isnan(t) || t <= 0) expired = true;
    else if (!std::isinf(t)) call.timeout = t;  // an infinite one is no limit
  } else if (!call.stream) {
    // None given: a whole answer gets the default, so an upstream that never
    // answers cannot hold a socket for ever (a stream has its idle limit).
    call.timeout = http_default_timeout();
  }
  auto client = HttpClient::thread_client();
  if (!client) return raise(vm, ExceptionClass::runtime_error, "_http: no client: " + client.error());

  call.token = ++next_token;
  VmResult f = new_http_future(vm, call.token);
  if (!f) return f;
  if (auto ctx = current_log_context()) {
    call.request_key = ctx->request_key;
    bool named = false;
    for (const auto& [n, v] : call.headers) named |= ascii_iequals(n, "traceparent");
    if (ctx->traceparent && !named) call.headers.emplace_back("traceparent", *ctx->traceparent);
  }
  call.method = std::string(*method);
  call.url = std::string(*url);
  if (expired) (*client)->refuse(call.token, "_http: a time-out of zero or less has passed at once (timeout)");
  else (*client)->start(std::move(call));
  return f;
}

VmResult http_chunk(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto stream = token_arg(vm, args, "chunk");
  if (!stream) return VmResult::err(stream.error());
  std::uint64_t token = ++next_token;
  VmResult f = new_http_future(vm, token);
  if (!f) return f;
  HttpClient* c = HttpClient::existing();
  if (c && *stream > 0 && c->chunk(token, static_cast<std::uint64_t>(*stream))) return f;
  TempRoots roots(vm.temp_roots);
  roots.push(f.value);
  auto taken = take_http_future(vm, token);
  if (!taken) return VmResult::err(taken.error());
  if (!taken->is_undef()) {
    VmResult s = settle_future(vm, *taken, Value::none());
    if (!s) return s;
  }
  return f;
}

VmResult http_close(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto stream = token_arg(vm, args, "close");
  if (!stream) return VmResult::err(stream.error());
  if (HttpClient* c = HttpClient::existing(); c && *stream > 0) c->close(static_cast<std::uint64_t>(*stream));
  return VmResult::ok(Value::none());
}

VmResult init_http(Vm& vm) {
  Value m = new_native_module(vm, "_http");
  add_module_value(vm, m, "_pending", vm.new_dict(PyDict{}));
  add_module_function(vm, m, "request", http_request);
  add_module_function(vm, m, "chunk", http_chunk);
  add_module_function(vm, m, "close", http_close);
  return VmResult::ok(m);
}

// Frames count by their size, so a long stream's garbage brings the next
// collection closer instead of piling up between collections.
Value bytes_of(Vm& vm, std::vector<std::uint8_t> data) { return host_alloc_bytes(vm, std::move(data)); }

Value answer_tuple(Vm& vm, HttpCompletion& c, Value third) {
  TempRoots roots(vm.temp_roots);
  roots.push(third);
  Value list = vm.new_list({});
  roots.push(list);
  for (auto& [n, v] : c.headers) {
    Value name = vm.new_str_owned(std::move(n));
    roots.push(name);
    Value value = vm.new_str_owned(std::move(v));
    roots.push(value);
    vm.list_append(list, vm.new_tuple({name, value}));
  }
  return vm.new_tuple({vm.new_int(c.status), list, third});
}

VmResult fail_future(Vm& vm, Value future, std::string text) {
  bool timeout = text.ends_with("(timeout)");
  Value exc = host_result(vm, vm.exception_class(timeout ? ExceptionClass::timeout_error : ExceptionClass::os_error),
                          std::move(text));
  return settle_future(vm, future, exc, true);
}

}  // namespace

void register_http_module(Vm& vm) { register_module(vm.modules, "_http", init_http); }

std::optional<std::string> resolve_http_completions(Vm& vm) {
  HttpClient* c = HttpClient::existing();
  if (!c) return std::nullopt;
  c->sweep(request_alive);
  while (c->has_completions()) {
    // The dict is looked at first, so a missing one leaves the message queued.
    if (VmResult p = module_pending(vm, "_http", kMissing); !p) return vm.format_exception(p.value);
    HttpCompletion m = *c->take_completion();
    if (m.kind == HttpCompletion::Chunk) {
      if (m.item == HttpCompletion::Data) c->give_back(m.stream);
      else c->drop(m.stream);
    }
    auto taken = take_http_future(vm, m.token);
    if (!taken) return vm.format_exception(taken.error());
    Value future = *taken;
    if (future.is_undef()) {
      if (m.kind == HttpCompletion::Streamed) c->drop(m.token);
      continue;
    }
    TempRoots roots(vm.temp_roots);
    roots.push(future);
    VmResult r = VmResult::ok(Value::none());
    switch (m.kind) {
      case HttpCompletion::Response:
        r = settle_future(vm, future, answer_tuple(vm, m, bytes_of(vm, std::move(m.data))));
        break;
      case HttpCompletion::Streamed: {
        VmResult done = vm.getattr(future, vm.intern("done"));
        if (done) done = vm.call(done.value, {}, {});
        if (done) done = vm.truth(done.value);
        if (!done) return vm.format_exception(done.value);
        // Nobody will read a stream whose future was cancelled: drop it now.
        if (done.value.as_bool()) c->drop(m.token);
        else r = settle_future(vm, future, answer_tuple(vm, m, vm.new_int(static_cast<std::int64_t>(m.token))));
        break;
      }
      case HttpCompletion::Failed:
        r = fail_future(vm, future, std::move(m.error));
        break;
      case HttpCompletion::Chunk:
        if (m.item == HttpCompletion::Data) r = settle_future(vm, future, bytes_of(vm, std::move(m.data)));
        else if (m.item == HttpCompletion::End) r = settle_future(vm, future, Value::none());
        else r = fail_future(vm, future, std::move(m.error));
        break;
    }
    if (!r) return vm.format_exception(r.value);
  }
  return std::nullopt;
}

bool drive_http_for(double seconds) {
  HttpClient* c = HttpClient::existing();
  if (!c || !c->busy() || c->has_completions()) return c && c->has_completions();
  c->drive_for(seconds);
  return true;
}

}  // namespace tessaran
