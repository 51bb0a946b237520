// The byte stream under the HTTP/1 and HTTP/2 code of one connection: the
// TCP socket itself, or a TLS stream over it. Internal to edge (it pulls in
// Asio); the driver reads and writes it like a socket, and for TLS runs the
// handshake first, under its own deadline. The TLS stream lives on the heap,
// so a plain connection carries only its socket.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace tessaran {

class ConnStream {
 public:
  using tcp = boost::asio::ip::tcp;
  using TlsStream = boost::asio::ssl::stream<tcp::socket>;
  using executor_type = tcp::socket::executor_type;

  explicit ConnStream(tcp::socket s) : plain_(std::move(s)) {}
  ConnStream(tcp::socket s, boost::asio::ssl::context& ctx) : tls_(std::make_unique<TlsStream>(std::move(s), ctx)) {}

  [[nodiscard]] bool is_tls() const { return tls_ != nullptr; }
  [[nodiscard]] tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }
  executor_type get_executor() { return socket().get_executor(); }

  // Plain: completes at once. TLS: the server handshake.
  template <class Handler>
  void async_start(Handler&& h) {
    if (!tls_) return boost::asio::post(get_executor(), [h = std::forward<Handler>(h)]() mutable {
      h(boost::system::error_code{});
    });
    tls_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(h));
  }

  // Plain: completes at once. TLS: sends the close notification (and waits
  // for the peer's, which the caller bounds with its deadline).
  template <class Handler>
  void async_close_notify(Handler&& h) {
    if (!tls_) return boost::asio::post(get_executor(), [h = std::forward<Handler>(h)]() mutable {
      h(boost::system::error_code{});
    });
    tls_->async_shutdown(std::forward<Handler>(h));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          if (tls_) tls_->async_read_some(bufs, std::move(handler));
          else plain_->async_read_some(bufs, std::move(handler));
        },
        token, b);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          if (tls_) tls_->async_write_some(bufs, std::move(handler));
          else plain_->async_write_some(bufs, std::move(handler));
        },
        token, b);
  }

  // Closes the TCP socket; no TLS data is sent.
  void shutdown(tcp::socket::shutdown_type what, boost::system::error_code& ec) { socket().shutdown(what, ec); }
  void close(boost::system::error_code& ec) { socket().close(ec); }

 private:
  std::optional<tcp::socket> plain_;
  std::unique_ptr<TlsStream> tls_;
};

}  // namespace tessaran
