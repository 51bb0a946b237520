// The worker's accept loop and the connection driver, on one single-threaded
// io_context. A connection first waits for enough bytes to tell the HTTP/2
// preface from an HTTP/1 request (under the header time-out), then runs the
// HTTP/1 loop (Beast's parser, our own answer writer) or pumps an H2Session.
// Every wait of a connection has a deadline: the request head (header
// time-out, idle keep-alive included), a request body and each write of an
// answer (stall time-out), HTTP/2 pings. A connection object lives as long
// as some operation or timer of it is pending; closing cancels them all.
// Every socket has no-delay on. A plain connection waiting for its client
// holds no buffer (it waits for readability; see read_some), and large files
// leave plain HTTP/1 connections by sendfile.
#include "edge/serve.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <charconv>
#include <boost/asio.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_set>

#include "edge/accept_share.h"
#include "edge/conn_stream.h"
#include "edge/fd_budget.h"
#include "edge/h1_rules.h"
#include "edge/h2.h"
#include "edge/h2_limits.h"
#include "edge/mem_trim.h"
#include "edge/read_dry.h"
#include "edge/target.h"
#include "edge/tls.h"
#include "edge/ws_conn.h"
#include "vm/text.h"

namespace tessaran {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHeaderLimit = 16 * 1024;
// A head and what may follow it in one read; a streamed body reads more at once.
constexpr std::size_t kHeadBuffer = kHeaderLimit + 8192;
constexpr std::size_t kBodyReadBuffer = 64 * 1024;
// A body read into the connection's buffer (TLS, or a plain one holding
// what the parser left) that fills it doubles it, up to this: a sender that
// keeps the socket full gets fewer, larger receives (each costs a window
// update that wakes it), a slow one keeps the small buffer.
constexpr std::size_t kBodyReadMax = 256 * 1024;
// A plain connection's body read, into the worker's buffer: a fast sender
// often has more than kBodyReadMax waiting, and no connection holds a
// buffer while its body arrives. Twice this (1 MiB) was slower: the bytes
// no longer stay in the cache from the receive to the spool's write.
constexpr std::size_t kBodyReadShared = 512 * 1024;

// A request body for Beast's parser that is either kept (a short body read
// whole) or, once a BodyReader takes it, handed on from the read buffer as
// it is parsed: no copy into a string of its own, and no zero-fill of the
// room such a string grows by.
struct RequestBody {
  struct value_type {
    std::string text;
    BodyReader* sink = nullptr;  // set only while the connection reads into it
    bool refused = false;        // the sink said stop or let go: later bytes are dropped
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length && !body_.sink && *length <= kMaxBufferedBody) body_.text.reserve(static_cast<std::size_t>(*length));
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        std::string_view bytes(static_cast<const char*>(b.data()), b.size());
        n += bytes.size();
        if (body_.refused) continue;
        if (!body_.sink) body_.text.append(bytes);
        else if (!bytes.empty() && !body_.sink->feed(bytes)) body_.refused = true;
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};
using RequestParser = http::request_parser<RequestBody>;

constexpr std::size_t kFileChunk = 64 * 1024;
// Plain HTTP/1 file bodies past this go by sendfile; smaller ones are read
// into the head's buffer and leave with it in one write.
constexpr std::size_t kSendfileMin = 16 * 1024;
// One sendfile call moves at most this much, so a fast reader of a large
// file does not keep the other connections of the worker waiting.
constexpr std::size_t kSendfileStep = 1024 * 1024;
constexpr std::size_t kH2OutBudget = 256 * 1024;
// A batch passes its budget by at most a frame (file DATA frames go whole).
constexpr std::size_t kH2OutSlack = 64 * 1024 + 64;
// What one connection sends before the worker's others get their turn.
constexpr std::size_t kH2TurnBytes = 1024 * 1024;
// An HTTP/2 connection that read nothing for this long gives back its frame
// buffer's pages at the next tick.
constexpr auto kH2IdleRelease = std::chrono::milliseconds(500);
constexpr std::size_t kStreamBuffer = 16 * 1024;
// How many answers sent at once may go on nested before the loop takes over.
constexpr unsigned kH1Nesting = 4;

// The Date header value, rebuilt once a second per thread.
const std::string& http_date() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

// The answer headers the HTTP/1 writer frames itself, told apart by length
// first: most names an answer carries match none of them.
enum class FramingName { other, content_length, connection, transfer_encoding, date };
FramingName framing_name(std::string_view n) {
  switch (n.size()) {
    case 4: return n == "date"sv ? FramingName::date : FramingName::other;
    case 10: return n == "connection"sv ? FramingName::connection : FramingName::other;
    case 14: return n == "content-length"sv ? FramingName::content_length : FramingName::other;
    case 17: return n == "transfer-encoding"sv ? FramingName::transfer_encoding : FramingName::other;
    default: return FramingName::other;
  }
}

IpAddr ip_of(const asio::ip::address& a) {
  IpAddr ip;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::memcpy(ip.bytes.data(), b.data(), 4);
  } else {
    ip.v6 = true;
    auto b = a.to_v6().to_bytes();
    std::memcpy(ip.bytes.data(), b.data(), 16);
  }
  return ip;
}

}  // namespace

class Connection;

struct EdgeWorker::Impl {
  // Only this worker's thread touches its sockets and timers: other threads
  // reach it by post alone (the stop, WebSocket and stream wake-ups, the
  // pool's and the event loop's completions), the watchdog interrupts the
  // Vm, the accept share is atomics, metrics and the pool have loops of
  // their own. So the per-socket lock is left out; posting still locks.
  asio::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  int fd;
  tcp::acceptor acceptor{ioc};
  tcp::endpoint accepted_peer;  // filled by the accept itself: no getpeername
  asio::steady_timer pause{ioc};
  asio::steady_timer trim_timer{ioc};
  TrimPolicy trim;
  DriverSettings settings;
  AsyncService service;
  bool stopping = false;
  std::unordered_set<Connection*> conns;
  int share_slot = -1;  // this worker's count in the accept share
  // Standing aside from the backlog; the generation drops the waits of an
  // earlier stand-aside once it has ended.
  bool aside = false;
  unsigned aside_gen = 0;
  std::size_t upgraded = 0;  // connections that became WebSockets
  SSL_CTX* tls = nullptr;  // the shared one, held by settings.tls, when TLS is on
  // Plain reads land here and are taken at once (see Connection::read_some):
  // one buffer for the worker, not one per waiting connection.
  std::array<std::uint8_t, 16384> read_buf;
  // Plain HTTP/1 request bodies are read here (kBodyReadShared at a time,
  // made at the first such read) and parsed at once; only bytes the parser
  // leaves go to the connection's buffer.
  std::unique_ptr<std::uint8_t[]> body_buf;
  std::uint8_t* body_buffer() {
    if (!body_buf) body_buf.reset(new std::uint8_t[kBodyReadShared]);
    return body_buf.get();
  }
  // Plain HTTP/2 output is framed here and sent at once: one buffer for
  // the worker, warm in the cache, so file bytes are read into memory that
  // the send finds there. Only what the socket does not take is copied to
  // the connection's own buffer.
  std::string h2_out;
  std::vector<H2FileSpan> h2_spans;  // held file bytes that belong in h2_out
  std::vector<iovec> h2_iov;
  bool h2_out_busy = false;  // a batch is being framed into h2_out
  // Whether an idle connection's deferred try pays: up when a try found
  // bytes, down when not (a try that finds nothing costs one receive more
  // than the wait alone, one that finds bytes saves the wait's).
  int idle_score = 0;
  unsigned idle_skips = 0;
  // Answers sent at once whose follow-up runs nested in the caller's.
  unsigned h1_nesting = 0;
  bool idle_try_due() { return idle_score >= 0 || ++idle_skips % 8 == 0; }
  void idle_tried(bool found) { idle_score = std::clamp(idle_score + (found ? 1 : -1), -8, 8); }

