// `_ws`: recv, send and close, the `_pending` futures they make and the host
// turn's step that resolves them. A recv takes the socket's incoming
// receiver out of the table for as long as it waits and the completion
// gives it back, so one socket has at most one waiting recv; a send waits
// for room in the outgoing queue inside its own task, never in the script.
#include "app/ws_module.h"

#include "app/event_loop.h"
#include "app/host_glue.h"
#include "app/ws_state.h"
#include "lib/modules/registry.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

thread_local WsWorkerState state;

VmResult raise(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(host_error(vm, vm.exception_class(cls), message));
}

VmResult missing(Vm& vm, std::string_view fn, int pos) {
  return raise(vm, ExceptionClass::type_error,
               std::string(fn) + "() missing required argument (pos " + std::to_string(pos) + ")");
}

// sock: an int or a bool (True and False are 1 and 0).
std::optional<std::uint64_t> sock_of(Vm& vm, Value v) {
  if (v.is_double()) return std::nullopt;
  if (auto i = vm.as_i64(v)) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

constexpr std::string_view kMissing = "_ws._pending is missing";

// The names recv and send look up, made by the module's init for its Vm.
// The init runs in a Vm before any of its `_ws` functions can, and makes
// them again for each Vm, so recv and send find their own Vm's here (or,
// when another Vm has since built the module on this thread, none).
struct NamesFor {
  const Vm* vm = nullptr;
  HostNames names;
};
thread_local NamesFor ws_names;

const HostNames* names_of(Vm& vm) { return ws_names.vm == &vm ? &ws_names.names : nullptr; }

// new_ws_future: a pending asyncio future stored under the token.
VmResult new_ws_future(Vm& vm, std::uint64_t token) {
  const HostNames* n = names_of(vm);
  VmResult f = n ? new_module_future(vm, *n, kMissing, token) : new_module_future(vm, "_ws", kMissing, token);
  if (f) count_ws_op();
  return f;
}

// take_ws_future: the future under the token (none when it is gone).
// `n`: the calling function's names, when it has them.
std::expected<std::optional<Value>, Value> take_ws_future(Vm& vm, std::uint64_t token,
                                                          const HostNames* n = nullptr) {
  VmResult pending = n ? module_pending(vm, *n, kMissing) : module_pending(vm, "_ws", kMissing);
  if (!pending) return std::unexpected(pending.value);
  std::optional<Value> f = vm.dict_pop(pending.value, vm.new_int(static_cast<std::int64_t>(token)));
  if (f) {
    auto& n = host_op_counts().ws;
    if (n > 0) --n;
  }
  return f;
}

// The call's own future resolved at once (no task, no turn), taken back
// out of `_pending` first.
VmResult resolve_now(Vm& vm, std::uint64_t token, VmResult f, Value value, bool failure) {
  TempRoots roots(vm.temp_roots);
  roots.push(f.value);
  roots.push(value);
  const HostNames* n = names_of(vm);
  auto taken = take_ws_future(vm, token, n);
  if (!taken) return VmResult::err(taken.error());
  VmResult s = n ? settle_future(vm, *n, f.value, value, failure) : settle_future(vm, f.value, value, failure);
  if (!s) return s;
  return f;
}

Value closed_error(Vm& vm) { return host_error(vm, vm.exception_class(ExceptionClass::os_error), "the WebSocket is closed"); }

void complete(WsCompletion c) {
  state.completions.push_back(std::move(c));
  notify_host_wake();
}

void spawn_recv_task(std::uint64_t token, std::uint64_t sock, WsInQueue::Receiver rx) {
  auto holder = std::make_shared<WsInQueue::Receiver>(std::move(rx));
  holder->get([token, sock, holder](std::optional<WsIncoming> item) {
    WsCompletion c;
    c.token = token;
    c.socket = sock;
    c.incoming = std::move(*holder);
    if (item && item->kind == WsIncoming::Kind::Text) c.kind = WsCompletion::Kind::Text;
    else if (item && item->kind == WsIncoming::Kind::Binary) c.kind = WsCompletion::Kind::Binary;
    else c.kind = WsCompletion::Kind::Closed;
    if (item) c.data = std::move(item->data);
    complete(std::move(c));
  });
}

VmResult ws_recv(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.empty()) return missing(vm, "recv", 1);
  auto sock = sock_of(vm, args[0]);
  if (!sock) return raise(vm, ExceptionClass::type_error, "recv(sock): sock is an int");
  std::uint64_t token = ++state.next_id;
  VmResult f = new_ws_future(vm, token);
  if (!f) return f;
  auto it = state.sockets.find(*sock);
  if (it != state.sockets.end() && it->second.incoming) {
    WsInQueue::Receiver rx = std::move(*it->second.incoming);
    it->second.incoming.reset();
    spawn_recv_task(token, *sock, std::move(rx));
    return f;
  }
  return resolve_now(vm, token, f, Value::none(), false);
}

