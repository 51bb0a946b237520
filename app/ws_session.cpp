// A WebSocket session: its entry in the socket table, the app's handler run
// once for the life of the connection, and the two relays between the
// connection and the queues. The reader reads only when the incoming queue
// took its last message, so a client that outruns the handler is held back
// by TCP; the writer takes the next outgoing item only once the last write
// is done, and sends an empty ping on every tick of its timer. When the
// connection is over (the reader saw its end or a write failed) and the
// handler has not finished
// within a grace period, the handler is cancelled and its entry released,
// so a handler that ignores the end cannot hold the worker's tables.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/event_loop.h"
#include "app/worker_app.h"
#include "app/ws_module.h"
#include "app/ws_state.h"
#include "edge/errors.h"
#include "edge/serve.h"
#include "ops/log.h"

namespace tessaran {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kQueueCapacity = 64;
constexpr auto kAbandonGrace = std::chrono::seconds(10);
constexpr auto ping_every = std::chrono::seconds(30);

struct Session : std::enable_shared_from_this<Session> {
  RequestContext ctx;
  std::string method;  // the upgrade request's
  std::uint64_t id = 0;
  std::optional<std::uint32_t> parked;
  StepHandle step = 0;
  bool over = false;
  std::unique_ptr<asio::steady_timer> grace;

  // Step 7 and 8: the failure line, then the entry goes.
  void end(std::optional<std::string> error) {
    if (over) return;
    over = true;
    parked.reset();
    if (grace) grace->cancel();
    if (error) {
      std::string rid = ctx.request_id ? *ctx.request_id : make_request_id();
      write_stderr_line("tessaran-server: websocket " + method + " " + ctx.path + " " + rid + ": " + *error);
    }
    ws_state().sockets.erase(id);
  }

  // The connection is over (the reader saw its end, or a write failed):
  // a handler still running gets a grace period, then is cancelled.
  void connection_over() {
    if (over || !parked || grace) return;
    asio::io_context* io = current_worker_io();
    if (!io) return;
    grace = std::make_unique<asio::steady_timer>(*io, kAbandonGrace);
    grace->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->over || !self->parked) return;
      std::uint32_t rid = *self->parked;
      drop_request_step(self->step);
      (void)cancel_app_request(rid);
      self->end(std::nullopt);
    });
  }
};

struct Reader : std::enable_shared_from_this<Reader> {
  std::shared_ptr<WsChannel> ch;
  WsInQueue::Sender tx;
  std::weak_ptr<Session> session;

  void next() {
    ch->read([self = shared_from_this()](WsChannel::Got got, std::string data) {
      WsIncoming item;
      item.kind = got == WsChannel::Got::Text     ? WsIncoming::Kind::Text
                  : got == WsChannel::Got::Binary ? WsIncoming::Kind::Binary
                                                  : WsIncoming::Kind::Closed;
      item.data = std::move(data);
      bool last = item.kind == WsIncoming::Kind::Closed;
      if (last)
        if (auto s = self->session.lock()) s->connection_over();
      self->tx.put(std::move(item), [self, last](bool ok) {
        if (!ok || last) return self->end();
        self->next();
      });
    });
  }
  void end() {
    tx.release();
    ch.reset();
  }
};

struct Writer : std::enable_shared_from_this<Writer> {
  Writer(std::shared_ptr<WsChannel> c, WsOutQueue::Receiver r, asio::io_context& io)
      : ch(std::move(c)), rx(std::move(r)), tick(io) {}
  std::shared_ptr<WsChannel> ch;
  WsOutQueue::Receiver rx;
  asio::steady_timer tick;
  std::weak_ptr<Session> session;
  std::optional<WsMessage> held;  // taken from the queue while a write was under way
  bool busy = false, getting = false, ping_due = false, queue_ended = false, ended = false;