  Impl(int f, DriverSettings s, AsyncService svc) : fd(f), settings(std::move(s)), service(std::move(svc)) {
    if (settings.tls) tls = settings.tls->ctx();
  }
  void do_accept();
  void stand_aside();
  void give_way();
  void back_in_share();
  bool backlog_waiting();
  void on_stop();
  // Once stopping, the loop ends when the last connection, HTTP or
  // WebSocket, has: work left after that (a WebSocket handler still
  // running, the app's loop) is dropped with the loop.
  void maybe_end() {
    if (stopping && conns.empty() && upgraded == 0) ioc.stop();
  }
  // Once a second: give memory back after a burst has gone.
  void trim_tick() {
    trim_timer.expires_after(std::chrono::seconds(1));
    trim_timer.async_wait([this](beast::error_code ec) {
      if (ec || stopping) return;
      if (trim.due(conns.size())) release_free_memory();
      trim_tick();
    });
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(EdgeWorker::Impl& w, ConnStream sock, ConnGuard guard, std::string ip,
             std::uint16_t port)
      : w_(w),
        sock_(std::move(sock)),
        deadline_(w.ioc),
        buf_(kHeadBuffer),
        guard_(std::move(guard)),
        ip_(std::move(ip)),
        port_(port) {
    w_.conns.insert(this);
    w_.trim.seen(w_.conns.size());
  }
  ~Connection() {
    w_.conns.erase(this);
    accept_share_set(w_.share_slot, w_.conns.size());
    w_.back_in_share();
    if (!upgraded_) fd_budget_give();  // else the WebSocket holds the place
    w_.maybe_end();
  }

  void start() {
    if (w_.stopping) on_stop();
    if (sock_.is_tls()) return tls_start();
    arm(w_.settings.header_timeout);
    detect();
  }

  // The accept loop's stop notice.
  void on_stop() {
    if (draining_ || closed_) return;
    draining_ = true;
    auto& t = timer(drain_timer_);
    t.expires_after(w_.settings.drain_delay);
    t.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->request_shutdown();
    });
  }

 private:
  // --- deadlines -------------------------------------------------------
  // The deadline is a time kept here; the timer is moved only when it must
  // end sooner than it would, so the arm per request costs no timer
  // operation. A timer that ends before the deadline waits on for the rest.
  void arm(std::chrono::nanoseconds d) {
    due_ = std::chrono::steady_clock::now() + d;
    if (timer_set_ && timer_at_ <= due_) return;
    set_timer(due_);
  }
  void set_timer(std::chrono::steady_clock::time_point at) {
    ++gen_;
    timer_at_ = at;
    timer_set_ = true;
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this(), g = gen_](beast::error_code ec) {
      if (g != self->gen_) return;  // moved or stopped since
      self->timer_set_ = false;
      if (ec || self->due_ == kNoDeadline) return;
      if (std::chrono::steady_clock::now() < self->due_) return self->set_timer(self->due_);
      self->due_ = kNoDeadline;
      self->on_deadline();
    });
  }
  // For good: the pending wait is cancelled (it holds the connection).
  void stop_deadline() {
    ++gen_;
    due_ = kNoDeadline;
    timer_set_ = false;
    deadline_.cancel();
  }
  // A body read through a BodyReader that stalls gets its answer (408);
  // every other deadline ends the connection.
  void on_deadline() {
    if (reader_ && !closed_ && !continue_pending_) return h1_body_end(BodyReader::End::stalled);
    // A short body read whole that stopped arriving: its read is cut, and
    // the request goes on as a body read as it arrives, which answers 408.
    if (small_body_pending_ && !closed_) {
      stalled_small_ = true;
      beast::error_code ec;
      sock_.socket().cancel(ec);
      return;
    }
    close();
  }
  // The wait may stay pending: it ends quietly.
  void disarm() { due_ = kNoDeadline; }

  void close() {
    if (closed_) return;
    closed_ = true;
    auto keep = shared_from_this();  // the abandon below may drop the reply's reference
    if (abandon_) std::exchange(abandon_, {})();
    unhook_body();
    reader_.reset();  // a body half read: the reader lets go of what it holds
    resp_.stream.reset();  // a body being streamed: its producer lets go
    stream_wake_ = {};
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    stop_deadline();
    if (drain_timer_) drain_timer_->cancel();
    if (tick_) tick_->cancel();
    guard_.release();
  }

  // Sends what is queued, then reads and drops what the client still sends
  // for a moment, so that unread request bytes do not turn into a reset that
  // destroys the answer on the client's side.
  void lingering_close() {
    if (closed_ || lingering_) return;
    lingering_ = true;
    if (sock_.is_tls()) return tls_close();
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    arm(std::chrono::seconds(2));
    if (!read_pending_) discard();  // else the pending read discards
  }
  void discard() {
    read_some([self = shared_from_this()](beast::error_code ec, const std::uint8_t*, std::size_t) {
      if (ec) self->close();
      else self->discard();
    });
  }

  // Reads what the client sent and hands it to `then` (error, bytes, count),
  // which must take the bytes before it returns. A plain socket is waited on
  // until readable and read into the worker's buffer, so a connection that
  // waits for its client holds no buffer; a TLS read needs one of the
  // connection's own that outlives it.
  template <class Then>
  void read_some(Then then) {
    if (sock_.is_tls()) {
      sock_.async_read_some(scratch(), [self = shared_from_this(), then = std::move(then)](
                                           beast::error_code ec, std::size_t n) mutable {
        then(ec, self->scratch_->data(), n);
      });
      return;
    }
    sock_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), then = std::move(then)](
                                                          beast::error_code ec) mutable {
      if (ec) return then(ec, nullptr, 0);
      auto& b = self->w_.read_buf;
      for (;;) {
        ssize_t n = ::recv(self->sock_.socket().native_handle(), b.data(), b.size(), MSG_DONTWAIT);
        if (n > 0) return then(beast::error_code{}, b.data(), static_cast<std::size_t>(n));
        if (n == 0) return then(beast::error_code(asio::error::eof), nullptr, 0);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return self->read_some(std::move(then));
        return then(beast::error_code(errno, boost::system::system_category()), nullptr, 0);
      }
    });
  }

  void request_shutdown() {
    if (closed_) return;
    shutdown_requested_ = true;
    if (h2_) {
      h2_->shutdown();
      h2_flush();
    } else if (idle_) {
      close();
    }
  }

  // --- TLS -------------------------------------------------------------
  // The handshake must finish within a fixed time of the accept; then the
  // connection goes on as a plain one does, under the header time-out.
  void tls_start() {
    arm(std::chrono::seconds(kTlsHandshakeSeconds));
    sock_.async_start([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return self->close();
      if (self->shutdown_requested_) return self->close();
      self->arm(self->w_.settings.header_timeout);
      self->detect();
    });
  }
  // The close notification, bounded like the plain lingering close. After
  // a whole HTTP/1 request with nothing sent behind it, the client has all
  // it is owed before ours, and a reset can cut nothing off: the socket
  // closes once ours is out, without a wake-up and a read for the client's.
  void tls_close() {
    arm(std::chrono::seconds(2));
    if (!h2_ && parser_ && parser_->is_done() && buf_.size() == 0) {
      sock_.async_send_close([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->closed_ || self->sock_.nothing_unread()) return self->close();
        self->sock_.async_close_notify([self](beast::error_code) { self->close(); });
      });
      return;
    }
    sock_.async_close_notify([self = shared_from_this()](beast::error_code) { self->close(); });
  }

  // --- protocol choice -------------------------------------------------
  void detect() {
    auto data = buf_.data();
    std::string_view got(static_cast<const char*>(data.data()), data.size());
    std::size_t n = std::min(got.size(), kPreface.size());
    if (got.substr(0, n) != kPreface.substr(0, n)) return h1_start();
    if (got.size() >= kPreface.size()) return h2_start();
    if (shutdown_requested_) return close();
    if (sock_.is_tls())  // into the head's buffer: no TLS read buffer of its own for HTTP/1
      return sock_.async_read_some(buf_.prepare(4096),
                                   [self = shared_from_this()](beast::error_code ec, std::size_t len) {
                                     if (ec) return self->close();
                                     self->buf_.commit(len);
                                     self->detect();
                                   });
    // A client's first bytes have mostly come by the accept: taken at once,
    // they need no wait for readiness (an epoll_ctl and a turn of the loop).
    ssize_t r;
    do r = ::recv(sock_.socket().native_handle(), w_.read_buf.data(), w_.read_buf.size(), MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r > 0) {
      std::memcpy(buf_.prepare(static_cast<std::size_t>(r)).data(), w_.read_buf.data(), static_cast<std::size_t>(r));
      buf_.commit(static_cast<std::size_t>(r));
      return detect();
    }
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return close();
    read_some([self = shared_from_this()](beast::error_code ec, const std::uint8_t* data, std::size_t len) {
      if (ec || self->closed_) return self->close();
      // What came, at its own size: no buffer larger than the request. (It
      // fits: detection reads on only while fewer than 24 bytes are in.)
      std::memcpy(self->buf_.prepare(len).data(), data, len);
      self->buf_.commit(len);
      self->detect();
    });
  }

  // --- HTTP/1 ----------------------------------------------------------
  void h1_new_parser() {
    idle_ = true;
    parser_ = std::make_unique<RequestParser>();
    parser_->header_limit(kHeaderLimit);
    // No limit yet: a large declared body is refused by not reading it, not
    // by failing the head. The limit is set before a body is read.
    parser_->body_limit(boost::none);
  }
  void h1_start() {
    h1_new_parser();
    // A whole head already read (the usual keep-alive case) is parsed here,
    // as Beast's read would parse it first, without the composed operation
    // and the post of its completion; its outcome goes on as the read's would.
    if (buf_.size() > 0) {
      beast::error_code ec;
      buf_.consume(parser_->put(buf_.data(), ec));
      if (ec != http::error::need_more && (ec || parser_->is_header_done())) return h1_on_header(ec);
    }
    h1_read_header();
  }
  void h1_read_header() {
    if (sock_.is_tls()) return h1_tls_read_header();
    http::async_read_header(sock_, buf_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->h1_on_header(ec);
                            });
  }

  // Over TLS the head is read into its buffer and parsed here as Beast's
  // read would (the same sizes, the same errors), without its two composed
  // operations around the session's read.
  void h1_tls_read_header() {
    const std::size_t room = beast::read_size(buf_, 65536);
    if (room == 0) return h1_on_header(http::error::buffer_overflow);
    sock_.async_read_some(buf_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->closed_) return;
      self->buf_.commit(n);
      if (ec == asio::error::eof) {
        // A head cut by the end of the stream is a partial message.
        if (!self->parser_->got_some()) return self->h1_on_header(http::error::end_of_stream);
        ec = {};
        self->parser_->put_eof(ec);
        return self->h1_on_header(ec);
      }
      if (ec) return self->h1_on_header(ec);
      while (self->buf_.size() > 0) {
        std::size_t used = self->parser_->put(self->buf_.data(), ec);
        self->buf_.consume(used);
        if (ec == http::error::need_more) break;
        if (ec || self->parser_->is_header_done()) return self->h1_on_header(ec);
        if (used == 0) break;
      }
      self->h1_tls_read_header();
    });
  }

  void h1_next() {
    if (shutdown_requested_) return lingering_close();
    arm(w_.settings.header_timeout);
    if (buf_.size() > 0 || sock_.is_tls()) {
      // Pipelined bytes, or TLS (whose stream may hold decrypted bytes the
      // socket no longer shows): parse on at once.
      if (out_.capacity() > 4096) std::string().swap(out_);
      return h1_start();
    }
    // An idle keep-alive connection holds no buffer and no parser. On a busy
    // worker its client's next request often comes while the others are
    // served, so the socket is tried once they had their turn: bytes found
    // then need no wait (which costs the poller a re-registration). Else,
    // and at once on a worker whose tries mostly find nothing, it waits for
    // the socket to turn readable and takes the bytes then.
    idle_ = true;
    std::string().swap(out_);
    buf_.shrink_to_fit();
    parser_.reset();
    // A socket drained at our last read gets its read queued at once: the
    // poll that runs anyway brings the next request, at no system call more.
    if (read_dry_supported() && !read_would_try(sock_.socket())) return h1_idle_wait();
    if (w_.idle_try_due()) return asio::post(w_.ioc, [self = shared_from_this()] { self->h1_idle_try(); });
    h1_idle_wait();
  }
  void h1_idle_try() {
    if (closed_) return;
    // Drained at our last read and no edge seen since: nothing to try.
    if (!read_would_try(sock_.socket())) return h1_idle_wait();
    bool found = h1_idle_recv();
    w_.idle_tried(found);
    if (!found && !closed_) h1_idle_wait();
  }
  // One receive into the worker's buffer: true when it found a request's
  // bytes (and went on with them); after finding none the socket is marked
  // drained, else the connection is closed at the end of the stream.
  bool h1_idle_recv() {
    auto& b = w_.read_buf;
    ssize_t n;
    do n = ::recv(sock_.socket().native_handle(), b.data(), b.size(), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      if (static_cast<std::size_t>(n) < b.size()) mark_read_dry(sock_.socket());
      h1_idle_take(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      close();
      return false;
    }
    mark_read_dry(sock_.socket());
    return false;
  }
  // A request read into the worker's buffer is parsed where it landed: only
  // what the parser leaves (the start of a body, a pipelined request, a head
  // not yet whole) is kept in the head's buffer. A head the parser refuses
  // is kept whole and parsed again from there, as the refusal reads it.
  void h1_idle_take(std::size_t n) {
    const std::uint8_t* got = w_.read_buf.data();
    h1_new_parser();
    beast::error_code ec;
    std::size_t used = parser_->put(asio::buffer(got, n), ec);
    if (ec && ec != http::error::need_more) {
      std::memcpy(buf_.prepare(n).data(), got, n);
      buf_.commit(n);
      return h1_start();
    }
    if (used < n) {
      std::memcpy(buf_.prepare(n - used).data(), got + used, n - used);
      buf_.commit(n - used);
    }
    if (ec != http::error::need_more && parser_->is_header_done()) return h1_on_header(ec);
    h1_read_header();
  }
  // A drained socket with nothing else queued on it gets a read queued for
  // its next edge, at no system call, into the worker's buffer: its
  // handler runs straight from the reactor's receive, before any other
  // read can land there, and a short read leaves the socket marked drained
  // for the next wait. Else a receive is tried at once (the reactor saw an
  // edge since), or the wait is one for readability.
  void h1_idle_wait() {
    tcp::socket& s = sock_.socket();
    if (read_dry_supported() && read_would_try(s) && (h1_idle_recv() || closed_)) return;
    if (read_dry_supported() && !read_would_try(s) && reactor_ops_idle(s))
      return s.async_read_some(asio::buffer(w_.read_buf), [self = shared_from_this()](beast::error_code ec,
                                                                                       std::size_t n) {
        if (self->closed_) return;
        if (ec) return self->close();
        if (n < self->w_.read_buf.size()) mark_read_dry(self->sock_.socket());
        self->h1_idle_take(n);
      });
    s.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->h1_start();
    });
  }

  void h1_on_header(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      if (ec == http::error::header_limit) return h1_refuse(request_line_fits() ? 431 : 414);
      if (ec == http::error::end_of_stream || ec == asio::error::eof || buf_.size() == 0 ||
          ec == asio::error::operation_aborted)
        return close();
      return h1_on_bad_head(ec == http::error::bad_version);
    }
    idle_ = false;
    auto& p = *parser_;
    HeadVerdict verdict = h1_check_head(p.get());
    if (verdict.refuse) return h1_refuse(verdict.refuse);
    // An absolute-form target is served by its path; its authority and the
    // Host header must name the same host.
    // An origin-form target (nearly every request) has nothing to take apart.
    if (auto t = p.get().target(); t.empty() || t.front() != '/') absolute_ = read_target_form(t);
    if (absolute_.bad) return h1_refuse(400);
    if (absolute_.absolute)
      if (auto h = p.get().find(http::field::host);
          h != p.get().end() && !ascii_iequals(trim_ows(h->value()), absolute_.authority))
        return h1_refuse(400);
    body_read_ = true;
    stalled_small_ = false;
    expect_continue_ = false;
    if (p.get().version() == 11)
      if (auto e = p.get().find(http::field::expect); e != p.get().end())
        expect_continue_ = beast::iequals(e->value(), "100-continue");
    if (verdict.framing == BodyFraming::chunked) {
      body_read_ = false;
    } else if (verdict.framing == BodyFraming::length) {
      if (verdict.length > kMaxBufferedBody) {
        body_read_ = false;
      } else {
        p.body_limit(kMaxBufferedBody);
        return h1_continue([self = shared_from_this()] {
          self->arm(self->w_.settings.stall_timeout);
          self->small_body_pending_ = true;
          http::async_read(self->sock_, self->buf_, *self->parser_,
                           [self](beast::error_code ec2, std::size_t) {
                             self->small_body_pending_ = false;
                             if (ec2 && self->stalled_small_ && !self->closed_) {
                               self->body_read_ = false;
                               return self->h1_dispatch();
                             }
                             if (ec2) return self->close();
                             self->h1_dispatch();
                           });
        });
      }
    }
    h1_dispatch();
  }

  // A head the parser refused. Empty lines before a request line are
  // skipped (a client may send them after a body); the rest is answered
  // once and the connection closed.
  void h1_on_bad_head(bool bad_version) {
    auto data = buf_.data();
    std::string_view got(static_cast<const char*>(data.data()), data.size());
    if (std::size_t n = leading_empty_lines(got); n > 0) {
      buf_.consume(n);
      return h1_start();
    }
    // A later HTTP/1 minor version is spoken as 1.1.
    if (bad_version)
      if (std::size_t at = later_minor_version_at(got); at != std::string_view::npos) {
        static_cast<char*>(buf_.data().data())[at] = '1';
        return h1_start();
      }
    h1_refuse(bad_version ? request_line_refusal(got) : 400);
  }

  // Whether the request line was read before the head passed its limit
  // (the parser takes it apart as soon as it is whole): if not, the target
  // is what is too long.
  bool request_line_fits() const { return !parser_->get().target().empty(); }

  static HeadVerdict h1_check_head(const http::request<RequestBody>& msg) {
    // One per thread, emptied each time: its lists keep their room, so a
    // head costs no allocation here. The views are dropped before return.
    thread_local H1Head head;
    head.transfer.clear();
    head.length.clear();
    head.host.clear();
    head.version = msg.version();
    for (const auto& f : msg) {
      switch (f.name()) {
        case http::field::transfer_encoding: head.transfer.push_back(f.value()); break;
        case http::field::content_length: head.length.push_back(f.value()); break;
        case http::field::host: head.host.push_back(f.value()); break;
        default: break;
      }
    }
    HeadVerdict verdict = check_head(head);
    head.transfer.clear();
    head.length.clear();
    head.host.clear();
    return verdict;
  }

  void h1_refuse(unsigned status) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                       "\r\ncontent-length: 0\r\nconnection: close\r\ndate: " + http_date() + "\r\n\r\n";
    out_ = std::move(head);
    arm(w_.settings.stall_timeout);
    asio::async_write(sock_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->lingering_close();
    });
  }

  void h1_dispatch() {
    disarm();
    auto& msg = parser_->get();
    HttpRequest req;
    set_text(req.method, msg.method_string());
    if (absolute_.absolute) req.target = std::move(absolute_.origin);
    else set_text(req.target, msg.target());
    req.version = msg.version() == 10 ? 10 : 11;
    req.headers.reserve(16);
    // Each header is written into its place: no name or value made first
    // and moved in. The name is lowered as it is copied.
    for (const auto& f : msg) {
      Header& h = req.headers.emplace_back();
      const std::string_view name = f.name_string();
      h.name.resize_and_overwrite(name.size(), [name](char* p, std::size_t) {
        for (std::size_t i = 0; i < name.size(); ++i) p[i] = ascii_lower_char(name[i]);
        return name.size();
      });
      set_text(h.value, f.value());
    }
    if (absolute_.absolute) {
      if (!req.header("host")) req.headers.push_back({"host", std::move(absolute_.authority)});
      absolute_ = {};
    }
    // A stalled short body hands on what had come, as a streamed one would.
    if (body_read_ || stalled_small_) req.body = std::move(msg.body().text);
    req.body_read = body_read_;
    req.body_streams = !body_read_;
    req.peer_ip = ip_;
    req.peer_port = port_;
    req.upgradable = true;
    req_head_ = req.method == "HEAD";
    req_version_ = req.version;
    keep_alive_ = parser_->keep_alive() && body_read_ && !shutdown_requested_;

    waiting_ = true;
    std::uint64_t at = ++answer_gen_;
    Abandon a = w_.service(req, [self = shared_from_this(), at](HttpResponse&& r) {
      if (!self->h1_take_answer(at, r)) return;
      if (self->resp_.read_body && !self->body_read_) {
        // The answer waits for the body, read from here on as it arrives.
        self->reader_ = std::move(self->resp_.read_body);
        self->drop_answer();
        if (self->stalled_small_) return self->h1_body_end(BodyReader::End::stalled);
        return self->h1_body_read();
      }
      self->resp_.read_body.reset();
      self->h1_answer();
    });
    h1_owe(at, std::move(a));
  }

  // The answer the service gives for request `at`; false when it comes too
  // late (the connection closed or moved on).
  bool h1_take_answer(std::uint64_t at, HttpResponse& r) {
    if (closed_ || at != answer_gen_ || !waiting_) return false;
    waiting_ = false;
    abandon_ = {};
    resp_ = std::move(r);
    return true;
  }
  // The service kept the reply to request `at`: watch for the client
  // leaving meanwhile. An answer given at once may have let the connection
  // go on to its next request already.
  void h1_owe(std::uint64_t at, Abandon a) {
    if (!waiting_ || at != answer_gen_) return;
    abandon_ = std::move(a);
    h1_watch_peer();
  }

  // While the answer is owed, a client that closes its end is noticed, so
  // the service can drop what it holds for the request.
  void h1_watch_peer() {
    sock_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), at = answer_gen_](beast::error_code ec) {
      if (ec || self->closed_ || !(self->waiting_ || self->streaming_) || at != self->answer_gen_) return;
      char c;
      ssize_t n = ::recv(self->sock_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return self->close();
      if (n < 0) return self->h1_watch_peer();
      // Pipelined bytes: they wait in the socket for the next request.
    });
  }


  // A client that asked to be told before it sends the body is told now,
  // when the body is about to be read (never for an answer given without it).
  template <class Then>
  void h1_continue(Then then) {
    if (!expect_continue_) return then();
    expect_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    arm(w_.settings.stall_timeout);
    continue_pending_ = true;  // a stall now just ends the connection
    asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) mutable {
                        self->continue_pending_ = false;
                        if (ec || self->closed_) return self->close();
                        then();
                      });
  }

  // --- HTTP/1 bodies read as they arrive --------------------------------
  void h1_body_read() {
    if (expect_continue_) return h1_continue([self = shared_from_this()] { self->h1_body_read(); });
    arm(w_.settings.stall_timeout);
    auto& body = parser_->get().body();
    std::string().swap(body.text);
    body.sink = reader_.get();
    // The head's buffer is sized to the head, and a read takes only the room
    // it has (512 bytes at least): a body read that way costs a receive and a
    // spool write per 512 bytes. Body reads get 64 KiB, or more for a fast
    // sender (kBodyReadMax), until the body ends. The room for the most is
    // taken at once, so growing moves nothing; pages a read never reached
    // are never touched.
    // A plain connection reads into the worker's buffer instead (h1_body_wait).
    if (buf_.max_size() < kBodyReadBuffer) buf_.max_size(kBodyReadBuffer);
    if (sock_.is_tls() && buf_.capacity() < kBodyReadMax) buf_.reserve(kBodyReadMax);
    // Bytes already held (the start of the body, read with the head) are
    // parsed first, as Beast's read would.
    h1_body_parse();
  }
  // Parses what is held into the reader, then reads on.
  void h1_body_parse() {
    while (buf_.size() > 0) {
      beast::error_code ec;
      std::size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return h1_body_broken();
      if (used == 0 || parser_->get().body().refused || parser_->is_done()) break;
    }
    h1_body_next();
  }
  // The bytes went to the reader as they were parsed: the body ended, or
  // read on.
  void h1_body_next() {
    if (parser_->get().body().refused) return h1_body_end(BodyReader::End::stopped);
    if (parser_->is_done()) return h1_body_end(BodyReader::End::complete);
    h1_body_recv();
  }
  // A plain connection with nothing held waits until readable, then takes
  // what the socket has into the worker's buffer and parses it there; the
  // parser's leftovers (a pipelined request, a cut chunk head) are kept in
  // the connection's buffer, and its reads then go on as before.
  void h1_body_wait() {
    read_pending_ = true;
    sock_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->read_pending_ = false;
      if (self->closed_) return;
      if (!self->reader_) {
        // Stalled and answered meanwhile: this wait stands in for the
        // lingering close's own read.
        if (self->lingering_) {
          if (ec) return self->close();
          self->discard();
        }
        return;
      }
      if (ec) return self->h1_body_broken();
      std::uint8_t* b = self->w_.body_buffer();
      ssize_t n;
      do n = ::recv(self->sock_.socket().native_handle(), b, kBodyReadShared, MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return self->h1_body_wait();
      if (n < 0) return self->h1_body_broken();
      if (n == 0) {
        // As in h1_body_recv: a body cut short by the end of the stream.
        beast::error_code eof;
        self->parser_->put_eof(eof);
        if (eof) return self->h1_body_broken();
        return self->h1_body_next();
      }
      const auto len = static_cast<std::size_t>(n);
      std::size_t at = 0;
      while (at < len) {
        beast::error_code pe;
        std::size_t used = self->parser_->put(asio::buffer(b + at, len - at), pe);
        at += used;
        if (pe == http::error::need_more) break;
        if (pe) return self->h1_body_broken();
        if (used == 0 || self->parser_->get().body().refused || self->parser_->is_done()) break;
      }
      if (at < len) {
        const std::size_t rest = len - at;
        if (self->buf_.max_size() < self->buf_.size() + rest) self->buf_.max_size(self->buf_.size() + rest);
        std::memcpy(self->buf_.prepare(rest).data(), b + at, rest);
        self->buf_.commit(rest);
      }
      self->h1_body_next();
    });
  }
  // One receive takes all the room the buffer has (Beast's read would take
  // 64 KiB at most).
  void h1_body_recv() {
    if (!sock_.is_tls() && buf_.size() == 0) return h1_body_wait();
    const std::size_t room = buf_.max_size() - buf_.size();
    if (room == 0) return h1_body_broken();  // a piece the parser cannot take
    read_pending_ = true;
    sock_.async_read_some(buf_.prepare(room), [self = shared_from_this(), room](beast::error_code ec, std::size_t n) {
      self->read_pending_ = false;
      if (self->closed_) return;
      if (!self->reader_) {
        // Stalled and answered meanwhile: this read stands in for the
        // lingering close's own.
        if (self->lingering_ && !self->sock_.is_tls()) {
          if (ec) return self->close();
          self->discard();
        }
        return;
      }
      self->buf_.commit(n);
      if (n == room && self->buf_.max_size() < kBodyReadMax)
        self->buf_.max_size(std::min(kBodyReadMax, 2 * self->buf_.max_size()));
      if (ec == asio::error::eof && self->parser_->got_some()) {
        // A body that runs to the end of the stream ends there; any other
        // is cut short, which the parser says.
        ec = {};
        self->parser_->put_eof(ec);
        if (ec) return self->h1_body_broken();
        return self->h1_body_parse();
      }
      if (ec) return self->h1_body_broken();
      self->h1_body_parse();
    });
  }
  // The client went away or broke the framing: nobody to answer.
  void h1_body_broken() {
    unhook_body();
    reader_.reset();
    close();
  }

  // The reader lets go of the parser's body: a read still pending parses
  // into nothing.
  void unhook_body() {
    if (!parser_ || !parser_->get().body().sink) return;
    parser_->get().body().sink = nullptr;
    parser_->get().body().refused = true;
  }

  void h1_body_end(BodyReader::End how) {
    disarm();
    if (buf_.size() <= kHeadBuffer) buf_.max_size(kHeadBuffer);
    // The body's room goes back at once: a TLS connection keeps its buffer
    // between requests.
    if (buf_.capacity() > kHeadBuffer) buf_.shrink_to_fit();
    unhook_body();
    std::shared_ptr<BodyReader> reader = std::move(reader_);
    // Unread body bytes stay on a refused request: close after the answer.
    keep_alive_ = how == BodyReader::End::complete && parser_->keep_alive() && !shutdown_requested_;
    waiting_ = true;
    std::uint64_t at = ++answer_gen_;
    Abandon a = reader->finish(how, [self = shared_from_this(), at](HttpResponse&& r) {
      if (!self->h1_take_answer(at, r)) return;
      self->resp_.read_body.reset();
      self->h1_answer();
    });
    h1_owe(at, std::move(a));
  }

  void h1_answer() {
    HttpResponse& r = resp_;
    if (r.upgrade && r.status == 101) return h1_switch();
    // A drain that began while the answer was owed closes the connection
    // after it: the answer says so.
    if (draining_ || shutdown_requested_) keep_alive_ = false;
    bool head = req_head_;
    bool no_body = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    // A streamed body goes out chunked (close-delimited to HTTP/1.0), as it
    // is produced; nothing of it is sent for HEAD or a bodiless status.
    streaming_ = r.stream && !head && !no_body;
    // HEAD of a stream: its length is unknown without running it, so none is said.
    const bool head_of_stream = r.stream && head;
    stream_failed_ = false;
    if (r.stream && !streaming_) r.stream.reset();
    chunked_ = streaming_ && req_version_ != 10;
    if (streaming_ && !chunked_) keep_alive_ = false;
    std::string& o = out_;
    o.clear();
    // Room for the whole head, and for a body sent from memory with it: an
    // idle connection gave its buffer back, so this is its one allocation.
    // The head is written in one pass into room sized beforehand.
    const std::string_view reason = reason_phrase(r.status);
    const std::string& date = http_date();
    const bool body_here = !r.file && !r.stream && !head && !no_body;
    std::size_t need = 128 + reason.size() + date.size();
    for (const auto& h : r.headers) need += h.name.size() + h.value.size() + 4;
    o.reserve(need + (body_here ? r.body.size() : 0));
    o.resize_and_overwrite(need, [&](char* const start, std::size_t) {
      char* p = start;
      auto put = [&p](std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
      };
      put(req_version_ == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv);
      p = std::to_chars(p, p + 8, unsigned{r.status}).ptr;
      *p++ = ' ';
      put(reason);
      put("\r\n"sv);
      bool has_length = false, has_date = false;
      for (const auto& h : r.headers) {
        switch (framing_name(h.name)) {
          case FramingName::content_length:
            if (streaming_) continue;
            has_length = true;
            break;
          case FramingName::connection:
          case FramingName::transfer_encoding: continue;
          case FramingName::date: has_date = true; break;
          case FramingName::other: break;
        }
        put(h.name);
        put(": "sv);
        put(h.value);
        put("\r\n"sv);
      }
      if (chunked_) {
        put("transfer-encoding: chunked\r\n"sv);
      } else if (!has_length && !no_body && !streaming_ && !head_of_stream) {
        put("content-length: "sv);
        p = std::to_chars(p, p + 24, r.body_size()).ptr;
        put("\r\n"sv);
      }
      if (!has_date) {
        put("date: "sv);
        put(date);
        put("\r\n"sv);
      }
      if (!keep_alive_) put("connection: close\r\n"sv);
      else if (req_version_ == 10) put("connection: keep-alive\r\n"sv);
      put("\r\n"sv);
      return static_cast<std::size_t>(p - start);
    });
    send_pos_ = 0;
    send_len_ = (head || no_body) ? 0 : r.body_size();
    if (streaming_) {
      send_len_ = 0;
      stream_wake_ = [self = shared_from_this(), at = answer_gen_] {
        if (!self->closed_ && self->streaming_ && at == self->answer_gen_) self->h1_stream_pull();
      };
      stream_buf_.swap(o);  // the head goes with the first chunks
      h1_watch_peer();
      return h1_stream_pull();
    }
    if (!r.file && send_len_ > 0) {
      o += r.body;
      send_pos_ = send_len_;
    } else if (r.file && send_len_ > kSendfileMin && !sock_.is_tls()) {
      head_at_ = 0;
      if (!native_nb_) {  // once: it costs a system call
        beast::error_code nb;
        sock_.socket().native_non_blocking(true, nb);
        if (nb) return close();
        native_nb_ = true;
      }
      arm(w_.settings.stall_timeout);
      return h1_sendfile();
    } else if (r.file && send_len_ > 0) {
      if (!h1_read_chunk()) return close();
    }
    h1_write();
  }

  // A large file over plain HTTP/1: the head is sent with MSG_MORE, so the
  // kernel puts it in one segment with the first file bytes, and sendfile
  // moves the file without copying it through user space. A write that
  // makes no progress for the stall time-out ends the connection.
  void h1_sendfile() {
    if (closed_) return;
    int fd = sock_.socket().native_handle();
    bool moved = false;
    while (head_at_ < out_.size()) {
      ssize_t n = ::send(fd, out_.data() + head_at_, out_.size() - head_at_, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return h1_sendfile_wait(moved);
      if (n <= 0) return close();
      head_at_ += static_cast<std::size_t>(n);
      moved = true;
    }
    std::size_t step = 0;
    while (send_pos_ < send_len_) {
      if (step >= kSendfileStep) {
        // Let the worker's other connections run, then go on.
        return asio::post(sock_.get_executor(), [self = shared_from_this()] { self->h1_sendfile(); });
      }
      off_t off = static_cast<off_t>(resp_.file->offset + send_pos_);
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSendfileStep, send_len_ - send_pos_));
      ssize_t n = ::sendfile(fd, resp_.file->fd, &off, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return h1_sendfile_wait(moved);
      if (n <= 0) return close();  // a read error, or the file shrank under us
      send_pos_ += static_cast<std::uint64_t>(n);
      step += static_cast<std::size_t>(n);
      moved = true;
    }
    h1_on_written();
  }
  void h1_sendfile_wait(bool moved) {
    if (moved) arm(w_.settings.stall_timeout);
    sock_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return self->close();
      self->h1_sendfile();
    });
  }

  // --- HTTP/1 streamed bodies ------------------------------------------
  // Chunks are taken as they come while the framed bytes not yet written
  // stay under kStreamBuffer; a write carries whatever gathered meanwhile,
  // so many small chunks cost one write, and a client that reads slowly
  // holds the producer back (a write that makes no progress for the stall
  // time-out ends the connection). A failed body ends the connection
  // without the final chunk, so the client sees it cut.
  void h1_stream_pull() {
    if (closed_ || !streaming_) return;
    while (!stream_over_ && !stream_failed_ && stream_buf_.size() < kStreamBuffer) {
      std::string piece;
      auto got = resp_.stream->take(piece, stream_wake_);
      if (got == ChannelBody::Got::pending) break;
      if (got == ChannelBody::Got::error) {
        stream_failed_ = true;  // what came before goes out first
        break;
      }
      if (!piece.empty()) h1_frame(stream_buf_, piece);  // an empty chunk would read as the end
      if (got == ChannelBody::Got::end) {
        stream_over_ = true;
        if (chunked_) stream_buf_ += "0\r\n\r\n";
      }
    }
    if (h1_writing_ || flush_posted_) return;
    if (stream_buf_.empty()) {
      if (stream_failed_) return close();
      if (stream_over_) h1_stream_done();
      return;
    }
    // Written after the handlers ready now have run: a producer that makes
    // many chunks at once gets them into one write.
    flush_posted_ = true;
    asio::post(sock_.get_executor(), [self = shared_from_this()] {
      self->flush_posted_ = false;
      if (!self->closed_ && self->streaming_) self->h1_stream_write();
    });
  }
  void h1_stream_write() {
    if (h1_writing_ || stream_buf_.empty()) return h1_stream_pull();
    out_.swap(stream_buf_);
    stream_buf_.clear();
    h1_writing_ = true;
    arm(w_.settings.stall_timeout);
    asio::async_write(sock_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->h1_writing_ = false;
      if (ec || self->closed_) return self->close();
      self->disarm();
      self->out_.clear();
      self->h1_stream_pull();
    });
  }
  void h1_frame(std::string& o, std::string_view piece) {
    if (!chunked_) {
      o += piece;
      return;
    }
    char size[24];
    char* end = std::to_chars(size, size + 16, piece.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    o.append(size, end);
    o += piece;
    o += "\r\n";
  }
  void h1_stream_done() {
    streaming_ = false;
    stream_wake_ = {};
    stream_over_ = false;
    if (stream_buf_.capacity() > 4096) std::string().swap(stream_buf_);
    drop_answer();
    if (!keep_alive_) return h1_close_after_answer();
    h1_next();
  }

  // --- the switch to WebSocket -------------------------------------------
  // The 101 answer, then the connection leaves this driver: its stream, the
  // bytes already read past the request, and its limiter and descriptor
  // places go to the WebSocket channel. The session starts only once the
  // answer has gone out; a failed write drops it without a call.
  void h1_switch() {
    std::string& o = out_;
    o = "HTTP/1.1 101 Switching Protocols\r\n";
    for (const auto& h : resp_.headers) {
      if (h.name == "connection" || h.name == "transfer-encoding" || h.name == "content-length") continue;
      o += h.name;
      o += ": ";
      o += h.value;
      o += "\r\n";
    }
    if (!resp_.header("date")) o += "date: " + http_date() + "\r\n";
    o += "connection: upgrade\r\n\r\n";
    arm(w_.settings.stall_timeout);
    asio::async_write(sock_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      self->h1_hand_over();
    });
  }

  void h1_hand_over() {
    std::shared_ptr<Upgrade> up = std::move(resp_.upgrade);
    drop_answer();
    beast::error_code ec;
    sock_.socket().cancel(ec);  // the peer watch; its handler sees closed_
    closed_ = true;
    upgraded_ = true;
    stop_deadline();
    if (drain_timer_) drain_timer_->cancel();
    if (tick_) tick_->cancel();
    std::string prefix = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    struct Hold {
      EdgeWorker::Impl& w;
      ConnGuard guard;
      ~Hold() {
        fd_budget_give();
        --w.upgraded;
        w.maybe_end();
      }
    };
    ++w_.upgraded;
    std::shared_ptr<Hold> hold(new Hold{w_, std::move(guard_)});
    auto ch = make_ws_channel(std::move(sock_), std::move(prefix), up->settings, std::move(hold));
    if (ch) up->start(std::move(ch));
  }

  // Appends the next piece of the answer's file to out_.
  bool h1_read_chunk() {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, send_len_ - send_pos_));
    std::size_t at = out_.size();
    out_.resize(at + n);
    ssize_t got = ::pread(resp_.file->fd, out_.data() + at, n, static_cast<off_t>(resp_.file->offset + send_pos_));
    if (got <= 0) return false;
    out_.resize(at + static_cast<std::size_t>(got));
    send_pos_ += static_cast<std::uint64_t>(got);
    return true;
  }

  void h1_write() {
    // Most answers fit the socket's send buffer: sent here, they go on at
    // once, without a write operation and the post of its completion. Only
    // a bounded run of them nests (pipelined requests, a client that
    // answers at once); past it the rest goes on from the loop.
    std::size_t sent = 0;
    if (!sock_.is_tls()) {
      ssize_t n;
      do n = ::send(sock_.socket().native_handle(), out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n > 0) sent = static_cast<std::size_t>(n);
      // What the socket did not take (or its error) goes the usual way.
    } else {
      // Over TLS a record that must wait stays with the session, and the
      // write below gives it the same bytes again from their start.
      TlsSession::Step st = sock_.tls_write_now(out_.data(), out_.size());
      if (st.ec) return close();
      if (st.want == TlsSession::Want::done) sent = st.n;
    }
    if (sent == out_.size()) {
      if (w_.h1_nesting >= kH1Nesting)
        return asio::post(w_.ioc, [self = shared_from_this()] {
          if (!self->closed_) self->h1_on_written();
        });
      ++w_.h1_nesting;
      h1_on_written();
      --w_.h1_nesting;
      return;
    }
    arm(w_.settings.stall_timeout);
    asio::async_write(sock_, asio::buffer(out_.data() + sent, out_.size() - sent),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->h1_on_written();
    });
  }

  void h1_on_written() {
    disarm();
    if (send_pos_ < send_len_) {
      out_.clear();
      if (!h1_read_chunk()) return close();
      return h1_write();
    }
    drop_answer();
    if (!keep_alive_) return h1_close_after_answer();
    h1_next();
  }

  // An answer that said close has gone out in full. After a whole request
  // with nothing sent behind it the client sends no more, so no reset can
  // cut the answer off: a plain socket closes at once (its FIN follows the
  // answer's bytes) instead of waiting for the client's FIN.
  void h1_close_after_answer() {
    if (!sock_.is_tls() && parser_ && parser_->is_done() && buf_.size() == 0 && sock_.nothing_unread())
      return close();
    lingering_close();
  }

  // --- HTTP/2 ----------------------------------------------------------
  void h2_start() {
    disarm();
    idle_ = false;
    h2_ = std::make_unique<H2Session>(w_.service, ip_, port_);
    // Answers and chunks given later are sent once the handlers ready now
    // have run, so what several of them give goes out in one write.
    h2_->set_on_output([this] {
      if (h2_flush_posted_) return;
      h2_flush_posted_ = true;
      asio::post(sock_.get_executor(), [self = shared_from_this()] {
        self->h2_flush_posted_ = false;
        self->h2_flush();
      });
    });
    last_read_ = Clock::now();
    auto data = buf_.data();
    bool ok = h2_->receive(static_cast<const std::uint8_t*>(data.data()), data.size());
    buf_.consume(buf_.size());
    buf_.shrink_to_fit();  // HTTP/2 reads go straight to the session
    if (shutdown_requested_) h2_->shutdown();
    h2_tick();
    h2_flush();
    if (!ok) return;
    h2_read();
  }

  void h2_read() {
    read_pending_ = true;
    read_some([self = shared_from_this()](beast::error_code ec, const std::uint8_t* data, std::size_t n) {
      self->read_pending_ = false;
      if (ec) return self->close();
      if (self->lingering_) {
        if (!self->sock_.is_tls()) self->discard();  // TLS ends through its close notification
        return;
      }
      self->last_read_ = Clock::now();
      bool ok = self->h2_->receive(data, n);
      self->h2_flush();
      if (ok && !self->closed_ && !self->lingering_) self->h2_read_more();
    });
  }

  // Reads on unless frames owed to the peer wait behind a write it does not
  // take: then the peer is left to its own send buffer until the write ends,
  // so what it sends meanwhile costs us nothing.
  void h2_read_more() {
    if (writing_ && h2_->queued_frames() > kReadPauseFrames) {
      read_paused_ = true;
      return;
    }
    h2_read();
  }

  void h2_flush() {
    if (closed_ || writing_ || lingering_) return;
    if (!sock_.is_tls()) return h2_flush_plain();
    out_.clear();
    if (!h2_->take_output(out_, kH2OutBudget)) return close();
    if (out_.empty()) {
      // Ended: a GOAWAY just written must reach the client before the close.
      if (!h2_->alive()) lingering_close();
      return;
    }
    h2_write();
  }

  // Frames out_ to the peer; on completion, whatever is next.
  void h2_write() {
    writing_ = true;
    arm(w_.settings.stall_timeout);
    asio::async_write(sock_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->disarm();
      self->h2_flush();
      if (self->read_paused_ && !self->closed_ && !self->lingering_ && !self->read_pending_) {
        self->read_paused_ = false;
        self->h2_read_more();
      }
    });
  }

  // Plain: each batch is framed in the worker's buffer and sent at once;
  // the rest of a batch the socket does not take waits in out_. Past
  // kH2TurnBytes in one go the others of the worker are let in first.
  void h2_flush_plain() {
    std::string& out = w_.h2_out;
    std::vector<H2FileSpan>& spans = w_.h2_spans;
    const int fd = sock_.socket().native_handle();
    for (std::size_t turn = 0; turn < kH2TurnBytes && !w_.h2_out_busy;) {
      out.clear();
      spans.clear();
      if (out.capacity() < kH2OutBudget + kH2OutSlack) out.reserve(kH2OutBudget + kH2OutSlack);
      w_.h2_out_busy = true;
      bool ok = h2_->take_output(out, kH2OutBudget, &spans);
      w_.h2_out_busy = false;
      if (!ok) return close();
      if (out.empty() && spans.empty()) {
        std::string().swap(out_);  // nothing waits: the connection keeps no output buffer
        if (!h2_->alive()) lingering_close();
        return;
      }
      std::size_t total = out.size();
      for (const auto& sp : spans) total += sp.length;
      std::size_t sent = 0;
      bool failed = !h2_send_batch(fd, out, spans, sent);
      if (!failed && sent < total) h2_keep_rest(out, spans, sent, total);
      spans.clear();
      if (failed) return close();
      if (sent < total) return h2_write();
      turn += total;
    }
    if (h2_flush_posted_) return;
    h2_flush_posted_ = true;
    asio::post(sock_.get_executor(), [self = shared_from_this()] {
      self->h2_flush_posted_ = false;
      self->h2_flush();
    });
  }

  // The pieces of a batch in order: `out` cut at each span's mark, with the
  // span's bytes between. Calls f(data, size) for each non-empty piece.
  template <typename F>
  static void h2_pieces(const std::string& out, const std::vector<H2FileSpan>& spans, F&& f) {
    std::size_t at = 0;
    for (const auto& sp : spans) {
      if (sp.at > at) f(out.data() + at, sp.at - at);
      at = sp.at;
      if (sp.length > 0) f(sp.data, sp.length);
    }
    if (out.size() > at) f(out.data() + at, out.size() - at);
  }

  // Writes a batch with gathered sends until the socket takes no more;
  // `sent` says how much went. False on a socket error.
  bool h2_send_batch(int fd, const std::string& out, const std::vector<H2FileSpan>& spans, std::size_t& sent) {
    std::vector<iovec>& iov = w_.h2_iov;
    iov.clear();
    h2_pieces(out, spans, [&](const char* p, std::size_t n) { iov.push_back({const_cast<char*>(p), n}); });
    std::size_t first = 0;
    while (first < iov.size()) {
      ssize_t n;
      if (iov.size() - first == 1) {
        // One piece: a plain send, which the kernel takes by a cheaper path.
        n = ::send(fd, iov[first].iov_base, iov[first].iov_len, MSG_DONTWAIT | MSG_NOSIGNAL);
      } else {
        msghdr m{};
        m.msg_iov = iov.data() + first;
        m.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
        n = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        iovec& v = iov[first];
        const std::size_t took = std::min(left, v.iov_len);
        v.iov_base = static_cast<char*>(v.iov_base) + took;
        v.iov_len -= took;
        left -= took;
        if (v.iov_len == 0) ++first;
      }
    }
    return true;
  }

  // What the socket did not take of a batch goes to out_ for the
  // asynchronous write (the spans' memory may go once the batch is done).
  void h2_keep_rest(const std::string& out, const std::vector<H2FileSpan>& spans, std::size_t sent,
                    std::size_t total) {
    out_.clear();
    out_.reserve(total - sent);
    std::size_t skip = sent;
    h2_pieces(out, spans, [&](const char* p, std::size_t n) {
      const std::size_t drop = std::min(skip, n);
      skip -= drop;
      out_.append(p + drop, n - drop);
    });
  }

  // Once a second: keep-alive pings and the stall limit on request bodies.
  void h2_tick() {
    auto& t = timer(tick_);
    t.expires_after(std::chrono::seconds(1));
    t.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      auto now = Clock::now();
      auto& s = self->w_.settings;
      if (self->h2_->ping_outstanding()) {
        if (now - self->ping_sent_ >= s.h2_ping_timeout) return self->close();
      } else if (now - self->last_read_ >= s.h2_ping_interval) {
        self->h2_->send_ping();
        self->ping_sent_ = now;
      }
      if (self->h2_->streams_reading() > 0 && now - self->last_read_ >= s.stall_timeout)
        self->h2_->reset_reading_streams();
      self->h2_->reset_stalled(now, s.stall_timeout);
      self->h2_flush();
      // Quiet for a while: what the session holds for sending goes back.
      if (!self->writing_ && now - self->last_read_ >= kH2IdleRelease) {
        std::string().swap(self->out_);
        (void)self->h2_->release_idle();
      }
      self->h2_tick();
    });
  }

  EdgeWorker::Impl& w_;
  ConnStream sock_;
  asio::steady_timer deadline_;
  static constexpr std::chrono::steady_clock::time_point kNoDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point due_ = kNoDeadline;  // when the armed deadline ends
  std::chrono::steady_clock::time_point timer_at_;  // when the pending wait ends
  bool timer_set_ = false;  // a wait is pending
  // Made on first use: most connections never drain or speak HTTP/2.
  std::unique_ptr<asio::steady_timer> drain_timer_;
  std::unique_ptr<asio::steady_timer> tick_;
  asio::steady_timer& timer(std::unique_ptr<asio::steady_timer>& t) {
    if (!t) t = std::make_unique<asio::steady_timer>(w_.ioc);
    return *t;
  }
  beast::flat_buffer buf_;
  ConnGuard guard_;
  std::string ip_;
  std::uint16_t port_;
  std::uint64_t gen_ = 0;
  bool closed_ = false;
  bool upgraded_ = false;  // the stream went to a WebSocket channel
  bool draining_ = false;
  bool shutdown_requested_ = false;
  bool idle_ = true;
  // HTTP/1
  std::unique_ptr<RequestParser> parser_;  // while a request is read
  bool body_read_ = true;
  bool small_body_pending_ = false;  // a short body being read whole
  bool stalled_small_ = false;  // ... that stopped arriving
  bool keep_alive_ = true;
  bool req_head_ = false;
  bool expect_continue_ = false;
  bool continue_pending_ = false;
  int req_version_ = 11;
  TargetForm absolute_;  // the head's target, when in absolute form
  std::shared_ptr<BodyReader> reader_;  // while a body is read as it arrives
  HttpResponse resp_;
  // Frees what the answer held: assigning an empty one would leave the body
  // string's buffer in place (a moved-from short string keeps its target's).
  // Moving it out leaves it empty, without an empty one made to assign.
  void drop_answer() {
    { HttpResponse gone(std::move(resp_)); }
    resp_.status = 200;
  }
  bool waiting_ = false;  // the service owes the answer
  bool streaming_ = false;  // the answer's body is being streamed
  bool chunked_ = false;
  bool stream_over_ = false;  // its end (or last chunk) is in stream_buf_
  bool stream_failed_ = false;  // cut once stream_buf_ is written
  bool h1_writing_ = false;
  bool flush_posted_ = false;
  std::string stream_buf_;  // framed, not yet written
  std::function<void()> stream_wake_;  // takes what comes while the stream waits
  std::uint64_t answer_gen_ = 0;
  Abandon abandon_;
  std::string out_;
  std::uint64_t send_pos_ = 0;
  std::uint64_t send_len_ = 0;
  std::size_t head_at_ = 0;  // how much of the head in out_ has gone (sendfile)
  bool native_nb_ = false;   // the socket itself is non-blocking (sendfile)
  // HTTP/2
  std::unique_ptr<H2Session> h2_;
  // TLS reads of HTTP/2 and of a lingering close; made on first use.
  std::unique_ptr<std::array<std::uint8_t, 16384>> scratch_;
  asio::mutable_buffer scratch() {
    if (!scratch_) scratch_ = std::make_unique<std::array<std::uint8_t, 16384>>();
    return asio::buffer(*scratch_);
  }
  bool writing_ = false;
  bool h2_flush_posted_ = false;
  bool read_pending_ = false;
  bool read_paused_ = false;  // HTTP/2: waits for a write to end
  bool lingering_ = false;
  Clock::time_point last_read_;
  Clock::time_point ping_sent_;
};

