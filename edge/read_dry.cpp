// The reactor's "try at once" flag of a socket's reads, reached through the
// socket's protected implementation and, for the reactor's private
// per-descriptor state, an explicit instantiation (which may name private
// members). Only the epoll reactor of Boost 1.81 is known; any other build
// leaves every read to Asio as it is.
#include "edge/read_dry.h"

#include <sys/epoll.h>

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

// A private member's pointer, handed out by an explicit instantiation (whose
// template arguments may name private members): Tag says the member's type,
// member(Tag{}) gives the pointer.
template <class Tag, typename Tag::type M>
struct Steal {
  friend typename Tag::type member(Tag) { return M; }
};
#define TESSARAN_PRIVATE_MEMBER(TagName, Type, Pointer) \
  struct TagName {                                      \
    using type = Type;                                  \
    friend type member(TagName);                        \
  };                                                    \
  template struct Steal<TagName, Pointer>

using Queues = boost::asio::detail::op_queue<boost::asio::detail::reactor_op>[boost::asio::detail::epoll_reactor::max_ops];
using Op = boost::asio::detail::scheduler_operation;
using Reactor = boost::asio::detail::epoll_reactor;

// Whether a read may try the socket at once.
TESSARAN_PRIVATE_MEMBER(FlagsTag, Flags State::*, &State::try_speculative_);
// The events the descriptor is registered for: none when epoll refused it,
// and then a read that may not try at once would fail instead of waiting.
TESSARAN_PRIVATE_MEMBER(EventsTag, std::uint32_t State::*, &State::registered_events_);
// The descriptor's queues of pending operations.
TESSARAN_PRIVATE_MEMBER(QueuesTag, Queues State::*, &State::op_queue_);
// The events of the descriptor's last poll (the operation's result), the
// reactor of the descriptor and that reactor's epoll descriptor.
TESSARAN_PRIVATE_MEMBER(ResultTag, unsigned Op::*, &Op::task_result_);
TESSARAN_PRIVATE_MEMBER(ReactorTag, Reactor* State::*, &State::reactor_);
TESSARAN_PRIVATE_MEMBER(EpollTag, int Reactor::*, &Reactor::epoll_fd_);
#undef TESSARAN_PRIVATE_MEMBER

bool* read_flag(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  if (!d || d->*member(EventsTag{}) == 0) return nullptr;
  return &(d->*member(FlagsTag{}))[boost::asio::detail::epoll_reactor::read_op];
}

}  // namespace

bool read_dry_supported() { return true; }

bool read_would_try(tcp::socket& s) {
  bool* f = read_flag(s);
  return !f || *f;
}

// One thread runs the worker's io_context, reactor included, so the flag
// is not raced; the descriptor's mutex is not taken.
//
// A short read says no more data is there, not that the peer has not ended
// its stream: its end may sit behind the bytes read, its edge seen in the
// same poll, and then no edge is left to wake a queued read. So the mark is
// taken only when the socket reports the peer's end (watch_read_hangup)
// and the last poll showed none; an end that comes later brings its edge.
void mark_read_dry(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  if (!d || !(d->*member(EventsTag{}) & EPOLLRDHUP)) return;
  // The C-style cast reaches the state's private base.
  if (((Op*)d)->*member(ResultTag{}) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return;
  if (bool* f = read_flag(s)) *f = false;
}

bool reactor_write_queued(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  return d && !(d->*member(QueuesTag{}))[Reactor::write_op].empty();
}

bool watch_read_hangup(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  if (!d || d->*member(EventsTag{}) == 0) return false;
  std::uint32_t& events = d->*member(EventsTag{});
  if (events & EPOLLRDHUP) return true;
  epoll_event ev{};
  ev.events = events | EPOLLRDHUP;
  ev.data.ptr = d;
  if (::epoll_ctl((d->*member(ReactorTag{}))->*member(EpollTag{}), EPOLL_CTL_MOD, s.native_handle(),
                  &ev) != 0)
    return false;
  events = ev.events;  // later changes by the reactor keep it
  // The state may be a closed socket's, handed on by the reactor with the
  // result of that socket's last poll (often its peer's end), which would
  // keep the mark off. No poll has reported this socket yet, and the
  // change above queues an edge for whatever it already holds.
  ((Op*)d)->*member(ResultTag{}) = 0;
  return true;
}

bool reactor_ops_idle(tcp::socket& s) {
  State* d = SocketAccess::impl(s).reactor_data_;
  if (!d) return false;
  for (auto& q : d->*member(QueuesTag{}))
    if (!q.empty()) return false;
  return true;
}

#else

bool read_dry_supported() { return false; }
bool read_would_try(boost::asio::ip::tcp::socket&) { return true; }
void mark_read_dry(boost::asio::ip::tcp::socket&) {}
bool reactor_ops_idle(boost::asio::ip::tcp::socket&) { return false; }
bool watch_read_hangup(boost::asio::ip::tcp::socket&) { return false; }
bool reactor_write_queued(boost::asio::ip::tcp::socket&) { return true; }

#endif

}  // namespace tessaran
