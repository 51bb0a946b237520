// forward_request and the chunk pump. A forwarding is one shared record
// whose reply callback holds it weakly: giving it up drops the waiting
// entry and queues a Cancel, and a head that comes later finds nobody.
#include "pool/forward.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>

#include "app/upload_table.h"
#include "edge/errors.h"
#include "edge/serve.h"
#include "ops/log.h"
#include "vm/text.h"

namespace tessaran {

void poll_chunk(std::size_t worker, std::uint32_t id, std::shared_ptr<ChannelSender> tx);

namespace {

using nlohmann::json;

// Runs `f` from this thread's loop rather than inside the caller.
void later(std::function<void()> f) {
  if (boost::asio::io_context* io = current_worker_io()) boost::asio::post(*io, std::move(f));
  else f();
}

ForwardAnswer ready_answer(HttpResponse r) {
  ForwardAnswer a;
  a.ready = std::move(r);
  return a;
}

struct Forwarding {
  std::size_t worker = 0;
  std::uint32_t id = 0;
  bool done = false;
  std::optional<std::string> request_id;
  ForwardDone reply;
};

struct Pump : std::enable_shared_from_this<Pump> {
  std::size_t worker;
  std::uint32_t id;
  std::shared_ptr<ChannelSender> tx;
  bool over = false;
  Pump(std::size_t w, std::uint32_t i, std::shared_ptr<ChannelSender> t) : worker(w), id(i), tx(std::move(t)) {}

  void ask() {
    if (over) return;
    if (tx->receiver_gone()) return gone();
    pool_send({}, worker, id, WorkerFrameKind::NextChunk, [self = shared_from_this()](SendResult r) { self->got(std::move(r)); });
  }

  void gone() {
    if (std::exchange(over, true)) return;
    if (CPythonPool* p = cpython_pool()) {
      p->forget(worker, id);
      p->cancel(worker, id);
    }
  }

  void failed(std::string text) {
    over = true;
    write_stderr_line(fmt::format("tessaran-server: stream {} failed: {}", id, text));
    tx->fail(std::move(text));
  }

  void got(SendResult r) {
    if (over) return;
    if (!r) return failed(r.error().text);
    if (r->kind != static_cast<std::uint8_t>(WorkerFrameKind::Chunk) || r->payload.empty())
      return failed("a CPython worker answered a chunk out of turn");
    char type = r->payload[0];
    if (type == 1) {
      over = true;
      tx.reset();  // the body ends normally
      return;
    }
    if (type != 0) return failed(utf8_lossy(std::string_view(r->payload).substr(1)));
    put(r->payload.substr(1));
  }

