// Internal to edge: one server-side TLS connection driven straight over its
// TCP socket. OpenSSL reads and writes the socket itself through a small
// BIO (non-blocking recv/send), so a connection holds no buffer of its own
// besides OpenSSL's record buffers, which it gives back while idle. Each
// step is non-blocking and says what it waits for; ConnStream turns that
// into waits on the socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

#include <openssl/types.h>

namespace tessaran {

class TlsSession {
 public:
  enum class Want { done, read, write };
  struct Step {
    Want want = Want::done;
    std::size_t n = 0;
    boost::system::error_code ec;
  };

  // The socket must outlive the session and stay where it is; a session
  // whose SSL could not be made fails its first step.
  TlsSession(SSL_CTX* ctx, boost::asio::ip::tcp::socket& sock);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  Step handshake();
  Step read(void* data, std::size_t len);
  Step write(const void* data, std::size_t len);
  // Sends the close notification, then waits for the peer's; done at once
  // before the handshake has finished (nothing is sent then).
  Step shutdown();
  // Sends the close notification alone (nothing before the handshake has
  // finished); shutdown() may follow to wait for the peer's.
  Step send_close();
  [[nodiscard]] bool established() const;
  [[nodiscard]] SSL* ssl() const { return ssl_; }
  // Bytes the caller read from the socket, taken before the socket itself;
  // they must stay in place until fed() is 0.
  void feed(const unsigned char* data, std::size_t len) {
    fed_ = data;
    fed_len_ = len;
  }
  [[nodiscard]] std::size_t fed() const { return fed_len_; }
  // The caller's read of the socket met the end of the stream. (The socket
  // is not asked again: the reactor takes it as drained after that read.)
  void feed_end() { eof_ = true; }
  // Whether a read could give something without the socket: decrypted or
  // undecrypted bytes already held, or bytes fed and not yet taken.
  [[nodiscard]] bool holds_input() const;

 private:
  Step finish(int ret);
  SSL* ssl_ = nullptr;
  boost::asio::ip::tcp::socket& sock_;
  int last_errno_ = 0;  // of the socket call that failed
  bool eof_ = false;     // the peer ended the TCP stream
  bool close_sent_ = false;  // our close notification has gone out
  const unsigned char* fed_ = nullptr;
  std::size_t fed_len_ = 0;
  friend struct TlsBio;
};

}  // namespace tessaran
