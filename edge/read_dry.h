// Internal to edge: telling Asio's reactor that a socket has been read dry.
//
// Boost 1.81's epoll reactor starts every read with a receive at once, and
// takes a socket as drained only after a read that returned nothing (the
// end of the stream). A connection whose next bytes come only after our
// answer (a WebSocket echo, a request/response exchange) so pays an empty
// receive for every wait; a wait for readiness instead re-arms the
// descriptor with an epoll_ctl. Once a read came back short the socket is
// drained for the moment, and the reactor can be told so: the next read is
// then queued until the descriptor's next edge, with no system call.
//
// Only sound right after the short receive, before the reactor can have
// seen a later edge: inside the call that made the receive, or in a read
// handler run directly from the reactor's own completion of that receive.
// The edge of any bytes that come later turns the flag back.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tessaran {

// True when this build can reach the reactor's per-descriptor flag.
[[nodiscard]] bool read_dry_supported();
// Whether the reactor would try the socket at once on the next read.
[[nodiscard]] bool read_would_try(boost::asio::ip::tcp::socket& s);
// Marks the socket drained: the next read waits for the next edge.
void mark_read_dry(boost::asio::ip::tcp::socket& s);

}  // namespace tessaran
