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
// handler run directly from the reactor's own completion of that receive
// (a read queued alone on the socket: see reactor_ops_idle). The edge of
// any bytes that come later turns the flag back. A short read does not
// show that the peer has not also ended its stream, so the mark needs the
// poll to report that end (watch_read_hangup) and refuses once it has.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tessaran {

// True when this build can reach the reactor's per-descriptor flag.
[[nodiscard]] bool read_dry_supported();
// Whether the reactor would try the socket at once on the next read.
[[nodiscard]] bool read_would_try(boost::asio::ip::tcp::socket& s);
// Marks the socket drained: the next read waits for the next edge. Taken
// only on a socket that watch_read_hangup registered, while the peer has
// not been seen to end its stream.
void mark_read_dry(boost::asio::ip::tcp::socket& s);
// Has the reactor's poll report the peer's end of its stream for the socket
// (one epoll_ctl); false when it cannot, and then no mark is ever taken.
bool watch_read_hangup(boost::asio::ip::tcp::socket& s);
// Whether no operation of any kind is queued on the socket in the reactor.
// A read queued alone is the first the reactor completes on the next edge,
// and its handler runs straight from that receive; with another op queued
// beside it (a write, a wait) the read's handler may be run only after the
// reactor has polled again, when a short read no longer shows a dry socket.
[[nodiscard]] bool reactor_ops_idle(boost::asio::ip::tcp::socket& s);
// Whether a write (or a wait for writability) is queued on the socket.
[[nodiscard]] bool reactor_write_queued(boost::asio::ip::tcp::socket& s);

}  // namespace tessaran
