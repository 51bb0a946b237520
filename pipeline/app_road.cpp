// handle_app_request. A principal search that needs a key set fetched parks
// the request (like a parked handler) and goes on when the fetch is over.
#include "pipeline/app_road.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "app/app_static.h"
#include "app/cpu_watch.h"
#include "app/event_loop.h"
#include "app/host_module.h"
#include "app/request.h"
#include "app/worker_app.h"
#include "app/ws_module.h"
#include "edge/channel_body.h"
#include "edge/errors.h"
#include "edge/headers.h"
#include "edge/serve.h"
#include "edge/target.h"
#include "edge/ws.h"
#include "ops/access_log.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "pipeline/addr.h"
#include "pipeline/answer_check.h"
#include "pipeline/body.h"
#include "pipeline/cpython_answer.h"
#include "pipeline/file_answer.h"
#include "pipeline/rate_limit.h"
#include "pipeline/route_table.h"
#include "pipeline/router.h"
#include "pipeline/static_files.h"
#include "signin/cross_site.h"
#include "signin/key_set.h"
#include "signin/principal.h"
#include "signin/session_cookie.h"
#include "vm/text.h"

namespace tessaran {

namespace {

using Clock = std::chrono::steady_clock;

bool is_hex_lower(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct RoadTail;
struct Gate;

struct Road {
  explicit Road(HttpRequest& r) : req(r) {}
  // The same road over a request that has moved.
  Road(HttpRequest& r, const Road& from)
      : req(r), start(from.start), id(from.id), trace(from.trace), client(from.client),
        route_index(from.route_index), may_park(from.may_park) {}
  HttpRequest& req;
  Clock::time_point start = Clock::now();
  std::optional<std::string> id;
  std::optional<std::string> trace;
  std::string client;
  std::optional<std::size_t> route_index;
  // Kept for the steps after dispatch.
  const Route* route = nullptr;
  bool static_tried = false;
  bool get_or_head = false;
  const std::string* dir = nullptr;
  // Set when the handler parked and this thread's event loop will drive it.
  std::optional<std::uint32_t> parked;
  // Set when the app's startup hook is still running: the request waits
  // for it with what dispatch needs kept here.
  std::shared_ptr<RoadTail> held;
  bool startup_wait = false;
  // Set when the principal search waits for a key set: the road goes on
  // from the principal step once the fetch is over.
  std::shared_ptr<Gate> key_wait;
  // On CPython: the request goes to the pool from the loop (held keeps it).
  bool forwarding = false;
  // False: a parked handler is waited for here (an answer wanted at once).
  bool may_park = true;
  UploadRelease uploads;  // released on every way out (step 19)

  std::optional<std::string_view> idv() const {
    if (id) return std::string_view(*id);
    return std::nullopt;
  }

  // The access-log record; sets x-request-id. `with_trace` only on step 22.
  HttpResponse finish(HttpResponse r, bool with_trace) {
    AnswerFacts facts;
    facts.status = r.status;
    std::string length;
    if (const std::string* cl = r.header("content-length")) {
      facts.content_length = *cl;
    } else if (r.status != 304 && r.status != 204 && !r.stream) {
      length = std::to_string(r.body_size());
      facts.content_length = length;
    }
    std::string trace_id;
    if (with_trace && trace) {
      trace_id = std::string(trace_id_of_traceparent(*trace));
      facts.trace_id = trace_id;
    }
    if (auto set = write_access_log(facts, req.method, req.path(), idv(), start, client, route_index))
      set_header(r.headers, "x-request-id", std::string(*set));
    return r;
  }

  HttpResponse refuse(std::uint16_t status, std::string_view message) {
    return finish(error_response(status, message), false);
  }
};

// The first "origin" header, when every byte is visible ASCII, space or tab.
std::optional<std::string> request_origin(const HttpRequest& req) {
  const std::string* o = req.header("origin");
  if (!o) return std::nullopt;
  for (unsigned char c : *o)
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return std::nullopt;
  return *o;
}

// The app's static directory; nothing found when it has no such file.
std::optional<HttpResponse> serve_app_static(const HttpRequest& req, const std::string& dir) {
  std::optional<std::string> origin = request_origin(req);
  auto found = serve_static(req, dir);
  if (!found || !origin) return found;
  // On CPython a worker is asked, briefly: a static answer never waits long for it.
  auto pairs = on_cpython() ? cpython_cors_headers(*origin, std::chrono::seconds(1)) : app_cors_headers(*origin);
  for (auto& [name, value] : pairs) {
    if (!is_token(name) || !is_valid_header_value(value)) continue;
    found->headers.push_back({ascii_lower(name), value});
  }
  return found;
}

bool has_session_provider(const Route* route) {
  if (!route || !route->auth) return false;
  for (const auto& p : route->auth->providers)
    if (p.kind == AuthProvider::Kind::session) return true;
  return false;
}

// The Cookie header as text, or none when absent or not visible ASCII.
// HTTP/2 clients may send one cookie per header (RFC 9113 8.2.3): those are
// joined with "; " first, or every HTTP/2 browser would lose its session.
std::optional<std::string> cookie_header(const HttpRequest& req) {
  if (req.version < 20) {
    auto t = header_text(req.header("cookie"));
    if (!t) return std::nullopt;
    return std::string(*t);
  }
  std::optional<std::string> out;
  for (const auto& h : req.headers) {
    if (h.name != "cookie") continue;
    auto t = header_text(&h.value);
    if (!t) return std::nullopt;
    if (out) *out += "; ";
    else out.emplace();
    *out += *t;
  }
  return out;
}

const std::string* static_dir() {
  const auto* d = served_dir_cell.get();
  if (!d || !*d) return nullptr;
  static thread_local std::string text;
  text = (*d)->string();
  return &text;
}

TextPairs collect_headers(const HttpRequest& req) {
  TextPairs out;
  out.reserve(req.headers.size());
  for (const auto& h : req.headers)
    if (header_text(&h.value)) out.emplace_back(h.name, h.value);
  return out;
}

// Step 18: the app's answer, or the failure answer; a parked handler is
// left to the event loop when this thread has one.
HttpResponse dispatch(Road& road, RequestContext& ctx, const Route* route) {
  if (on_cpython()) {
    // The worker's answer comes back through this thread's loop.
    if (!road.may_park || !current_worker_io())
      return internal_error("the CPython pool answers requests on a worker thread", road.idv());
    road.forwarding = true;
    return {};
  }
  bool on_loop = road.may_park && event_loop_available();
  if (on_loop && !app_start_settled()) {
    road.startup_wait = true;
    return {};
  }
  if (auto err = ensure_app_started()) return internal_error(std::move(*err), road.idv());
  // A stream stays one, for HEAD too: its head goes out at once, without
  // running it (its length is not known without running it to its end).
  const bool stream = true;
  // The handler's CPU is bounded by its route's time-out, else the default.
  std::chrono::nanoseconds cpu_limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(default_handler_timeout()));
  if (route && route->timeout) cpu_limit = std::max(std::chrono::nanoseconds(0), road.start + *route->timeout - Clock::now());
  const std::chrono::nanoseconds shown = route && route->timeout ? std::chrono::nanoseconds(*route->timeout) : cpu_limit;
  Vm* vm = nullptr;
  if (auto wa = borrow_worker_app()) vm = (*wa)->vm.get();
  CpuWatch watch(vm, std::chrono::duration<double>(cpu_limit).count());
  DispatchOutcome d = dispatch_to_app(ctx);
  if (d.kind == DispatchOutcome::Failed && watch.fired()) return handler_timeout(shown);
  if (d.kind == DispatchOutcome::Failed || d.kind == DispatchOutcome::Unavailable)
    return internal_error(std::move(d.error), road.idv());
  if (d.kind == DispatchOutcome::Pending && road.may_park && event_loop_available()) {
    // The request step's first poll, at once: a handler that only yielded
    // (asyncio.sleep(0)) or awaits something already done goes on without
    // a turn of the loop.
    while (true) {
      auto wa = borrow_worker_app();
      if (!wa) return internal_error(wa.error(), road.idv());
      PollOutcome p = poll_stream(**wa, d.id);
      if (p.kind == PollOutcome::Stepped) continue;
      if (p.kind == PollOutcome::Failed && watch.fired()) return handler_timeout(shown);
      if (p.kind == PollOutcome::Failed) return internal_error(std::move(p.error), std::nullopt);
      if (p.kind == PollOutcome::Finished)
        return answer_to_response(std::move(p.result.answer), road.idv(), stream);
      break;
    }
    road.parked = d.id;
    return {};
  }
  if (d.kind == DispatchOutcome::Pending) {
    std::optional<Clock::time_point> deadline;
    if (route && route->timeout) deadline = road.start + *route->timeout;
    auto r = with_worker_app(d.id, deadline);
    if (!r) {
      (void)cancel_app_request(d.id);
      return handler_timeout(*route->timeout);
    }
    // A failure while parked gets a fresh fault id, as the wait has no request id.
    if (r->failed) return internal_error(std::move(r->error), std::nullopt);
    d.answer = std::move(r->result.answer);
  }
  return answer_to_response(std::move(d.answer), road.idv(), stream);
}

HttpResponse after_dispatch(Road& road, HttpResponse r);

// Steps 16 (the headers) to 22, once the body is in the context.
struct RoadTail {
  const Route* route = nullptr;
  std::optional<std::string> user;
  std::optional<RouteMatchInfo> match;
  std::string query;
  bool static_tried = false;
  std::optional<std::string> session;
  RequestContext ctx;
  UploadRelease uploads;
};

HttpResponse road_tail(Road& road, RoadTail& t) {
  HttpRequest& req = road.req;
  RequestContext& ctx = t.ctx;
  ctx.method = req.method;
  ctx.path = std::string(req.path());
  ctx.query = std::move(t.query);
  ctx.headers = collect_headers(req);
  ctx.request_id = road.id;
  ctx.trace = road.trace;
  ctx.route = std::move(t.match);
  ctx.user = std::move(t.user);
  ctx.session = std::move(t.session);

  road.route = t.route;
  road.static_tried = t.static_tried;
  road.get_or_head = req.method == "GET" || req.method == "HEAD";
  road.dir = static_dir();
  road.uploads.ids.swap(t.uploads.ids);  // the road releases them now
  HttpResponse r = dispatch(road, ctx, t.route);
  if (std::exchange(road.startup_wait, false) || road.forwarding) road.held = std::make_shared<RoadTail>(std::move(t));
  if (road.parked || road.held) return {};
  return after_dispatch(road, std::move(r));
}

// The steps after the app answered.
HttpResponse after_dispatch(Road& road, HttpResponse r) {
  HttpRequest& req = road.req;
  const Route* route = road.route;
  const std::string* dir = road.dir;
  road.uploads.release();
  if (route && route->cache && r.status >= 200 && r.status <= 299 && !r.header("cache-control"))
    r.headers.push_back({"cache-control", *route->cache});
  // An unrouted request the app turned away (404, or 405 for a path that
  // only other methods take) may still be one of the app's files.
  if ((r.status == 404 || (r.status == 405 && !route)) && !road.static_tried && road.get_or_head && dir)
    if (auto s = serve_app_static(req, *dir)) r = std::move(*s);
  if (!on_cpython())
    if (auto wa = borrow_worker_app()) (*wa)->vm->maybe_collect();
  apply_file_answer(req, r, app_file_root(), road.idv());
  // HEAD of a stream: the head alone, with no length of our making; the
  // driver drops the stream unrun.
  if (req.method == "HEAD" && !r.stream) buffer_answer(r);
  return road.finish(std::move(r), true);
}

// What the road found before the principal step, kept while it waits.
struct Gate {
  const RouteTable* table = nullptr;
  const Route* route = nullptr;
  bool path_miss = false;
  bool upgrade = false;
  std::optional<RouteMatchInfo> match;
  std::string query;
  std::optional<std::string> session_text;
  PrincipalSearch search;
};

HttpResponse gated_road(Road& road, Gate& g);

// A request whose answer comes later: its handler is parked on the event
// loop, or it waits for the app's startup hook. It owns the request until
// the answer is given or the client leaves.
struct ParkedRoad : std::enable_shared_from_this<ParkedRoad> {
  explicit ParkedRoad(HttpRequest&& r) : req(std::move(r)), road(req) {}
  ParkedRoad(HttpRequest&& r, const Road& from) : req(std::move(r)), road(req, from) {}
  HttpRequest req;
  Road road;
  Reply reply;
  StepHandle step = 0;
  bool over = false;