  void start() {
    tick.expires_after(ping_every);
    arm_tick();
    get();
  }
  void arm_tick() {
    tick.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->ended) return;
      self->tick.expires_at(self->tick.expiry() + ping_every);
      self->arm_tick();
      if (self->busy) {
        self->ping_due = true;
        return;
      }
      WsMessage ping;
      ping.kind = WsMessage::Kind::Ping;
      self->send(std::move(ping));
    });
  }
  void get() {
    if (getting || held || queue_ended || ended) return;
    getting = true;
    rx.get([self = shared_from_this()](std::optional<WsMessage> m) {
      self->getting = false;
      if (self->ended) return;
      if (!m) {
        self->queue_ended = true;
        if (!self->busy) self->send_final();
        return;
      }
      if (self->busy) self->held = std::move(*m);
      else self->send(std::move(*m));
    });
  }
  void send(WsMessage m) {
    busy = true;
    bool closing = m.kind == WsMessage::Kind::Close;
    ch->write(std::move(m), [self = shared_from_this(), closing](bool ok) {
      self->busy = false;
      if (!ok)
        if (auto s = self->session.lock()) s->connection_over();
      if (!ok || closing) return self->end();
      self->next();
    });
    if (!closing) get();
  }
  void next() {
    if (held) {
      WsMessage m = std::move(*held);
      held.reset();
      return send(std::move(m));
    }
    if (ping_due) {
      ping_due = false;
      WsMessage ping;
      ping.kind = WsMessage::Kind::Ping;
      return send(std::move(ping));
    }
    if (queue_ended) return send_final();
    get();
  }
  // No sender is left: a close frame without a code, then the end.
  void send_final() {
    WsMessage m;
    m.kind = WsMessage::Kind::Close;
    send(std::move(m));
  }
  void end() {
    if (ended) return;
    ended = true;
    held.reset();
    rx.close();
    tick.cancel();
    ch.reset();
  }
};

}  // namespace

void ws_defer(std::function<void()> fn) {
  if (asio::io_context* io = current_worker_io()) return asio::post(*io, std::move(fn));
  fn();
}

void start_websocket_session(std::shared_ptr<WsChannel> channel, RequestContext ctx) {
  asio::io_context* io = current_worker_io();
  if (!io || !channel) return;
  auto [out_tx, out_rx] = WsOutQueue::make(kQueueCapacity);
  auto [in_tx, in_rx] = WsInQueue::make(kQueueCapacity);
  auto session = std::make_shared<Session>();
  auto reader = std::make_shared<Reader>();
  reader->ch = channel;
  reader->tx = std::move(in_tx);
  reader->session = session;
  auto writer = std::make_shared<Writer>(channel, std::move(out_rx), *io);
  writer->session = session;
  channel.reset();
  reader->next();
  writer->start();

  WsWorkerState& st = ws_state();
  session->id = ++st.next_id;
  st.sockets.emplace(session->id, WsSocket{std::move(out_tx), std::move(in_rx)});
  session->method = std::move(ctx.method);
  session->ctx = std::move(ctx);
  RequestContext& c = session->ctx;
  c.method = "WEBSOCKET";
  c.body.clear();
  c.form_fields.clear();
  c.uploads.clear();
  c.websocket_id = session->id;

  DispatchOutcome d = dispatch_to_app(c);
  switch (d.kind) {
    case DispatchOutcome::Answer: return session->end(std::nullopt);
    case DispatchOutcome::Failed:
    case DispatchOutcome::Unavailable: return session->end(std::move(d.error));
    case DispatchOutcome::Pending: break;
  }
  session->parked = d.id;
  session->step = start_request_step(d.id, std::nullopt, [session](ParkedResult r) {
    if (r.failed) return session->end(std::move(r.error));
    session->end(std::nullopt);
  });
}

void ws_worker_reset() {
  WsWorkerState& st = ws_state();
  st.sockets.clear();
  st.completions.clear();
}

}  // namespace tessaran