void EdgeWorker::Impl::do_accept() {
  aside = false;
  acceptor.async_accept(accepted_peer, [this](beast::error_code ec, tcp::socket s) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
          ec == asio::error::connection_aborted)
        return do_accept();
      std::fprintf(stderr, "tessaran-server: accept error: %s\n", ec.message().c_str());
      pause.expires_after(std::chrono::seconds(1));
      pause.async_wait([this](beast::error_code e2) {
        if (!e2 && !stopping) do_accept();
      });
      return;
    }
    beast::error_code pe;
    const tcp::endpoint peer = accepted_peer;
    ConnGuard guard;
    if (settings.limiter) {
      auto g = settings.limiter->acquire(ip_of(peer.address()));
      if (!g) {
        s.close(pe);
        return do_accept();
      }
      guard = std::move(*g);
    }
    if (!fd_budget_take_connection()) {
      s.close(pe);  // near the descriptor limit: keep the reserve
      return do_accept();
    }
    std::string ip = peer.address().to_string();
    // Every answer's last segment goes at once, not after the client's
    // delayed ack of the one before (40 ms a request on keep-alive); a
    // failure only costs latency.
    s.set_option(tcp::no_delay(true), pe);
    watch_read_hangup(s);  // lets a short read mark the socket drained (edge/read_dry.h)
    if (tls) {
      std::make_shared<Connection>(*this, ConnStream(std::move(s), tls), std::move(guard), std::move(ip),
                                   peer.port())
          ->start();
    } else {
      std::make_shared<Connection>(*this, ConnStream(std::move(s)), std::move(guard), std::move(ip), peer.port())
          ->start();
    }
    accept_share_set(share_slot, conns.size());
    if (!accept_share_ahead(share_slot, conns.size())) return do_accept();
    stand_aside();
  });
}