VmResult ws_send(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.empty()) return missing(vm, "send", 1);
  auto sock = sock_of(vm, args[0]);
  if (!sock) return raise(vm, ExceptionClass::type_error, "send(sock): sock is an int");
  if (args.size() < 2) return missing(vm, "send", 2);
  WsMessage m;
  if (auto text = vm.heap.as_str(args[1])) {
    m.kind = WsMessage::Kind::Text;
    m.data = std::string(*text);
  } else if (vm.heap.is_kind(args[1], ObjectKind::Bytes) || vm.heap.is_kind(args[1], ObjectKind::ByteArray)) {
    const auto& b = heap_slot(vm.heap, args[1]).bytes();
    m.kind = WsMessage::Kind::Binary;
    m.data.assign(b.begin(), b.end());
  } else {
    return raise(vm, ExceptionClass::type_error, "send(sock, data): data is str or bytes");
  }
  std::uint64_t token = ++state.next_id;
  VmResult f = new_ws_future(vm, token);
  if (!f) return f;
  auto it = state.sockets.find(*sock);
  if (it != state.sockets.end() && it->second.outgoing.has_room()) {
    (void)it->second.outgoing.try_put(std::move(m));
    // Room now and nobody waiting before it: the message is in the queue,
    // so the future is resolved here instead of by a task and a turn.
    return resolve_now(vm, token, f, Value::none(), false);
  }
  if (it != state.sockets.end()) {
    WsOutQueue::Sender tx = it->second.outgoing;
    tx.put(std::move(m), [token, keep = tx](bool accepted) {
      WsCompletion c;
      c.kind = WsCompletion::Kind::Sent;
      c.token = token;
      c.accepted = accepted;
      complete(std::move(c));
    });
    return f;
  }
  return resolve_now(vm, token, f, closed_error(vm), true);
}

VmResult ws_close(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.empty()) return missing(vm, "close", 1);
  auto sock = sock_of(vm, args[0]);
  if (!sock) return raise(vm, ExceptionClass::type_error, "close(sock): sock is an int");
  std::uint16_t code = 1000;
  if (args.size() > 1 && !args[1].is_double())
    if (auto c = vm.as_i64(args[1])) code = static_cast<std::uint16_t>(*c);
  std::string reason;
  if (args.size() > 2)
    if (auto r = vm.heap.as_str(args[2])) reason = std::string(*r);
  auto it = state.sockets.find(*sock);
  if (it == state.sockets.end()) return VmResult::ok(Value::none());
  WsMessage m;
  m.kind = WsMessage::Kind::Close;
  m.close = wire_close_frame(code, std::move(reason));
  (void)it->second.outgoing.try_put(std::move(m));
  return VmResult::ok(Value::none());
}

VmResult init_ws(Vm& vm) {
  ws_names = NamesFor{&vm, make_host_names(vm, "_ws")};
  Value m = new_native_module(vm, "_ws");
  add_module_value(vm, m, "_pending", vm.new_dict(PyDict{}));
  for (auto [name, fn] : {std::pair<const char*, NativeFn>{"recv", ws_recv}, {"send", ws_send}, {"close", ws_close}}) {
    add_module_function(vm, m, name, fn);
    if (auto f = vm.dict_get_text(vm.module_dict(m), name)) vm.heap.permanent_roots.push_back(*f);
  }
  return VmResult::ok(m);
}

}  // namespace

WsWorkerState& ws_state() { return state; }

void register_ws_module(Vm& vm) { register_module(vm.modules, "_ws", init_ws); }

std::optional<std::string> resolve_ws_completions(Vm& vm) {
  while (!state.completions.empty()) {
    WsCompletion c = std::move(state.completions.front());
    state.completions.pop_front();
    if (c.kind == WsCompletion::Kind::Text || c.kind == WsCompletion::Kind::Binary) {
      auto it = state.sockets.find(c.socket);
      if (it != state.sockets.end()) it->second.incoming = std::move(c.incoming);
    }
    c.incoming.reset();  // a Closed completion keeps none: later recvs give None at once
    // The names recv and send use: no interning or import by text per
    // message (looked up each time: settling runs script code).
    const HostNames* n = names_of(vm);
    auto taken = take_ws_future(vm, c.token, n);
    if (!taken) return vm.format_exception(taken.error());
    if (!*taken) continue;
    Value future = **taken;
    TempRoots roots(vm.temp_roots);
    roots.push(future);
    Value value = Value::none();
    bool failure = false;
    switch (c.kind) {
      case WsCompletion::Kind::Text:
        value = vm.new_str(c.data);
        host_note_payload(vm, c.data.size());
        break;
      case WsCompletion::Kind::Binary:
        value = host_alloc_bytes(vm, std::vector<std::uint8_t>(c.data.begin(), c.data.end()));
        break;
      case WsCompletion::Kind::Closed: break;
      case WsCompletion::Kind::Sent:
        if (!c.accepted) {
          value = closed_error(vm);
          failure = true;
        }
        break;
    }
    VmResult s = n ? settle_future(vm, *n, future, value, failure) : settle_future(vm, future, value, failure);
    if (!s) return vm.format_exception(s.value);
  }
  return std::nullopt;
}

void restart_notice() {
  for (auto& [id, sock] : state.sockets) {
    WsMessage m;
    m.kind = WsMessage::Kind::Close;
    m.close = WsCloseFrame{1001, "the server is restarting"};
    (void)sock.outgoing.try_put(std::move(m));
  }
}

std::size_t ws_socket_count() { return state.sockets.size(); }
std::uint64_t ws_outstanding() { return host_op_counts().ws; }

}  // namespace tessaran