  // On CPython: gives the forwarding up (a Cancel to the worker).
  std::function<void()> give_up;
  std::shared_ptr<boost::asio::steady_timer> timeout;

  [[nodiscard]] bool later() const { return road.parked || road.held || road.key_wait; }

  // The app's answer (or the failure in its place), through the steps after dispatch.
  void answer(HttpResponse r);
};

void ParkedRoad::answer(HttpResponse r) {
  if (over) return;
  over = true;
  Reply out = std::move(reply);
  HttpResponse done;
  try {
    done = after_dispatch(road, std::move(r));
  } catch (...) {
    done = road.finish(internal_error("an exception escaped the request", road.idv()), false);
  }
  out(std::move(done));
}

void wait_for_handler(const std::shared_ptr<ParkedRoad>& p) {
  std::uint32_t id = *p->road.parked;
  std::optional<double> deadline;
  const Route* route = p->road.route;
  if (route && route->timeout) {
    auto left = std::chrono::duration<double>(p->road.start + *route->timeout - Clock::now()).count();
    deadline = host_clock() + std::max(0.0, left);
  }
  // The callbacks hold the request weakly: the abandon closure (kept by the
  // connection) is its owner, so a dropped step leaves no cycle.
  std::weak_ptr<ParkedRoad> weak = p;
  p->step = start_request_step(
      id, deadline,
      [weak](ParkedResult res) {
        auto p = weak.lock();
        if (!p) return;
        p->step = 0;
        // A failure while parked gets a fresh fault id, as the wait has no request id.
        if (res.failed) return p->answer(internal_error(std::move(res.error), std::nullopt));
        p->answer(answer_to_response(std::move(res.result.answer), p->road.idv()));
      },
      [weak, id] {
        auto p = weak.lock();
        if (!p) return;
        p->step = 0;
        (void)cancel_app_request(id);
        p->answer(handler_timeout(*p->road.route->timeout));
      });
}

// Dispatch once the startup hook has settled (at once when it already has).
void wait_for_startup(const std::shared_ptr<ParkedRoad>& p) {
  std::weak_ptr<ParkedRoad> weak = p;
  when_app_started([weak](std::optional<std::string> err) {
    auto p = weak.lock();
    if (!p || p->over) return;
    std::shared_ptr<RoadTail> t = std::move(p->road.held);
    if (err) return p->answer(internal_error(std::move(*err), p->road.idv()));
    HttpResponse r;
    try {
      r = dispatch(p->road, t->ctx, t->route);
    } catch (...) {
      p->road.parked.reset();
      r = internal_error("an exception escaped the request", p->road.idv());
    }
    if (p->road.parked) return wait_for_handler(p);
    p->answer(std::move(r));
  });
}

// Step 17: the request goes to a CPython worker, raced against the route's
// time-out; whichever comes second finds the road over.
void start_forward(const std::shared_ptr<ParkedRoad>& p) {
  std::weak_ptr<ParkedRoad> weak = p;
  std::shared_ptr<RoadTail> t = std::move(p->road.held);
  p->road.forwarding = false;
  const Route* route = p->road.route;
  if (route && route->timeout) {
    p->timeout = std::make_shared<boost::asio::steady_timer>(*current_worker_io());
    p->timeout->expires_at(p->road.start + *route->timeout);
    p->timeout->async_wait([weak](const boost::system::error_code& ec) {
      auto p = weak.lock();
      if (ec || !p || p->over) return;
      if (auto g = std::exchange(p->give_up, nullptr)) g();
      p->answer(handler_timeout(*p->road.route->timeout));
    });
  }
  auto give_up = forward_request(t->ctx, [weak](ForwardAnswer a) {
    auto p = weak.lock();
    if (!p || p->over) return;
    p->give_up = nullptr;
    if (p->timeout) p->timeout->cancel();
    p->answer(cpython_response(std::move(a), p->road.idv()));
  });
  if (!p->over) p->give_up = std::move(give_up);
}

void wait_for_key_set(const std::shared_ptr<ParkedRoad>& p);

// Waits on whatever the road stopped at.
void go_on_later(const std::shared_ptr<ParkedRoad>& p) {
  if (p->road.key_wait) wait_for_key_set(p);
  else if (p->road.forwarding) start_forward(p);
  else if (p->road.held) wait_for_startup(p);
  else wait_for_handler(p);
}

// The principal step once the key set has been fetched (or could not be):
// the road goes on, and may stop again at dispatch.
void after_key_set(const std::shared_ptr<ParkedRoad>& p) {
  if (p->over) return;
  std::shared_ptr<Gate> g = std::move(p->road.key_wait);
  g->search.fetched = true;
  HttpResponse r;
  try {
    r = gated_road(p->road, *g);
  } catch (...) {
    p->road.parked.reset();
    p->road.held.reset();
    p->road.key_wait.reset();
    r = p->road.finish(internal_error("an exception escaped the request", p->road.idv()), false);
  }
  if (p->later()) return go_on_later(p);
  // A whole answer, or one that reads the body next: the road is done here.
  p->over = true;
  Reply out = std::move(p->reply);
  out(std::move(r));
}

void wait_for_key_set(const std::shared_ptr<ParkedRoad>& p) {
  const Gate& g = *p->road.key_wait;
  const AuthProvider& provider = g.route->auth->providers[g.search.next];
  std::weak_ptr<ParkedRoad> weak = p;
  bool waiting = fetch_key_set(provider, [weak] {
    if (auto p = weak.lock()) after_key_set(p);
  });
  if (!waiting) after_key_set(p);
}

// The answer of a road that stopped at dispatch goes to `reply`; the
// Abandon lets the request go when the client leaves first.
Abandon answer_later(const std::shared_ptr<ParkedRoad>& p, Reply reply) {
  p->reply = std::move(reply);
  go_on_later(p);
  return [p] {
    if (p->over) return;
    p->over = true;
    p->reply = {};
    if (p->step) drop_request_step(std::exchange(p->step, 0));
    if (auto g = std::exchange(p->give_up, nullptr)) g();
    if (p->timeout) p->timeout->cancel();
    if (p->road.parked) (void)cancel_app_request(*p->road.parked);
  };
}

// A body read as it arrives: the request and its road wait here until the
// body has ended; dropped unfinished, its uploads and files go with it.
// Then the answer is given as on the road without a body: at once, or
// later when the handler parks or the startup hook still runs.
class LaterBody final : public BodyReader {
 public:
  LaterBody(HttpRequest&& r, const Road& from, RoadTail t, std::uint64_t limit)
      : p_(std::make_shared<ParkedRoad>(std::move(r), from)), tail_(std::move(t)), intake(p_->req, limit) {
    // What the driver buffered before it handed the body on.
    if (!p_->req.body.empty()) ok_ = intake.feed(p_->req.body);
    std::string().swap(p_->req.body);
  }
  bool feed(std::string_view bytes) override { return ok_ && (ok_ = intake.feed(bytes)); }

