// The WebSocket channel: Beast's websocket::stream, server role, over the
// connection's own stream (plain or TLS). The driver has already written
// the 101 answer, so the stream is opened without a handshake on the wire:
// Beast's accept runs over a layer that drops what it writes while the
// stream opens. Bytes the client sent after its request (already in the
// driver's buffer) are read first. One timer bounds whatever write is under
// way, and the close exchange once either side began it; when it fires the
// socket is closed, which fails the pending operations.
#include "edge/ws.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <cerrno>
#include <cstring>

#include "edge/conn_stream.h"
#include "edge/read_dry.h"
#include "edge/ws_close_check.h"
#include "edge/ws_conn.h"

namespace tessaran {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;
using tcp = asio::ip::tcp;

// The stream under Beast: the connection's stream, with the bytes read
// before the switch served first.
class WsLayer {
 public:
  using executor_type = ConnStream::executor_type;

  WsLayer(ConnStream s, std::string prefix) : stream_(std::move(s)), prefix_(std::move(prefix)) {}
  executor_type get_executor() { return stream_.get_executor(); }
  ConnStream& stream() { return stream_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          if (pos_ < prefix_.size()) {
            std::size_t n = asio::buffer_copy(bufs, asio::buffer(prefix_.data() + pos_, prefix_.size() - pos_));
            closes_.feed(std::string_view(prefix_.data() + pos_, n));
            pos_ += n;
            if (pos_ == prefix_.size()) std::string().swap(prefix_), pos_ = 0;
            auto ex = asio::get_associated_executor(handler, get_executor());
            return asio::post(ex, [h = std::move(handler), n]() mutable { h(error_code{}, n); });
          }
          auto ex = asio::get_associated_executor(handler, get_executor());
          const std::size_t want = asio::buffer_size(bufs);
          if (stream_.is_tls() || want == 0) {
            stream_.async_read_some(
                bufs, asio::bind_executor(ex, [this, bufs, h = std::move(handler)](error_code ec, std::size_t n) mutable {
                  if (!ec) watch(bufs, n);
                  std::move(h)(ec, n);
                }));
            return;
          }
          // A plain socket the reactor would try at once is tried here, so
          // that a short read can mark it drained while nothing can have
          // come since; else the read waits for the next edge, and its
          // handler runs straight from the reactor's receive.
          tcp::socket& sock = stream_.socket();
          if (read_would_try(sock)) {
            std::array<iovec, 8> iov;
            std::size_t k = 0;
            for (auto it = asio::buffer_sequence_begin(bufs); it != asio::buffer_sequence_end(bufs) && k < iov.size();
                 ++it) {
              asio::mutable_buffer piece(*it);
              if (piece.size() == 0) continue;
              iov[k++] = iovec{piece.data(), piece.size()};
            }
            std::size_t room = 0;
            for (std::size_t i = 0; i < k; ++i) room += iov[i].iov_len;
            msghdr msg{};
            msg.msg_iov = iov.data();
            msg.msg_iovlen = k;
            ssize_t n;
            do n = ::recvmsg(sock.native_handle(), &msg, MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
              error_code ec;
              if (n == 0) ec = asio::error::eof;
              else if (n < 0) ec = error_code(errno, boost::system::system_category());
              std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
              if (got > 0) {
                if (got < room) mark_read_dry(sock);
                watch(bufs, got);
              }
              return asio::post(ex, [h = std::move(handler), ec, got]() mutable { h(ec, got); });
            }
            mark_read_dry(sock);
          }
          // A read tried at once, or queued beside a write, may have its
          // handler run after a later poll (edge/read_dry.h); a short read
          // then proves nothing.
          const bool alone = !read_would_try(sock) && reactor_ops_idle(sock);
          const unsigned writes = writes_;
          stream_.async_read_some(
              bufs, asio::bind_executor(ex, [this, bufs, want, alone, writes, h = std::move(handler)](
                                                error_code ec, std::size_t n) mutable {
                if (!ec) {
                  if (n < want && alone && writes == writes_) mark_read_dry(stream_.socket());
                  watch(bufs, n);
                }
                std::move(h)(ec, n);
              }));
        },
        token, b);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    // Counted once started, if it waits in the reactor; one sent at once
    // leaves the reads' marks alone.
    struct CountQueued {
      WsLayer* l;
      ~CountQueued() {
        if (reactor_write_queued(l->stream_.socket())) ++l->writes_;
      }
    } count{this};
    // Our answer to a close whose reason is not UTF-8 says so (1007).
    if (closes_.bad_reason() && !patched_) {
      std::string frame = beast::buffers_to_string(b);
      if (close_as_bad_data(frame)) {
        patched_ = true;
        close_frame_ = std::move(frame);
        return stream_.async_write_some(asio::buffer(close_frame_), std::forward<Token>(token));
      }
    }
    return stream_.async_write_some(b, std::forward<Token>(token));
  }

  // Only the opening writes synchronously: its 101 is the driver's, already sent.
  template <class Buffers>
  std::size_t write_some(const Buffers& b, error_code& ec) {
    ec = swallow_ ? error_code{} : asio::error::operation_not_supported;
    return swallow_ ? asio::buffer_size(b) : 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    error_code ec;
    std::size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers&, error_code& ec) {
    ec = asio::error::operation_not_supported;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    error_code ec;
    read_some(b, ec);
    throw boost::system::system_error(ec);
  }

  bool swallow_ = false;
  // Called as the close exchange reaches its teardown, whichever side began it.
  std::function<void()> on_teardown;

 private:
  template <class Buffers>
  void watch(const Buffers& bufs, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(bufs); n > 0 && it != asio::buffer_sequence_end(bufs); ++it) {
      asio::const_buffer piece(*it);
      std::size_t k = std::min(n, piece.size());
      closes_.feed(std::string_view(static_cast<const char*>(piece.data()), k));
      n -= k;
    }
  }

  ConnStream stream_;
  std::string prefix_;
  std::size_t pos_ = 0;
  ClientCloseCheck closes_;
  bool patched_ = false;
  unsigned writes_ = 0;  // writes that waited in the reactor
  std::string close_frame_;
};

