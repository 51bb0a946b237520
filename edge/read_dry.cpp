// The reactor's "try at once" flag of a socket's reads, reached through the
// socket's protected implementation and, for the reactor's private
// per-descriptor state, an explicit instantiation (which may name private
// members). Only the epoll reactor of Boost 1.81 is known; any other build
// leaves every read to Asio as it is.
#include "edge/read_dry.h"

#include <boost/version.hpp>
#include <cstdint>

#if BOOST_VERSION == 108100 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define TESSARAN_READ_DRY 1
#include <boost/asio/detail/epoll_reactor.hpp>
#endif

namespace tessaran {

#ifdef TESSARAN_READ_DRY

namespace {

using tcp = boost::asio::ip::tcp;
using State = boost::asio::detail::epoll_reactor::descriptor_state;
using Flags = bool[boost::asio::detail::epoll_reactor::max_ops];

// The socket's implementation object: protected in basic_socket.
struct SocketAccess : tcp::socket {
  static auto& impl(tcp::socket& s) {
    return (s.*(&SocketAccess::impl_)).get_implementation();
  }
};

// The flags' member pointer, handed out by an explicit instantiation.
struct FlagsTag {
  friend Flags State::*flags_member(FlagsTag);
};
template <Flags State::*M>
struct FlagsSteal {
  friend Flags State::*flags_member(FlagsTag) { return M; }
};
template struct FlagsSteal<&State::try_speculative_>;

// The events the descriptor is registered for: none when epoll refused it,
// and then a read that may not try at once would fail instead of waiting.
struct EventsTag {
  friend std::uint32_t State::*events_member(EventsTag);
};
template <std::uint32_t State::*M>
struct EventsSteal {
  friend std::uint32_t State::*events_member(EventsTag) { return M; }
};
template struct EventsSteal<&State::registered_events_>;

bool* read_flag(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  if (!d || d->*events_member(EventsTag{}) == 0) return nullptr;
  return &(d->*flags_member(FlagsTag{}))[boost::asio::detail::epoll_reactor::read_op];
}

}  // namespace

bool read_dry_supported() { return true; }

bool read_would_try(tcp::socket& s) {
  bool* f = read_flag(s);
  return !f || *f;
}

// One thread runs the worker's io_context, reactor included, so the flag
// is not raced; the descriptor's mutex is not taken.
void mark_read_dry(tcp::socket& s) {
  if (bool* f = read_flag(s)) *f = false;
}

#else

bool read_dry_supported() { return false; }
bool read_would_try(boost::asio::ip::tcp::socket&) { return true; }
void mark_read_dry(boost::asio::ip::tcp::socket&) {}

#endif

}  // namespace tessaran
