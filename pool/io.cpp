// The thread "cpython-io": one connection task per worker index moving
// frames between its connection and the rest of the server, the acceptor
// for restarted workers with a hello reader per connection, and restarts
// with a back-off. Everything here runs on this thread's io_context;
// request threads meet it only through the queues, the waiting maps and
// the up flags. A stale callback (of a connection already given up) is
// recognised by its generation and does nothing.
#include <pthread.h>
#include <sys/wait.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/log.h"
#include "ops/settings.h"
#include "pool/hello.h"
#include "pool/pool.h"

namespace tessaran {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t kWriteBatch = 1'048'576;
constexpr auto kFirstDelay = std::chrono::milliseconds(100);
constexpr auto kMaxDelay = std::chrono::seconds(5);
// A worker lost sooner than this after it came back keeps its back-off.
constexpr auto kSteady = std::chrono::seconds(10);
// After start-up, a connection must say hello within this time.
constexpr auto kHelloTime = std::chrono::seconds(10);

void say(const std::string& text) { write_stderr_line("tessaran-server: " + text); }

bool is_loopback(const tcp::socket& s) {
  error_code ec;
  auto ep = s.remote_endpoint(ec);
  return !ec && ep.address().is_v4() && ep.address().to_v4() == asio::ip::address_v4::loopback();
}

struct Io;
struct HelloRead;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Io& io, std::size_t index);
  void serve(tcp::socket s);
  void start_down() { restart_after(); }

 private:
  void read();
  void write_more();
  void on_frame(WorkerFrame& f);
  void down();
  void restart_after();
  void launch();
  void wait_for_hello(Clock::time_point deadline);

  Io& io_;
  std::size_t index_;
  CPythonWorker& w_;
  std::optional<tcp::socket> sock_;
  FrameReader reader_{0};
  std::array<char, 65536> buf_{};
  std::string out_;
  bool writing_ = false;
  bool serving_ = false;
  std::uint64_t gen_ = 0;
  std::chrono::milliseconds delay_ = kFirstDelay;
  Clock::time_point up_since_ = Clock::now();
  asio::steady_timer timer_;
};

struct Io {
  asio::io_context ctx;
  std::shared_ptr<WorkerLaunch> launch;
  CPythonPool* pool = nullptr;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::deque<tcp::socket>> handover;
  std::optional<tcp::acceptor> acceptor;

  void accept();
  void read_hello(std::shared_ptr<tcp::socket> s);
  void hello_step(std::shared_ptr<HelloRead> h);
};

Conn::Conn(Io& io, std::size_t index) : io_(io), index_(index), w_(*io.pool->workers[index]), timer_(io.ctx) {}

void Conn::serve(tcp::socket s) {
  sock_.emplace(std::move(s));
  error_code ec;
  sock_->set_option(tcp::no_delay(true), ec);
  serving_ = true;
  writing_ = false;
  ++gen_;
  reader_ = FrameReader(frame_length_cap(body_limit()));
  std::weak_ptr<Conn> weak = weak_from_this();
  asio::io_context& ctx = io_.ctx;
  w_.queue->set_waker([weak, &ctx] {
    asio::post(ctx, [weak] {
      if (auto c = weak.lock()) c->write_more();
    });
  });
  read();
  write_more();
}

void Conn::read() {
  sock_->async_read_some(asio::buffer(buf_), [self = shared_from_this(), g = gen_](error_code ec, std::size_t n) {
    if (g != self->gen_) return;
    if (ec) return self->down();
    self->reader_.feed(std::string_view(self->buf_.data(), n));
    WorkerFrame f;
    while (true) {
      auto st = self->reader_.next(f);
      if (st == FrameReader::Status::need_more) break;
      if (st == FrameReader::Status::too_long) {
        say(fmt::format("CPython worker {} sent a frame over the length limit; its connection is dropped",
                        self->index_));
        return self->down();
      }
      self->on_frame(f);
    }
    self->read();
  });
}

