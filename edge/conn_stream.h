// The byte stream under the HTTP/1 and HTTP/2 code of one connection: the
// TCP socket itself, or TLS driven over it (TlsSession). Internal to edge
// (it pulls in Asio); the driver reads and writes it like a socket, and for
// TLS runs the handshake first, under its own deadline. The TLS state lives
// on the heap, so a plain connection carries only its socket.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "edge/read_dry.h"
#include "edge/tls_stream.h"

namespace tessaran {

class ConnStream {
 public:
  using tcp = boost::asio::ip::tcp;
  using executor_type = tcp::socket::executor_type;
  using error_code = boost::system::error_code;

  explicit ConnStream(tcp::socket s) : plain_(std::move(s)) {}
  ConnStream(tcp::socket s, SSL_CTX* ctx) : tls_(std::make_unique<Tls>(std::move(s), ctx)) {}

  [[nodiscard]] bool is_tls() const { return tls_ != nullptr; }
  [[nodiscard]] tcp::socket& socket() { return tls_ ? tls_->sock : *plain_; }
  executor_type get_executor() { return socket().get_executor(); }

  // Plain: completes at once. TLS: the server handshake.
  template <class Handler>
  void async_start(Handler&& h) {
    if (!tls_) return done_at_once(std::forward<Handler>(h));
    handshake(tls_.get(), [h = std::forward<Handler>(h)](error_code ec, std::size_t) mutable { h(ec); }, true);
  }

  // Plain: completes at once. TLS: sends the close notification and waits
  // for the peer's, which the caller bounds with its deadline; before the
  // handshake has finished it sends nothing.
  template <class Handler>
  void async_close_notify(Handler&& h) {
    if (!tls_) return done_at_once(std::forward<Handler>(h));
    drive(tls_.get(), [](Tls& t) { return t.ssl.shutdown(); },
          [h = std::forward<Handler>(h)](error_code ec, std::size_t) mutable { h(ec); }, true);
  }

  // Plain: completes at once. TLS: sends the close notification and
  // completes; nothing is read.
  template <class Handler>
  void async_send_close(Handler&& h) {
    if (!tls_) return done_at_once(std::forward<Handler>(h));
    drive(tls_.get(), [](Tls& t) { return t.ssl.send_close(); },
          [h = std::forward<Handler>(h)](error_code ec, std::size_t) mutable { h(ec); }, true);
  }