// Beast's customisation points for the layer: the TLS close notification
// first, then the TCP teardown (send side shut, read to the end, close).
void teardown(beast::role_type role, WsLayer& s, error_code& ec) {
  websocket::teardown(role, s.stream().socket(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, WsLayer& s, Handler&& handler) {
  if (s.on_teardown) s.on_teardown();
  s.stream().async_close_notify([&s, role, h = std::forward<Handler>(handler)](error_code) mutable {
    websocket::async_teardown(role, s.stream().socket(), std::move(h));
  });
}

void beast_close_socket(WsLayer& s) {
  error_code ec;
  s.stream().close(ec);
}

namespace {

class BeastChannel final : public WsChannel, public std::enable_shared_from_this<BeastChannel> {
 public:
  BeastChannel(ConnStream s, std::string prefix, const WsSettings& settings, std::shared_ptr<void> hold)
      : ws_(std::move(s), std::move(prefix)), timer_(ws_.get_executor()), settings_(settings), hold_(std::move(hold)) {}

  ~BeastChannel() override {
    error_code ec;
    ws_.next_layer().stream().close(ec);
  }

  bool open() {
    ws_.read_message_max(settings_.max_message);
    ws_.write_buffer_bytes(settings_.write_buffer);
    ws_.auto_fragment(false);
    // The opening request: only its shape matters, the answer is dropped.
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/", 11};
    req.set(beast::http::field::host, "h");
    req.set(beast::http::field::connection, "upgrade");
    req.set(beast::http::field::upgrade, "websocket");
    req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(beast::http::field::sec_websocket_version, "13");
    error_code ec;
    ws_.next_layer().swallow_ = true;
    ws_.accept(req, ec);
    ws_.next_layer().swallow_ = false;
    // A close frame from the client, or a violation Beast answers with its
    // own, starts the bounded close exchange: a client that then never
    // closes its end is not waited for.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) arm(settings_.close_wait);
    });
    ws_.next_layer().on_teardown = [this] { arm(settings_.close_wait); };
    return !ec;
  }

  void read(ReadDone done) override {
    ws_.async_read(in_, [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
      if (ec) {
        // Beast has answered a close or failed the connection by now;
        // whatever write is still under way cannot go anywhere either.
        self->end_closing();
        error_code e2;
        self->ws_.next_layer().stream().close(e2);
        return done(Got::Ended, {});
      }
      std::string data = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (self->in_.capacity() > 65536) self->in_.shrink_to_fit();
      done(self->ws_.got_text() ? Got::Text : Got::Binary, std::move(data));
    });
  }

  void write(WsMessage m, WriteDone done) override {
    out_ = std::move(m);
    auto finish = [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t = 0) {
      self->disarm();
      done(!ec);
    };
    switch (out_.kind) {
      case WsMessage::Kind::Text:
      case WsMessage::Kind::Binary:
        arm(settings_.write_stall);
        ws_.text(out_.kind == WsMessage::Kind::Text);
        return ws_.async_write(asio::buffer(out_.data), std::move(finish));
      case WsMessage::Kind::Ping:
        arm(settings_.write_stall);
        return ws_.async_ping(websocket::ping_data(out_.data.substr(0, 125)),
                              [f = std::move(finish)](error_code ec) mutable { f(ec); });
      case WsMessage::Kind::Pong:
        arm(settings_.write_stall);
        return ws_.async_pong(websocket::ping_data(out_.data.substr(0, 125)),
                              [f = std::move(finish)](error_code ec) mutable { f(ec); });
      case WsMessage::Kind::Close: {
        arm(settings_.close_wait);
        websocket::close_reason cr;
        if (out_.close) {
          cr.code = out_.close->code;
          cr.reason.assign(out_.close->reason.data(), std::min<std::size_t>(out_.close->reason.size(), 123));
        }
        return ws_.async_close(cr, [self = shared_from_this(), f = std::move(finish)](error_code ec) mutable {
          self->end_closing();
          f(ec);
        });
      }
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  // One deadline at a time; a later arm replaces an earlier one unless the
  // close exchange already runs, whose deadline stands. The deadline is a
  // time kept here: the timer moves only when it must end sooner than it
  // would, so a write's arm and disarm cost no timer operation.
  void arm(std::chrono::nanoseconds d) {
    if (closing_) return;
    if (d == settings_.close_wait) closing_ = true;
    due_ = Clock::now() + d;
    if (timer_set_ && timer_at_ <= due_) return;
    set_timer(due_);
  }
  void set_timer(Clock::time_point at) {
    ++gen_;
    timer_at_ = at;
    timer_set_ = true;
    timer_.expires_at(at);
    timer_.async_wait([w = weak_from_this(), g = gen_](error_code ec) {
      auto self = w.lock();
      if (!self || g != self->gen_) return;
      self->timer_set_ = false;
      if (ec || self->due_ == kNoDeadline) return;
      if (Clock::now() < self->due_) return self->set_timer(self->due_);
      error_code e2;
      self->ws_.next_layer().stream().close(e2);
    });
  }
  void disarm() {
    if (closing_) return;
    due_ = kNoDeadline;  // the pending wait ends quietly
  }
  void end_closing() {
    ++gen_;
    due_ = kNoDeadline;
    timer_set_ = false;
    timer_.cancel();
  }

  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
  Clock::time_point due_ = kNoDeadline;  // when the armed deadline ends
  Clock::time_point timer_at_;  // when the pending wait ends
  bool timer_set_ = false;

  websocket::stream<WsLayer, false> ws_;
  asio::steady_timer timer_;
  WsSettings settings_;
  std::shared_ptr<void> hold_;  // the worker's count and the connection's places
  beast::flat_buffer in_;
  WsMessage out_;
  std::uint64_t gen_ = 0;
  bool closing_ = false;
};

bool close_code_allowed(std::uint16_t c) {
  return (c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1014) || (c >= 3000 && c <= 4999);
}

}  // namespace

std::shared_ptr<WsChannel> make_ws_channel(ConnStream stream, std::string prefix, const WsSettings& settings,
                                           std::shared_ptr<void> hold) {
  auto ch = std::make_shared<BeastChannel>(std::move(stream), std::move(prefix), settings, std::move(hold));
  if (!ch->open()) return nullptr;
  return ch;
}

WsCloseFrame wire_close_frame(std::uint16_t code, std::string reason) {
  WsCloseFrame f;
  f.code = close_code_allowed(code) ? code : 1000;
  if (reason.size() > 123) {
    std::size_t n = 123;
    while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    reason.resize(n);
  }
  f.reason = std::move(reason);
  return f;
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace tessaran