 private:
  Abandon answer(End how, Reply reply) override {
    Road& road = p_->road;
    HttpResponse r;
    try {
      // A refused body (too large, stalled, malformed) has its access-log line too.
      if (auto refusal = intake.end(how, tail_.ctx, tail_.uploads)) r = road.finish(std::move(*refusal), false);
      else r = road_tail(road, tail_);
    } catch (const std::exception& e) {
      road.parked.reset();
      road.held.reset();
      r = road.finish(internal_error(std::string("an exception escaped the request: ") + e.what(), road.idv()), false);
    }
    if (!p_->later()) {
      reply(std::move(r));
      return {};
    }
    return answer_later(p_, std::move(reply));
  }
  std::shared_ptr<ParkedRoad> p_;
  RoadTail tail_;
  bool ok_ = true;

 public:
  BodyIntake intake;
};

// The first failed check of a WebSocket upgrade request, or nothing.
std::optional<HttpResponse> upgrade_refusal(const HttpRequest& req) {
  if (req.version >= 20) {
    if (req.method != "CONNECT") return plain_response(405, "Request method must be `CONNECT`");
    const std::string* proto = req.header(":protocol");
    if (!proto || *proto != "websocket")
      return plain_response(400, "`:protocol` pseudo-header did not include 'websocket'");
  } else {
    if (req.method != "GET") return plain_response(405, "Request method must be `GET`");
    const std::string* conn = req.header("connection");
    if (!conn || !is_valid_utf8(*conn) || ascii_lower(*conn).find("upgrade") == std::string::npos)
      return plain_response(400, "Connection header did not include 'upgrade'");
    if (!is_websocket_token(header_text(req.header("upgrade"))))
      return plain_response(400, "`Upgrade` header did not include 'websocket'");
    if (!req.header("sec-websocket-key")) return plain_response(400, "`Sec-WebSocket-Key` header missing");
  }
  const std::string* version = req.header("sec-websocket-version");
  if (!version || *version != "13") return plain_response(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (!req.upgradable)
    return plain_response(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  return std::nullopt;
}

// The WebSocket steps: the checks, the app started, then the 101 answer
// whose upgrade starts the session once the driver has written it.
HttpResponse websocket_road(Road& road, std::optional<RouteMatchInfo> match, std::string query,
                            std::optional<std::string> user, std::optional<std::string> session) {
  HttpRequest& req = road.req;
  if (const bool* c = cpython_cell.get(); c && *c)
    return road.finish(
        error_response(501, "WebSockets run on the tessaran runtime: serve this app without --runtime cpython"),
        false);
  if (auto refusal = upgrade_refusal(req)) return road.finish(std::move(*refusal), false);
  if (auto err = ensure_app_started()) return road.finish(internal_error(std::move(*err), road.idv()), false);

  RequestContext ctx;
  ctx.method = req.method;
  ctx.path = std::string(req.path());
  ctx.query = std::move(query);
  ctx.headers = collect_headers(req);
  ctx.request_id = road.id;
  ctx.trace = road.trace;
  ctx.route = std::move(match);
  ctx.user = std::move(user);
  ctx.session = std::move(session);
  auto up = std::make_shared<Upgrade>();
  up->settings.max_message = body_limit();
  if (const auto* b = body_timeout_cell.get(); b && *b) up->settings.write_stall = (*b)->to_chrono();
  up->start = [ctx = std::move(ctx)](std::shared_ptr<WsChannel> ch) mutable {
    start_websocket_session(std::move(ch), std::move(ctx));
  };
  HttpResponse r;
  r.status = 101;
  r.headers.push_back({"connection", "upgrade"});
  r.headers.push_back({"upgrade", "websocket"});
  r.headers.push_back({"sec-websocket-accept", websocket_accept(*req.header("sec-websocket-key"))});
  r.upgrade = std::move(up);
  return road.finish(std::move(r), false);
}


HttpResponse main_road(Road& road) {
  HttpRequest& req = road.req;
  road.id = request_id_of(req);
  if (auto tp = header_text(req.header("traceparent"))) {
    std::string_view t = trim_ows(*tp);
    if (valid_traceparent(t)) road.trace = std::string(t);
  }
  std::string_view path = req.path();
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  if (!target_is_text(req.target)) return road.refuse(400, kNotText);
  if (has_dot_segment(path)) return road.refuse(400, "a path with a . or .. segment");
  bool upgrade = req.method == "GET" && is_websocket_token(header_text(req.header("upgrade")));

  const RouteTable* table = published_route_table();
  FindResult found = find_route(table, path, req.method, upgrade);
  const Route* route = nullptr;
  bool path_miss = false;
  std::optional<RouteMatchInfo> match;
  if (auto* m = std::get_if<RouteMatch>(&found)) {
    route = &table->routes[m->index];
    road.route_index = m->index;
    match = RouteMatchInfo{static_cast<std::uint32_t>(m->index), std::move(m->params)};
  } else if (auto* miss = std::get_if<RouteMiss>(&found)) {
    path_miss = miss->methods.empty();
  }
  // Steps 8 to 10: the client address when a limit or the log needs it,
  // then the process-wide limit and the route's own.
  RateLimiter* route_limiter = route && route->limit ? table->limiters[*route->limit].limiter.get() : nullptr;
  bool process_limit = process_rate_limited();
  LogFormat form = current_log_format();
  if (process_limit || route_limiter || form == LogFormat::line || form == LogFormat::json)
    road.client = client_addr(req).text;
  if (auto refused = rate_refusal(process_limit, route_limiter, limit_key(road.client)))
    return road.finish(std::move(*refused), false);

  Gate g;
  g.table = table;
  g.route = route;
  g.path_miss = path_miss;
  g.upgrade = upgrade;
  g.match = std::move(match);
  g.query = std::move(query);
  // Step 11: the session, read only when the app or the route's policy uses it.
  if (sessions() && (app_wants() || has_session_provider(route)))
    g.session_text = read_session_cookie(cookie_header(req));
  return gated_road(road, g);
}

// Steps 12 on: the principal, CSRF, the branches, the body and dispatch.
HttpResponse gated_road(Road& road, Gate& g) {
  HttpRequest& req = road.req;
  const RouteTable* table = g.table;
  const Route* route = g.route;
  bool path_miss = g.path_miss;
  bool upgrade = g.upgrade;
  std::optional<RouteMatchInfo>& match = g.match;
  std::string& query = g.query;
  std::optional<std::string> user;
  if (route && route->auth) {
    std::optional<std::string_view> session;
    if (g.session_text) session = *g.session_text;
    continue_search(g.search, *route->auth, req.headers, session);
    if (g.search.end == PrincipalSearch::End::fetch) {
      if (!road.may_park || !event_loop_available()) {
        // No loop to wait on: the unknown kid is refused.
        g.search.fetched = true;
        continue_search(g.search, *route->auth, req.headers, session);
      } else if (req.body_streams && !req.body_read && req.version >= 20) {
        // The HTTP/2 driver needs this head's answer at once: the fetch
        // goes on by itself and the client is asked to come back.
        (void)fetch_key_set(route->auth->providers[g.search.next], [] {});
        HttpResponse r = error_response(503, "the key set of this route is being fetched: try again");
        r.headers.push_back({"retry-after", "1"});
        return road.finish(std::move(r), false);
      } else {
        road.key_wait = std::make_shared<Gate>(std::move(g));
        return {};
      }
    }
    if (g.search.end == PrincipalSearch::End::found) {
      user = std::move(g.search.principal);
    } else if (g.search.end == PrincipalSearch::End::unauthenticated) {
      HttpResponse r = unauthenticated(auth_challenges(route->auth->providers));
      if (g.search.failed_sign_in) mark_failed_sign_in(r.headers, "failed");
      return road.finish(std::move(r), false);
    }
  }
  bool ws_route = upgrade && route && route->method == "WEBSOCKET";
  if (route && route->csrf && (is_cross_site(req.method, req.headers) || (ws_route && origin_mismatch(req.headers))))
    return road.refuse(403, "a cross-site request to a route that trusts a cookie");
  if (ws_route) return websocket_road(road, std::move(match), std::move(query), std::move(user), g.session_text);

  const std::string* dir = static_dir();
  bool get_or_head = req.method == "GET" || req.method == "HEAD";
  bool static_tried = false;
  if (path_miss && get_or_head && dir) {
    static_tried = true;
    if (auto r = serve_app_static(req, *dir)) {
      if (req.method == "HEAD") buffer_answer(*r);
      return road.finish(std::move(*r), false);
    }
    const std::string* accept = req.header("accept");
    if (table && table->fallback && accept && header_text(accept) && accept->find("text/html") != std::string::npos) {
      HttpRequest inner;
      inner.method = "GET";
      inner.target = "/" + *table->fallback;
      if (auto r = serve_static(inner, *dir); r && r->status != 404) {
        if (req.method == "HEAD") buffer_answer(*r);
        return road.finish(std::move(*r), false);
      }
    }
  }

  RoadTail t;
  t.route = route;
  t.user = std::move(user);
  t.match = std::move(match);
  t.query = std::move(query);
  t.static_tried = static_tried;
  t.session = g.session_text;
  std::uint64_t limit = route && route->body_limit ? *route->body_limit : body_limit();
  if (!req.body_read && req.body_streams) {
    // The body comes after this answer's placeholder, piece by piece.
    auto later = std::make_shared<LaterBody>(std::move(req), road, std::move(t), limit);
    if (auto refusal = later->intake.early_refusal()) return std::move(*refusal);
    HttpResponse wait;
    wait.read_body = std::move(later);
    return wait;
  }
  if (auto refusal = read_body(req, limit, t.ctx, t.uploads)) return std::move(*refusal);
  return road_tail(road, t);
}

}  // namespace

bool valid_traceparent(std::string_view t) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t d = t.find('-');
    parts.push_back(t.substr(0, d));
    if (d == std::string_view::npos) break;
    t.remove_prefix(d + 1);
  }
  auto all_zero = [](std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; };
  return parts.size() == 4 && parts[0] == "00" && parts[1].size() == 32 && is_hex_lower(parts[1]) &&
         !all_zero(parts[1]) && parts[2].size() == 16 && is_hex_lower(parts[2]) && !all_zero(parts[2]) &&
         parts[3].size() == 2 && is_hex_lower(parts[3]);
}

bool has_dot_segment(std::string_view path) {
  // On the decoded path, so that no escape of a dot or a slash hides one.
  std::string p = percent_decode_path(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string_view rest = p;
  while (true) {
    std::size_t s = rest.find('/');
    std::string_view piece = rest.substr(0, s);
    if (piece == "." || piece == "..") return true;
    if (s == std::string_view::npos) return false;
    rest.remove_prefix(s + 1);
  }
}

void buffer_answer(HttpResponse& r) {
  if (!r.header("content-length")) set_header(r.headers, "content-length", std::to_string(r.body_size()));
  r.body.clear();
  r.file.reset();
}

HttpResponse handle_app_request(HttpRequest& req) {
  Road road(req);
  try {
    return main_road(road);
  } catch (const std::exception& e) {
    return road.finish(internal_error(std::string("an exception escaped the request: ") + e.what(), road.idv()), false);
  } catch (...) {
    return road.finish(internal_error("an exception escaped the request", road.idv()), false);
  }
}

Abandon handle_app_request_async(HttpRequest& req, Reply reply) {
  auto p = std::make_shared<ParkedRoad>(std::move(req));
  HttpResponse r;
  try {
    r = main_road(p->road);
  } catch (const std::exception& e) {
    r = p->road.finish(internal_error(std::string("an exception escaped the request: ") + e.what(), p->road.idv()), false);
    p->road.parked.reset();
    p->road.held.reset();
  } catch (...) {
    r = p->road.finish(internal_error("an exception escaped the request", p->road.idv()), false);
    p->road.parked.reset();
    p->road.held.reset();
  }
  if (!p->later()) {
    reply(std::move(r));
    return {};
  }
  return answer_later(p, std::move(reply));
}

}  // namespace tessaran