// Far ahead of another worker: stay out of the race for the shared backlog,
// which the worker whose thread wakes first would otherwise win every time
// (on two cores, always the same one). What the others leave there for a
// moment is taken: one busy in a handler accepts nothing.
void EdgeWorker::Impl::stand_aside() {
  aside = true;
  if (backlog_waiting()) return give_way();
  acceptor.async_wait(tcp::acceptor::wait_read, [this, g = aside_gen](beast::error_code ec) {
    if (stopping || ec == asio::error::operation_aborted || g != aside_gen) return;
    if (ec) return do_accept();  // its error handling
    give_way();
  });
}

void EdgeWorker::Impl::give_way() {
  if (!accept_share_ahead(share_slot, conns.size())) return do_accept();
  pause.expires_after(std::chrono::milliseconds(10));
  pause.async_wait([this, g = aside_gen](beast::error_code ec) {
    if (ec || stopping || g != aside_gen) return;
    if (!accept_share_ahead(share_slot, conns.size()) || backlog_waiting()) return do_accept();
    stand_aside();
  });
}

// A connection of a worker standing aside has ended: once no longer ahead
// it races for the backlog again at once, not at the end of its pause.
// Else, under short connections, its count drains to nothing while it
// waits, the others then count as far ahead of it and stand aside in turn,
// and one worker at a time takes every new connection.
void EdgeWorker::Impl::back_in_share() {
  if (!aside || stopping || accept_share_ahead(share_slot, conns.size())) return;
  ++aside_gen;
  beast::error_code ec;
  pause.cancel();
  acceptor.cancel(ec);  // the wait for the backlog; no accept is pending
  do_accept();
}