  void put(std::string piece) {
    if (tx->receiver_gone()) return gone();
    if (!tx->has_room()) {
      tx->when_room([self = shared_from_this(), piece = std::move(piece)]() mutable {
        later([self, piece = std::move(piece)]() mutable { self->put(std::move(piece)); });
      });
      return;
    }
    (void)tx->send(std::move(piece));
    ask();
  }
};

void answer_head(const std::shared_ptr<Forwarding>& f, SendResult r) {
  if (f->done) return;
  f->done = true;
  ForwardDone reply = std::exchange(f->reply, nullptr);
  if (!reply) return;
  std::optional<std::string_view> rid;
  if (f->request_id) rid = *f->request_id;
  ForwardAnswer out;
  if (!r) {
    out.ready = r.error().pool_not_running ? internal_error(r.error().text, rid) : worker_gone_answer(rid, r.error().text);
    return reply(std::move(out));
  }
  auto head = parse_response_head(*r);
  if (!head) {
    out.ready = internal_error(head.error(), rid);
    return reply(std::move(out));
  }
  out.status = head->status;
  out.headers = std::move(head->headers);
  if (head->stream) {
    auto [tx, rx] = make_channel();
    out.stream = std::move(rx);
    poll_chunk(f->worker, f->id, std::move(tx));
  } else {
    out.body = std::move(head->body);
  }
  reply(std::move(out));
}

}  // namespace

namespace {

void put_pairs(std::string& out, const TextPairs& pairs) {
  out += '[';
  bool first = true;
  for (const auto& [n, v] : pairs) {
    if (!std::exchange(first, false)) out += ',';
    out += '[';
    append_json_str(out, n);
    out += ',';
    append_json_str(out, v);
    out += ']';
  }
  out += ']';
}

// The Request object written straight into `out`, keys in byte order
// ("a" "f" "h" "i" "m" "p" "q" "r" "s" "t" "u" "w").
void put_request_json(std::string& out, const RequestContext& ctx) {
  out += '{';
  if (ctx.route) {
    out += "\"a\":";
    put_pairs(out, ctx.route->params);
    out += ',';
  }
  if (!ctx.form_fields.empty()) {
    out += "\"f\":";
    put_pairs(out, ctx.form_fields);
    out += ',';
  }
  out += "\"h\":";
  put_pairs(out, ctx.headers);
  if (ctx.request_id) {
    out += ",\"i\":";
    append_json_str(out, *ctx.request_id);
  }
  out += ",\"m\":";
  append_json_str(out, ctx.method);
  out += ",\"p\":";
  append_json_str(out, ctx.path);
  out += ",\"q\":";
  append_json_str(out, ctx.query);
  if (ctx.route) fmt::format_to(std::back_inserter(out), ",\"r\":{}", ctx.route->index);
  if (ctx.session) {
    out += ",\"s\":";
    append_json_str(out, *ctx.session);
  }
  if (ctx.trace) {
    out += ",\"t\":";
    append_json_str(out, *ctx.trace);
  }
  if (!ctx.uploads.empty()) {
    json u = json::array();
    for (const Upload& up : ctx.uploads) {
      auto path = with_upload(up.id);
      u.push_back({{"field", up.field},
                   {"filename", up.filename},
                   {"safe_name", safe_file_name(up.filename)},
                   {"content_type", up.content_type},
                   {"size", up.size},
                   {"path", path ? path->string() : std::string()}});
    }
    out += ",\"u\":";
    out += u.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (ctx.user) {
    out += ",\"w\":";
    append_json_str(out, *ctx.user);
  }
  out += '}';
}

void patch_le32(std::string& out, std::size_t at, std::size_t v) {
  std::string b;
  put_le32(b, static_cast<std::uint32_t>(v));
  out.replace(at, 4, b);
}

}  // namespace

std::string request_json(const RequestContext& ctx) {
  std::string out;
  put_request_json(out, ctx);
  return out;
}

std::string request_frame(const RequestContext& ctx, std::uint32_t id) {
  std::string out;
  std::size_t guess = 64 + ctx.path.size() + ctx.query.size() + ctx.body.size();
  for (const auto& [n, v] : ctx.headers) guess += n.size() + v.size() + 8;
  out.reserve(guess);
  out.append(kFrameHeader + 4, '\0');
  out[4] = static_cast<char>(WorkerFrameKind::Request);
  patch_le32(out, 5, id);
  put_request_json(out, ctx);
  patch_le32(out, kFrameHeader, out.size() - kFrameHeader - 4);
  out.append(ctx.body);
  patch_le32(out, 0, out.size() - 4);
  return out;
}

namespace {

// The head as this worker module writes it: {"s":N,"h":[["n","v"],...]}
// and optionally ,"stream":true, strings of printable ASCII without
// escapes. Anything else is left to the full JSON reader.
bool quick_head(std::string_view j, ParsedHead& h) {
  std::size_t i = 0;
  auto eat = [&](std::string_view lit) {
    if (j.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  };
  auto text = [&](std::string& out) {
    if (i >= j.size() || j[i] != '"') return false;
    std::size_t start = ++i;
    for (; i < j.size(); ++i) {
      auto c = static_cast<unsigned char>(j[i]);
      if (c == '"') break;
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    if (i >= j.size()) return false;
    out.assign(j.data() + start, i - start);
    ++i;
    return true;
  };
  if (!eat("{\"s\":")) return false;
  std::uint32_t status = 0;
  std::size_t digits = 0;
  for (; i < j.size() && j[i] >= '0' && j[i] <= '9' && digits < 4; ++i, ++digits) status = status * 10 + (j[i] - '0');
  if (digits == 0 || digits > 3 || (digits > 1 && j[i - digits] == '0')) return false;
  if (!eat(",\"h\":[")) return false;
  std::vector<std::pair<std::string, std::string>> headers;
  if (!eat("]")) {
    while (true) {
      std::pair<std::string, std::string> p;
      if (!eat("[") || !text(p.first) || !eat(",") || !text(p.second) || !eat("]")) return false;
      headers.push_back(std::move(p));
      if (eat("]")) break;
      if (!eat(",")) return false;
    }
  }
  bool stream = eat(",\"stream\":true");
  if (!eat("}") || i != j.size()) return false;
  h.status = static_cast<std::uint16_t>(status);
  h.headers = std::move(headers);
  h.stream = stream;
  return true;
}

}  // namespace

std::expected<ParsedHead, std::string> parse_response_head(const WorkerReply& reply) {
  if (reply.kind != static_cast<std::uint8_t>(WorkerFrameKind::ResponseHead) || reply.payload.size() < 4)
    return std::unexpected(std::string("a CPython worker answered out of turn"));
  auto split = split_json_payload(reply.payload);
  if (!split) return std::unexpected(std::string("a CPython worker answered a head whose JSON runs past its frame"));
  ParsedHead h;
  if (quick_head(split->json, h)) {
    if (!h.stream) h.body = std::string(split->rest);
    return h;
  }
  json doc;
  try {
    doc = json::parse(split->json);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (doc.is_object()) {
    if (auto s = doc.find("s"); s != doc.end() && s->is_number_integer()) {
      if (s->is_number_unsigned()) h.status = static_cast<std::uint16_t>(s->get<std::uint64_t>() & 0xffff);
      else if (s->get<std::int64_t>() >= 0) h.status = static_cast<std::uint16_t>(s->get<std::int64_t>() & 0xffff);
    }
    if (auto hs = doc.find("h"); hs != doc.end() && hs->is_array())
      for (const auto& e : *hs)
        if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
          h.headers.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    if (auto st = doc.find("stream"); st != doc.end() && st->is_boolean()) h.stream = st->get<bool>();
  }
  if (!h.stream) h.body = std::string(split->rest);
  return h;
}

HttpResponse worker_gone_answer(std::optional<std::string_view> request_id, std::string_view text) {
  std::string fault = fault_id_of(request_id);
  write_stderr_line(fmt::format("tessaran-server: 503 {}: {}", fault, text));
  return fault_answer(503, "a worker went away; try again", fault);
}

std::function<void()> forward_request(const RequestContext& ctx, ForwardDone done) {
  std::optional<std::string_view> rid;
  if (ctx.request_id) rid = *ctx.request_id;
  CPythonPool* pool = cpython_pool();
  if (!pool) {
    done(ready_answer(internal_error("the CPython pool is not running", rid)));
    return {};
  }
  auto worker = pool->pick_worker();
  if (!worker) {
    done(ready_answer(worker_gone_answer(rid, worker.error())));
    return {};
  }
  auto f = std::make_shared<Forwarding>();
  f->worker = *worker;
  f->id = pool->take_request_id();
  f->request_id = ctx.request_id;
  f->reply = std::move(done);
  pool->send_frame(request_frame(ctx, f->id), f->worker, f->id, [f](SendResult r) { answer_head(f, std::move(r)); });
  return [f] {
    if (std::exchange(f->done, true)) return;
    f->reply = nullptr;
    if (CPythonPool* p = cpython_pool()) {
      p->cancel(f->worker, f->id);
      p->forget(f->worker, f->id);
    }
  };
}

std::vector<std::pair<std::string, std::string>> cpython_cors_headers(const std::string& origin,
                                                                   std::chrono::milliseconds wait) {
  std::vector<std::pair<std::string, std::string>> out;
  CPythonPool* pool = cpython_pool();
  if (!pool) return out;
  auto worker = pool->pick_worker();
  if (!worker) return out;
  std::uint32_t id = pool->take_request_id();
  auto got = std::make_shared<std::promise<SendResult>>();
  std::future<SendResult> answer = got->get_future();
  pool->send(origin, *worker, id, WorkerFrameKind::CorsQuery, [got](SendResult r) { got->set_value(std::move(r)); },
             true);
  if (answer.wait_for(wait) != std::future_status::ready) {
    pool->forget(*worker, id);
    return out;
  }
  SendResult r = answer.get();
  if (!r || r->kind != static_cast<std::uint8_t>(WorkerFrameKind::CorsAnswer)) return out;
  try {
    json doc = json::parse(r->payload);
    if (!doc.is_array()) return out;
    for (const auto& e : doc) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) return {};
      out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    }
  } catch (const json::exception&) {
    return {};
  }
  return out;
}

void poll_chunk(std::size_t worker, std::uint32_t id, std::shared_ptr<ChannelSender> tx) {
  auto pump = std::make_shared<Pump>(worker, id, std::move(tx));
  std::weak_ptr<Pump> weak = pump;
  pump->tx->when_gone([weak] {
    if (auto p = weak.lock()) later([p] { p->gone(); });
  });
  pump->ask();
}

}  // namespace tessaran
