// The socket BIO takes the descriptor from the socket at each call, so once
// the connection has closed its socket OpenSSL can touch no other
// connection's descriptor. Errors come out as Asio's SSL stream gave them
// (close notification: eof; a transport end without one: stream_truncated;
// library errors in the SSL category), which the driver already handles.
#include "edge/tls_stream.h"

#include "edge/read_dry.h"

#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <climits>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tessaran {

namespace {
constexpr std::size_t kTlsReadAhead = 64 * 1024;
// SSL_get_error needs the thread's error queue empty before each call, and
// it nearly always is. OpenSSL 3's ERR_clear_error walks every slot of the
// queue and frees two pointers in each even then (about 2,000 instructions,
// four times a request); the peek tells an empty queue for a few dozen.
inline void clear_errors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}
}  // namespace

struct TlsBio {
  static TlsSession& of(BIO* b) { return *static_cast<TlsSession*>(BIO_get_data(b)); }

  static int write(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    TlsSession& s = of(b);
    for (;;) {
      ssize_t n = ::send(s.sock_.native_handle(), data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_write(b);
        return -1;
      }
      s.last_errno_ = errno;
      return -1;
    }
  }

  static int read(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    TlsSession& s = of(b);
    if (s.fed_len_ > 0) {
      std::size_t n = std::min(s.fed_len_, static_cast<std::size_t>(len));
      std::memcpy(data, s.fed_, n);
      s.fed_ += n;
      s.fed_len_ -= n;
      return static_cast<int>(n);
    }
    if (s.eof_) return 0;
    // A socket the reactor knows to be drained is not tried: bytes since
    // bring an edge it has not seen yet, which wakes the wait that follows.
    if (!read_would_try(s.sock_)) {
      BIO_set_retry_read(b);
      return -1;
    }
    for (;;) {
      ssize_t n = ::recv(s.sock_.native_handle(), data, static_cast<std::size_t>(len), MSG_DONTWAIT);
      if (n > 0) {
        if (n < len) mark_read_dry(s.sock_);
        return static_cast<int>(n);
      }
      if (n == 0) {
        s.eof_ = true;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        mark_read_dry(s.sock_);
        BIO_set_retry_read(b);
        return -1;
      }
      s.last_errno_ = errno;
      return -1;
    }
  }

  static long ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
      case BIO_CTRL_DUP:
        return 1;
      case BIO_CTRL_EOF:
        return of(b).eof_ ? 1 : 0;
      default:
        return 0;
    }
  }

  static int create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }

  static BIO_METHOD* method() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessaran socket");
      if (!bm) return bm;
      BIO_meth_set_write(bm, write);
      BIO_meth_set_read(bm, read);
      BIO_meth_set_ctrl(bm, ctrl);
      BIO_meth_set_create(bm, create);
      return bm;
    }();
    return m;
  }
};

TlsSession::TlsSession(SSL_CTX* ctx, boost::asio::ip::tcp::socket& sock) : sock_(sock) {
  clear_errors();
  BIO_METHOD* m = TlsBio::method();
  BIO* bio = m ? BIO_new(m) : nullptr;
  ssl_ = bio ? SSL_new(ctx) : nullptr;
  if (!ssl_) {
    BIO_free(bio);
    clear_errors();
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // A write that must wait is retried from the same bytes, not the same
  // address (see ConnStream's write); read ahead takes a whole socket read
  // at once instead of a record header and then its body.
  SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
  // Room for several records a receive: a sender that keeps the socket full
  // (an upload) costs one receive per 64 KiB instead of one per record. The
  // buffer is there only while it holds input (released buffers).
  SSL_set_default_read_buffer_len(ssl_, kTlsReadAhead);
  // A peer that just goes away gets no alert, only its socket closed.
  SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

bool TlsSession::established() const { return ssl_ && SSL_is_init_finished(ssl_); }

bool TlsSession::holds_input() const { return !ssl_ || fed_len_ > 0 || SSL_has_pending(ssl_) || eof_; }

namespace {
boost::system::error_code no_session() {
  return boost::system::error_code(boost::asio::error::not_connected);
}
}  // namespace

TlsSession::Step TlsSession::finish(int ret) {
  Step st;
  int err = SSL_get_error(ssl_, ret);
  switch (err) {
    case SSL_ERROR_NONE:
      st.n = ret > 0 ? static_cast<std::size_t>(ret) : 0;
      break;
    case SSL_ERROR_WANT_READ:
      st.want = Want::read;
      break;
    case SSL_ERROR_WANT_WRITE:
      st.want = Want::write;
      break;
    case SSL_ERROR_ZERO_RETURN:
      // The end of the TCP stream reads as a close notification (see the
      // constructor); only a real one is a clean end.
      st.ec = eof_ ? boost::system::error_code(boost::asio::ssl::error::stream_truncated)
                   : boost::system::error_code(boost::asio::error::eof);
      break;
    case SSL_ERROR_SYSCALL:
      st.ec = last_errno_ ? boost::system::error_code(last_errno_, boost::system::system_category())
                          : boost::system::error_code(boost::asio::ssl::error::stream_truncated);
      break;
    default: {
      unsigned long e = ERR_peek_error();
      if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        st.ec = boost::asio::ssl::error::stream_truncated;
      else if (e)
        st.ec = boost::system::error_code(static_cast<int>(e), boost::asio::error::get_ssl_category());
      else
        st.ec = boost::asio::ssl::error::unexpected_result;
      break;
    }
  }
  clear_errors();
  return st;
}

TlsSession::Step TlsSession::handshake() {
  if (!ssl_) return {Want::done, 0, no_session()};
  clear_errors();
  last_errno_ = 0;
  return finish(SSL_do_handshake(ssl_));
}

TlsSession::Step TlsSession::read(void* data, std::size_t len) {
  if (!ssl_) return {Want::done, 0, no_session()};
  if (len == 0) return {};
  clear_errors();
  last_errno_ = 0;
  return finish(SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(len, INT_MAX))));
}

TlsSession::Step TlsSession::write(const void* data, std::size_t len) {
  if (!ssl_) return {Want::done, 0, no_session()};
  if (len == 0) return {};
  clear_errors();
  last_errno_ = 0;
  return finish(SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(len, INT_MAX))));
}

TlsSession::Step TlsSession::shutdown() {
  if (!established()) return {};
  // The end of the TCP stream, read while looking for the peer's
  // notification, counts as that notification but also clears the mark of
  // ours as sent (see the constructor): another call would send it twice.
  auto both_done = [this] { return close_sent_ && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN); };
  // 0 from the first call: ours is sent; the second looks for the peer's.
  for (int i = 0; i < 2; ++i) {
    if (both_done()) return {};
    clear_errors();
    last_errno_ = 0;
    int r = SSL_shutdown(ssl_);
    if (r == 1) return {};
    if (r < 0) return finish(r);
    close_sent_ = true;
  }
  if (both_done()) return {};
  return {Want::read, 0, {}};
}

TlsSession::Step TlsSession::send_close() {
  if (!established() || close_sent_) return {};
  clear_errors();
  last_errno_ = 0;
  int r = SSL_shutdown(ssl_);
  if (r < 0) return finish(r);
  close_sent_ = true;
  return {};
}

}  // namespace tessaran