bool EdgeWorker::Impl::backlog_waiting() {
  pollfd p{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void EdgeWorker::Impl::on_stop() {
  if (stopping) return;
  if (settings.before_stop) settings.before_stop();
  stopping = true;
  accept_share_leave(share_slot);
  beast::error_code ec;
  acceptor.close(ec);
  pause.cancel();
  trim_timer.cancel();
  // on_stop may not remove entries, but copy anyway: it schedules only.
  std::vector<Connection*> now(conns.begin(), conns.end());
  for (Connection* c : now) c->on_stop();
  maybe_end();
}

EdgeWorker::EdgeWorker(int listen_fd, DriverSettings settings, Service service)
    : EdgeWorker(listen_fd, std::move(settings), async_service(std::move(service))) {}

EdgeWorker::EdgeWorker(int listen_fd, DriverSettings settings, AsyncService service)
    : impl_(std::make_unique<Impl>(listen_fd, std::move(settings), std::move(service))) {}

namespace {
thread_local asio::io_context* running_io = nullptr;
}

asio::io_context* current_worker_io() { return running_io; }

EdgeWorker::~EdgeWorker() {
  if (impl_->fd >= 0 && !impl_->acceptor.is_open()) ::close(impl_->fd);
}

std::string EdgeWorker::run() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::strerror(errno);
  beast::error_code ec;
  impl_->acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), impl_->fd, ec);
  if (ec) return ec.message();
  impl_->fd = -1;  // the acceptor owns it now
  impl_->acceptor.non_blocking(true, ec);
  if (impl_->settings.accept_share) impl_->share_slot = accept_share_join();
  impl_->do_accept();
  impl_->trim_tick();
  running_io = &impl_->ioc;
  impl_->ioc.run();
  running_io = nullptr;
  return {};
}

void EdgeWorker::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->on_stop(); });
}

}  // namespace tessaran