void Conn::write_more() {
  if (!serving_ || writing_) return;
  if (w_.queue->closed()) return down();
  out_.clear();
  if (!w_.queue->take(out_, kWriteBatch)) return;
  writing_ = true;
  asio::async_write(*sock_, asio::buffer(out_), [self = shared_from_this(), g = gen_](error_code ec, std::size_t) {
    if (g != self->gen_) return;  // a write of a connection already given up
    self->writing_ = false;
    if (ec) return self->down();
    self->write_more();
  });
}

void Conn::on_frame(WorkerFrame& f) {
  if (f.kind == static_cast<std::uint8_t>(WorkerFrameKind::Publish)) {
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(f.payload);
    } catch (const nlohmann::json::exception&) {
      return;
    }
    nlohmann::json out = nlohmann::json::object();
    out["m"] = doc.is_object() && doc.contains("m") ? doc["m"] : nlohmann::json();
    out["t"] = doc.is_object() && doc.contains("t") ? doc["t"] : nlohmann::json();
    out["s"] = io_.pool->next_broadcast.fetch_add(1) + 1;
    std::string frame = encode_frame(WorkerFrameKind::Broadcast, 0, out.dump());
    for (auto& w : io_.pool->workers) (void)w->queue->push(frame);
    return;
  }
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(w_.mu);
    auto it = w_.waiting.find(f.id);
    if (it == w_.waiting.end()) return;
    slot = std::move(it->second);
    w_.waiting.erase(it);
  }
  slot->deliver(WorkerReply{f.kind, std::move(f.payload)});
}

void Conn::down() {
  if (!serving_) return;
  serving_ = false;
  ++gen_;
  error_code ec;
  sock_->close(ec);
  std::unordered_map<std::uint32_t, std::shared_ptr<ReplySlot>> failed;
  {
    std::lock_guard lock(w_.mu);
    w_.up = false;
    failed.swap(w_.waiting);
  }
  failed.clear();  // each waiter fails: "exited while answering"
  w_.queue->discard();
  if (pool_stopping()) return;
  if (Clock::now() - up_since_ >= kSteady) delay_ = kFirstDelay;
  say(fmt::format("CPython worker {} exited; starting another", index_));
  restart_after();
}

void Conn::restart_after() {
  timer_.expires_after(delay_);
  delay_ = std::min<std::chrono::milliseconds>(delay_ * 2, kMaxDelay);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->launch();
  });
}

void Conn::launch() {
  if (pool_stopping()) return;
  if (auto r = spawn_cpython_worker(*io_.launch, index_); !r) {
    say(fmt::format("CPython worker {} would not start: {}", index_, r.error()));
    return restart_after();
  }
  wait_for_hello(Clock::now() + pool_start_deadline());
}

// Polls the hand-over channel and the new process every 50 ms: a worker
// that dies before its hello (an app that fails at import) is retried after
// the back-off, not after the whole deadline.
void Conn::wait_for_hello(Clock::time_point deadline) {
  auto& waiting = io_.handover[index_];
  if (!waiting.empty()) {
    tcp::socket s = std::move(waiting.front());
    waiting.pop_front();
    w_.queue->discard();
    {
      std::lock_guard lock(w_.mu);
      w_.up = true;
    }
    up_since_ = Clock::now();
    say(fmt::format("CPython worker {} is back", index_));
    return serve(std::move(s));
  }
  if (pool_stopping()) return;
  std::optional<std::string> ended;
  {
    WorkerProcessTable& t = *io_.launch->processes;
    std::lock_guard lock(t.mu);
    if (auto& c = t.slots[index_]; c && !c->ended) {
      int st = 0;
      if (::waitpid(c->pid, &st, WNOHANG) == c->pid) {
        c->ended = true;
        c->status = st;
        ended = exit_status_text(st);
      }
    }
  }
  if (ended) {
    say(fmt::format("CPython worker {} would not start: it exited before it was ready ({})", index_, *ended));
    return restart_after();
  }
  if (Clock::now() >= deadline) {
    say(fmt::format("CPython worker {} did not load the app in time", index_));
    return restart_after();
  }
  timer_.expires_after(std::chrono::milliseconds(50));
  timer_.async_wait([self = shared_from_this(), deadline](error_code ec) {
    if (!ec) self->wait_for_hello(deadline);
  });
}