  // Whether the client has sent nothing that was not read: none held by
  // TLS and none waiting in the socket (one ioctl).
  [[nodiscard]] bool nothing_unread() {
    if (tls_ && tls_->ssl.holds_input()) return false;
    int n = 0;
    return ::ioctl(socket().native_handle(), FIONREAD, &n) == 0 && n == 0;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          if (!tls_) return plain_->async_read_some(bufs, std::move(handler));
          boost::asio::mutable_buffer first =
              boost::asio::detail::buffer_sequence_adapter<boost::asio::mutable_buffer, Buffers>::first(bufs);
          tls_read(tls_.get(), first, std::move(handler), true);
        },
        token, b);
  }

  // A write of several buffers goes as one record of up to 8 KiB of them;
  // when it must wait, it is retried from the same bytes gathered again.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          if (!tls_) return plain_->async_write_some(bufs, std::move(handler));
          drive(tls_.get(), [bufs](Tls& t) {
                  using Adapter = boost::asio::detail::buffer_sequence_adapter<boost::asio::const_buffer, Buffers>;
                  unsigned char storage[Adapter::linearisation_storage_size];
                  boost::asio::const_buffer one = Adapter::linearise(bufs, boost::asio::buffer(storage));
                  return t.ssl.write(one.data(), one.size());
                }, std::move(handler), true);
        },
        token, b);
  }

  // TLS: one write tried at once, without waiting: done with all of the
  // bytes (the session never takes part of a buffer alone), or what it waits
  // for, and then the record stays with the session and the same bytes must
  // go to async_write_some again from their start.
  TlsSession::Step tls_write_now(const void* data, std::size_t len) { return tls_->ssl.write(data, len); }

  // Closes the TCP socket; no TLS data is sent.
  void shutdown(tcp::socket::shutdown_type what, error_code& ec) { socket().shutdown(what, ec); }
  void close(error_code& ec) { socket().close(ec); }

 private:
  static constexpr std::size_t kTlsReadChunk = 4096;
  struct Tls {
    Tls(tcp::socket s, SSL_CTX* ctx) : sock(std::move(s)), ssl(ctx, sock) {}
    tcp::socket sock;  // before ssl, which reads it
    TlsSession ssl;
    std::unique_ptr<std::array<unsigned char, kTlsReadChunk>> in;  // fed to ssl
    // Made for each wait for the client, so not zeroed first: only what a
    // receive wrote is ever fed.
    void make_in() {
      if (!in) in = std::make_unique_for_overwrite<std::array<unsigned char, kTlsReadChunk>>();
    }
    unsigned write_waits = 0;  // writes queued in the reactor so far (see tls_read)
  };

  template <class Handler>
  void done_at_once(Handler&& h) {
    boost::asio::post(get_executor(), [h = std::forward<Handler>(h)]() mutable { h(error_code{}); });
  }

  // Runs one step; when it waits, waits on the socket and runs it again.
  // Only the first run is inside the initiating call, so only its result is
  // posted. A socket closed meanwhile ends the step with the wait's error,
  // and the SSL is not touched again.
  template <class StepFn, class Handler>
  static void drive(Tls* t, StepFn step, Handler handler, bool initiating) {
    TlsSession::Step st = step(*t);
    drive(t, std::move(step), std::move(handler), initiating, st);
  }
  // The same, from a step already run.
  template <class StepFn, class Handler>
  static void drive(Tls* t, StepFn step, Handler handler, bool initiating, TlsSession::Step st) {
    if (st.want == TlsSession::Want::done) {
      if (!initiating) return handler(st.ec, st.n);
      auto ex = t->sock.get_executor();
      return boost::asio::post(ex, [h = std::move(handler), st]() mutable { h(st.ec, st.n); });
    }
    auto what = st.want == TlsSession::Want::read ? tcp::socket::wait_read : tcp::socket::wait_write;
    if (what == tcp::socket::wait_write) ++t->write_waits;
    t->sock.async_wait(what, [t, step = std::move(step), h = std::move(handler)](error_code ec) mutable {
      if (ec) return h(ec, 0);
      if (!t->sock.is_open()) return h(error_code(boost::asio::error::operation_aborted), 0);
      drive(t, std::move(step), std::move(h), false);
    });
  }

  // One receive into the connection's buffer, without waiting, fed to
  // OpenSSL. False when the socket had nothing (it is marked drained);
  // true when bytes or the end were fed, or with `ec` set on a socket error.
  static bool recv_into_session(Tls* t, error_code& ec) {
    ssize_t n;
    do n = ::recv(t->sock.native_handle(), t->in->data(), t->in->size(), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = error_code(errno, boost::system::system_category());
        return true;
      }
      mark_read_dry(t->sock);
      return false;
    }
    if (n > 0 && static_cast<std::size_t>(n) < t->in->size()) mark_read_dry(t->sock);
    if (n == 0) t->ssl.feed_end();
    t->ssl.feed(t->in->data(), static_cast<std::size_t>(n));
    return true;
  }

  // The handshake waits for the client's bytes the way a read does (see
  // tls_read): it reads into the connection's buffer and feeds the SSL. A
  // wait for readiness would re-arm the descriptor with a system call at
  // each of the handshake's two waits; a read queued on a drained socket
  // costs none. Nothing else reads the socket before the handshake is done.
  template <class Handler>
  static void handshake(Tls* t, Handler handler, bool initiating) {
    TlsSession::Step st = t->ssl.handshake();
    if (st.want != TlsSession::Want::read) {
      if (st.want == TlsSession::Want::done && t->ssl.fed() == 0) t->in.reset();
      return drive(t, [](Tls& tt) { return tt.ssl.handshake(); }, std::move(handler), initiating, st);
    }
    t->make_in();
    if (read_would_try(t->sock)) {
      error_code ec;
      if (recv_into_session(t, ec)) {
        if (ec) {
          if (!initiating) return handler(ec, 0);
          return boost::asio::post(t->sock.get_executor(), [h = std::move(handler), ec]() mutable { h(ec, 0); });
        }
        return handshake(t, std::move(handler), initiating);
      }
    }
    const bool alone = !read_would_try(t->sock) && reactor_ops_idle(t->sock);
    const unsigned waits = t->write_waits;
    t->sock.async_read_some(boost::asio::buffer(*t->in), [t, alone, waits, h = std::move(handler)](
                                                             error_code ec, std::size_t n) mutable {
      if (ec && ec != boost::asio::error::eof) return h(ec, 0);
      if (!t->sock.is_open()) return h(error_code(boost::asio::error::operation_aborted), 0);
      if (!ec && alone && waits == t->write_waits && n < t->in->size()) mark_read_dry(t->sock);
      if (ec) t->ssl.feed_end();
      t->ssl.feed(t->in->data(), n);
      handshake(t, std::move(h), false);
    });
  }

  // A read with nothing held goes to the socket first, into a small buffer
  // of the connection's (held only while a read is under way or OpenSSL has
  // not taken all of it), and OpenSSL takes what came from there. A socket
  // the reactor would try is tried here; a short read marks it drained, so
  // the wait for the next record is queued for the next edge with no empty
  // receive first (a wait for readiness alone would re-arm the descriptor
  // with a system call every time). A queued read alone on the socket runs
  // its handler straight from the reactor's receive, where a short read
  // marks the socket drained too; with a write waiting beside it, it may
  // run after a later poll, and then it leaves the mark alone.
  template <class Handler>
  static void tls_read(Tls* t, boost::asio::mutable_buffer into, Handler handler, bool initiating,
                       bool try_first = false) {
    if (try_first || into.size() == 0 || t->ssl.holds_input()) {
      TlsSession::Step st = t->ssl.read(into.data(), into.size());
      // One SSL_read gives one record (16 KiB at most): while what came
      // holds more, the caller's buffer is filled with it, so a body read
      // costs one pass of the driver per buffer rather than per record.
      // What stops the loop (no more input, an error, a write it needs)
      // comes again on the next read.
      while (st.want == TlsSession::Want::done && !st.ec && st.n > 0 && st.n < into.size()) {
        TlsSession::Step more = t->ssl.read(static_cast<char*>(into.data()) + st.n, into.size() - st.n);
        if (more.want != TlsSession::Want::done || more.ec || more.n == 0) break;
        st.n += more.n;
      }
      if (st.want == TlsSession::Want::done) {
        if (t->ssl.fed() == 0) t->in.reset();
        if (!initiating) return handler(st.ec, st.n);
        auto ex = t->sock.get_executor();
        return boost::asio::post(ex, [h = std::move(handler), st]() mutable { h(st.ec, st.n); });
      }
      if (st.want == TlsSession::Want::write) {
        ++t->write_waits;
        return t->sock.async_wait(tcp::socket::wait_write, [t, into, h = std::move(handler)](error_code ec) mutable {
          if (ec) return h(ec, 0);
          if (!t->sock.is_open()) return h(error_code(boost::asio::error::operation_aborted), 0);
          tls_read(t, into, std::move(h), false, true);
        });
      }
      // It wants more than the socket has given: wait for it below.
    }
    t->make_in();
    if (read_would_try(t->sock)) {
      error_code ec;
      if (recv_into_session(t, ec)) {
        if (ec) {
          if (!initiating) return handler(ec, 0);
          return boost::asio::post(t->sock.get_executor(), [h = std::move(handler), ec]() mutable { h(ec, 0); });
        }
        return tls_read(t, into, std::move(handler), initiating, true);
      }
    }
    const bool alone = !read_would_try(t->sock) && reactor_ops_idle(t->sock);
    const unsigned waits = t->write_waits;
    t->sock.async_read_some(boost::asio::buffer(*t->in), [t, into, alone, waits, h = std::move(handler)](
                                                             error_code ec, std::size_t n) mutable {
      if (ec && ec != boost::asio::error::eof) return h(ec, 0);
      if (!t->sock.is_open()) return h(error_code(boost::asio::error::operation_aborted), 0);
      if (!ec && alone && waits == t->write_waits && n < t->in->size()) mark_read_dry(t->sock);
      if (ec) t->ssl.feed_end();
      t->ssl.feed(t->in->data(), n);
      tls_read(t, into, std::move(h), false, true);
    });
  }

  std::optional<tcp::socket> plain_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace tessaran