void Io::accept() {
  acceptor->async_accept([this](error_code ec, tcp::socket s) {
    if (!ec && is_loopback(s)) read_hello(std::make_shared<tcp::socket>(std::move(s)));
    accept();
  });
}

struct HelloRead {
  std::shared_ptr<tcp::socket> sock;
  FrameReader reader{frame_length_cap(body_limit())};
  std::array<char, 4096> buf{};
  asio::steady_timer timer;
  explicit HelloRead(asio::io_context& ctx, std::shared_ptr<tcp::socket> s) : sock(std::move(s)), timer(ctx) {}
};

void Io::read_hello(std::shared_ptr<tcp::socket> s) {
  auto h = std::make_shared<HelloRead>(ctx, std::move(s));
  h->timer.expires_after(kHelloTime);
  h->timer.async_wait([weak = std::weak_ptr<HelloRead>(h)](error_code ec) {
    if (auto h = weak.lock(); h && !ec) {
      error_code ignored;
      h->sock->close(ignored);
    }
  });
  hello_step(h);
}

void Io::hello_step(std::shared_ptr<HelloRead> h) {
  h->sock->async_read_some(asio::buffer(h->buf), [this, h](error_code ec, std::size_t n) {
    if (ec) return (void)h->timer.cancel();
    h->reader.feed(std::string_view(h->buf.data(), n));
    WorkerFrame f;
    auto st = h->reader.next(f);
    if (st == FrameReader::Status::too_long) return (void)h->timer.cancel();
    if (st == FrameReader::Status::need_more) return hello_step(h);
    h->timer.cancel();
    if (f.kind != static_cast<std::uint8_t>(WorkerFrameKind::Hello)) return;
    auto hello = tessaran::read_hello(f.payload);
    if (!hello || !hello->token_ok) {
      say("a connection to the workers' socket did not carry this server's token; dropped");
      return;
    }
    if (hello->error) {
      say(fmt::format("CPython worker {} could not load the app:\n{}", f.id, *hello->error));
      return;
    }
    if (f.id < handover.size()) handover[f.id].push_back(std::move(*h->sock));
  });
}

}  // namespace

void cpython_io_thread(std::vector<KeptConnection> kept, int listener, std::shared_ptr<WorkerLaunch> launch) {
  pthread_setname_np(pthread_self(), "cpython-io");
  Io io;
  io.launch = std::move(launch);
  io.pool = cpython_pool();
  std::size_t n = io.pool->workers.size();
  io.handover.resize(n);
  error_code ec;
  io.acceptor.emplace(io.ctx);
  io.acceptor->assign(tcp::v4(), listener, ec);
  if (ec) {
    for (auto& w : io.pool->workers) w->queue->close();
    return;
  }
  io.accept();
  std::vector<bool> has(n, false);
  for (auto& k : kept) {
    auto c = std::make_shared<Conn>(io, k.index);
    io.conns.push_back(c);
    tcp::socket s(io.ctx);
    s.assign(tcp::v4(), k.fd, ec);
    s.non_blocking(true, ec);
    c->serve(std::move(s));
    has[k.index] = true;
  }
  // An index whose first worker said hello twice under another's index is
  // started again like a lost one.
  for (std::size_t i = 0; i < n; ++i) {
    if (has[i]) continue;
    auto c = std::make_shared<Conn>(io, i);
    io.conns.push_back(c);
    c->start_down();
  }
  try {
    io.ctx.run();
  } catch (const std::exception& e) {
    say(std::string("cpython-io: ") + e.what());
  }
  for (auto& w : io.pool->workers) w->queue->close();
}

}  // namespace tessaran
