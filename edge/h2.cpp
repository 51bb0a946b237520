// HTTP/2 on nghttp2. Each stream collects its request; at END_STREAM it
// joins the queue of streams ready to be answered, and the queue is worked
// off when output is taken: the service is handed a stream only when its first
// DATA could go out at once (both flow-control windows open) and the
// connection holds fewer than its cap of open files. Its answer, given then
// or later (on_output then tells the driver to send), is submitted
// with a data source that reads from memory or, with pread straight into
// the output (no copy through nghttp2's frame buffer), from the answer's
// file; bytes of the file the cache holds come from memory, and a plain
// driver may take them as spans that it writes in place, uncopied. A stream whose answer makes no progress for the stall
// time-out is reset, which closes its file. Limits: 100 concurrent streams,
// 64 KiB of request headers (a larger list is answered 431) and of buffered
// body per stream (a larger body
// goes to the service's BodyReader as it arrives), nghttp2's caps
// on queued acknowledgements, settings and CONTINUATION frames, and our flood
// meters (resets and refused streams, SETTINGS and PING) and the bound on
// frames queued for a peer that does not read them, which end the connection
// with GOAWAY ENHANCE_YOUR_CALM.
#include "edge/h2.h"

#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <map>

#include "edge/errors.h"
#include "edge/h1_rules.h"
#include "edge/h2_limits.h"
#include "vm/text.h"

namespace tessaran {

namespace {
constexpr std::size_t kMaxHeaderBytes = 65536;
constexpr std::uint32_t kMaxStreams = 100;
constexpr std::size_t kStreamBuffer = 16 * 1024;
constexpr std::uint32_t kDefaultFrame = 16 * 1024;
constexpr std::uint32_t kMaxFileFrame = 64 * 1024;
// Held file payloads from this size are left out of the output as spans
// when the driver takes them; a smaller one costs less copied in.
constexpr std::size_t kSpanMin = 1024;
using Clock = std::chrono::steady_clock;
}  // namespace

struct H2Stream {
  std::int32_t id = 0;
  HttpRequest req;
  std::size_t header_bytes = 0;
  bool oversized = false;  // the header list passed its cap; the rest is dropped
  std::optional<std::string> authority;
  int authorities = 0;
  bool reading = true;
  bool queued = false;    // request complete, answer not built yet
  bool answered = false;
  bool stop_reading = false;  // reset the request side once answered
  bool holds_file = false;
  bool body_done = false;     // every body byte handed to nghttp2
  Clock::time_point progress;  // when the answer last moved (or was queued)
  HttpResponse resp;
  bool has_answer = false;  // resp was given before the request ended
  // A body larger than the buffer goes to the service's reader as it comes.
  std::shared_ptr<BodyReader> reader;
  std::optional<BodyReader::End> end;
  std::uint64_t sent = 0;  // body bytes handed to nghttp2
  std::uint64_t frame_at = 0;  // where the file DATA frame being sent starts
  std::function<void()> wake;  // resumes a deferred streamed body
  bool replied = false;
  bool head = false;  // the service may take the request away
  Abandon abandon;    // set while the service still owes the answer
  // A streamed body: the chunk being sent and how far; deferred while the
  // producer has nothing ready (no stall is counted against the client).
  std::string piece;
  std::size_t piece_at = 0;
  bool stream_ended = false;
  bool stream_failed = false;
  bool deferred = false;
};

struct H2Session::Impl {
  AsyncService service;
  std::string peer_ip;
  std::uint16_t peer_port;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::unique_ptr<H2Stream>> streams;
  std::vector<std::int32_t> ready;  // queued streams in arrival order
  std::size_t files = 0;
  FloodMeter resets{kResetBurst, kResetPerSecond};
  FloodMeter control{kControlBurst, kControlPerSecond};
  bool ping_out = false;
  bool failed = false;
  std::string last_words;  // our own GOAWAY after nghttp2 gave up
  bool busy = false;  // inside receive() or take_output()
  // While take_output runs: where file DATA frames are written, and the
  // budget past which sending pauses.
  std::string* sink = nullptr;
  std::size_t sink_budget = 0;
  std::vector<H2FileSpan>* spans = nullptr;  // where file payloads are marked, when given
  std::size_t span_bytes = 0;                // payload bytes marked in this take
  [[nodiscard]] std::size_t taken() const { return sink->size() + span_bytes; }
  std::function<void()> on_output;
  // nghttp2's frame buffer (its first allocation of a whole frame's size),
  // whose pages an idle connection gives back; `frame_buf_out` while they
  // are given back and not touched since.
  void* frame_buf = nullptr;
  std::size_t frame_buf_size = 0;
  bool frame_buf_out = false;
  void* last_big = nullptr;  // the large block nghttp2 made last, while it lives
  std::size_t last_big_size = 0;
  // nghttp2's stream table, a block of whole pages that is all zeros while
  // no stream is in it: an idle connection gives its pages back, and they
  // read as zeros again. `zero_block_out` while they are given back.
  void* zero_block = nullptr;
  std::size_t zero_block_size = 0;
  bool zero_block_out = false;
  bool constructing = false;  // the frame buffer is allocated while the session is made
  // Replies hold a weak handle of it, so a reply after the session is gone is dropped.
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

  Impl(AsyncService s, std::string ip, std::uint16_t port)
      : service(std::move(s)), peer_ip(std::move(ip)), peer_port(port) {}
  ~Impl() {
    for (auto& [id, st] : streams)
      if (st->abandon) std::exchange(st->abandon, {})();
  }

  H2Stream* stream(std::int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  void queue(H2Stream& st) {
    st.reading = false;
    if (st.queued || st.answered) return;
    st.queued = true;
    st.progress = Clock::now();
    ready.push_back(st.id);
  }
  void calm_down() { nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM); }
  void answer_ready();
  void answer(H2Stream& st);
  void submit(H2Stream& st);
};

namespace {

H2Session::Impl* impl_of(void* p) { return static_cast<H2Session::Impl*>(p); }

// nghttp2 allocates through these so the session knows where its frame
// buffer lies (see H2Session::release_idle). Blocks of a frame's size or
// more are whole pages, so every page of the frame buffer can go back.
constexpr std::size_t kFrameBufMin = kDefaultFrame;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void* page_alloc(std::size_t size, std::size_t& cap) {
  cap = (size + page_size() - 1) & ~(page_size() - 1);
  void* p = nullptr;
  return ::posix_memalign(&p, page_size(), cap) == 0 ? p : nullptr;
}

// The frame buffer is the first large block of the session; nghttp2 makes
// a larger one for a larger DATA frame and then frees the old one, so when
// the frame buffer is freed, the large block made last takes its place.
void note_alloc(H2Session::Impl* s, void* old, void* p, std::size_t cap) {
  const bool was_frame = old && old == s->frame_buf;
  if (old && old == s->last_big) s->last_big = nullptr;
  if (p && cap >= kFrameBufMin) {
    s->last_big = p;
    s->last_big_size = cap;
  }
  if (was_frame || (p && s->constructing && !s->frame_buf && cap >= kFrameBufMin)) {
    s->frame_buf = p ? p : s->last_big;
    s->frame_buf_size = p ? cap : s->last_big_size;
    s->frame_buf_out = false;
  }
}
void* h2_malloc(std::size_t size, void* ud) {
  std::size_t cap = size;
  void* p = size >= kFrameBufMin ? page_alloc(size, cap) : std::malloc(size);
  note_alloc(impl_of(ud), nullptr, p, cap);
  return p;
}
void h2_free(void* p, void* ud) {
  auto* s = impl_of(ud);
  if (p && p == s->zero_block) s->zero_block = nullptr;
  note_alloc(s, p, nullptr, 0);
  std::free(p);
}
// The session's one cleared block of a page or more is its stream table.
void* h2_calloc(std::size_t n, std::size_t size, void* ud) {
  auto* s = impl_of(ud);
  if (n != 0 && size > SIZE_MAX / n) return nullptr;
  const std::size_t want = n * size;
  if (want < page_size() || (s->zero_block && !s->constructing)) return std::calloc(n, size);
  std::size_t cap = want;
  void* p = page_alloc(want, cap);
  if (!p) return nullptr;
  std::memset(p, 0, cap);
  if (!s->zero_block) {
    s->zero_block = p;
    s->zero_block_size = cap;
    s->zero_block_out = false;
  }
  return p;
}
void* h2_realloc(void* p, std::size_t size, void* ud) {
  auto* s = impl_of(ud);
  // Small blocks that are none of the tracked ones: nothing to note.
  if (size < kFrameBufMin && (!p || (p != s->frame_buf && p != s->last_big))) return std::realloc(p, size);
  std::size_t cap = size;
  void* q = size >= kFrameBufMin ? page_alloc(size, cap) : std::malloc(size);
  if (!q) return nullptr;
  if (p) std::memcpy(q, p, std::min(::malloc_usable_size(p), size));
  note_alloc(s, p, q, cap);
  std::free(p);
  return q;
}

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                  std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* st = static_cast<H2Stream*>(source->ptr);
  const HttpResponse& r = st->resp;
  std::uint64_t total = r.body_size();
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - st->sent));
  if (n > 0) {
    if (r.file) {
      // Read straight into the output when the frame is sent (send_file_data).
      st->frame_at = st->sent;
      *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    } else {
      std::memcpy(buf, r.body.data() + st->sent, n);
    }
    st->progress = Clock::now();
  }
  st->sent += n;
  if (st->sent >= total) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    st->body_done = true;
  }
  return static_cast<ssize_t>(n);
}

// A file's DATA frame: the head and the file bytes go straight into the
// output, with no copy through nghttp2's frame buffer; bytes the file cache
// holds are copied from memory, or only marked as a span when the driver
// takes spans. A failed read resets the stream; past the output budget the
// session pauses until the next take.
int send_file_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd, std::size_t length,
                   nghttp2_data_source* source, void* user) {
  auto* s = impl_of(user);
  auto* st = static_cast<H2Stream*>(source->ptr);
  if (!s->sink) return NGHTTP2_ERR_WOULDBLOCK;
  std::string& out = *s->sink;
  const std::size_t start = out.size();
  const std::size_t pad = frame->data.padlen;
  out.append(reinterpret_cast<const char*>(framehd), 9);
  if (pad > 0) out += static_cast<char>(pad - 1);
  const FileBody& f = *st->resp.file;
  if (const char* held = f.held()) {
    const char* from = held + st->frame_at;
    if (s->spans && length >= kSpanMin) {
      s->spans->push_back({out.size(), f.bytes, from, length});
      s->span_bytes += length;
    } else {
      out.append(from, length);
    }
    if (pad > 1) out.append(pad - 1, '\0');
    return s->taken() >= s->sink_budget ? NGHTTP2_ERR_PAUSE : 0;
  }
  std::size_t at = out.size();
  bool ok = true;
  out.resize_and_overwrite(at + length, [&](char* p, std::size_t) {
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::pread(f.fd, p + at + got, length - got, static_cast<off_t>(f.offset + st->frame_at + got));
      if (n <= 0) {
        ok = false;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    return at + got;
  });
  if (!ok) {
    out.resize(start);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  if (pad > 1) out.append(pad - 1, '\0');
  return s->taken() >= s->sink_budget ? NGHTTP2_ERR_PAUSE : 0;
}

// A file's DATA frames are as large as the peer takes and both windows
// allow, up to kMaxFileFrame (nghttp2 keeps a frame buffer of the largest
// size it was asked for); other bodies keep the 16 KiB default.
ssize_t data_length(nghttp2_session*, std::uint8_t, std::int32_t stream_id, std::int32_t session_window,
                    std::int32_t stream_window, std::uint32_t max_frame, void* user) {
  H2Stream* st = impl_of(user)->stream(stream_id);
  ssize_t cap = st && st->resp.file ? static_cast<ssize_t>(std::min<std::uint32_t>(max_frame, kMaxFileFrame))
                                    : static_cast<ssize_t>(kDefaultFrame);
  return std::max<ssize_t>(1, std::min<ssize_t>({session_window, stream_window, cap}));
}

// Takes the chunks that came into the stream's buffer while it holds less
// than kStreamBuffer, so a DATA frame carries what gathered during a write.
void fill_stream(H2Stream& st) {
  while (!st.stream_ended && !st.stream_failed && st.piece.size() - st.piece_at < kStreamBuffer) {
    std::string got;
    auto kind = st.resp.stream->take(got, st.wake);
    if (kind == ChannelBody::Got::pending) return;
    if (kind == ChannelBody::Got::error) st.stream_failed = true;
    if (kind == ChannelBody::Got::end) st.stream_ended = true;
    if (st.piece_at > 0) {
      st.piece.erase(0, st.piece_at);
      st.piece_at = 0;
    }
    if (kind != ChannelBody::Got::error) st.piece += got;
  }
}

// A streamed body: DATA as chunks come. With none ready the stream is
// deferred and resumed by the channel's wake-up; a failed body resets it
// once what came before the failure has gone (nghttp2 sends RST_STREAM
// with INTERNAL_ERROR for this return).
ssize_t read_stream(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                    std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* st = static_cast<H2Stream*>(source->ptr);
  fill_stream(*st);
  if (st->piece_at >= st->piece.size()) {
    if (st->stream_failed) {
      st->body_done = true;
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (!st->stream_ended) {
      st->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
  }
  std::size_t n = std::min(length, st->piece.size() - st->piece_at);
  std::memcpy(buf, st->piece.data() + st->piece_at, n);
  st->piece_at += n;
  st->sent += n;
  if (n > 0) st->progress = Clock::now();
  if (st->stream_ended && st->piece_at >= st->piece.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    st->body_done = true;
  }
  return static_cast<ssize_t>(n);
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = impl_of(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  s->zero_block_out = false;  // the stream goes into nghttp2's table
  auto st = std::make_unique<H2Stream>();
  st->id = frame->hd.stream_id;
  st->req.version = 20;
  s->streams[st->id] = std::move(st);
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
              void* user) {
  auto* s = impl_of(user);
  H2Stream* st = s->stream(frame->hd.stream_id);
  if (!st) return 0;
  st->header_bytes += namelen + valuelen + 32;
  if (st->header_bytes > kMaxHeaderBytes) {
    // Answered 431 once the block ends; what it held so far is let go now.
    st->oversized = true;
    st->req.headers = {};
    return 0;
  }
  if (st->oversized) return 0;
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") st->req.method = std::move(v);
  else if (n == ":path") st->req.target = std::move(v);
  else if (n == ":authority") {
    ++st->authorities;
    st->authority = std::move(v);
  }
  else if (!n.empty() && n[0] == ':') return 0;
  else st->req.headers.push_back({std::string(n), std::move(v)});
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                  std::size_t len, void* user) {
  auto* s = impl_of(user);
  H2Stream* st = s->stream(stream_id);
  if (!st || !st->reading) return 0;
  std::string_view piece(reinterpret_cast<const char*>(data), len);
  if (st->reader) {
    if (!st->reader->feed(piece)) {
      st->end = BodyReader::End::stopped;
      st->stop_reading = true;
      s->queue(*st);
    }
    return 0;
  }
  if (st->req.body.size() + len > kMaxBufferedBody) {
    // Too large to buffer: the service answers the head now, or hands back
    // a reader that takes the body from here on (what came so far included).
    st->req.body_read = false;
    st->req.body_streams = true;
    st->req.body.append(piece);
    st->req.peer_ip = s->peer_ip;
    st->req.peer_port = s->peer_port;
    // The head is answered at once: with a reader, or a refusal.
    auto got = std::make_shared<std::optional<HttpResponse>>();
    Abandon later = s->service(st->req, [got](HttpResponse r) { *got = std::move(r); });
    if (!*got) {
      if (later) later();
      HttpResponse failed;
      failed.status = 500;
      *got = std::move(failed);
    }
    HttpResponse r = std::move(**got);
    if (r.read_body) {
      st->reader = std::move(r.read_body);
      return 0;
    }
    st->resp = std::move(r);
    st->has_answer = true;
    st->stop_reading = true;
    s->queue(*st);
    return 0;
  }
  st->req.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

// The status a complete request head is refused with, or 0. The authority
// follows the Host rules, and a host header beside it must name the same
// host, so that every layer sees one host: the request's.
unsigned head_refusal(H2Stream& st) {
  if (st.oversized) return 431;
  std::vector<std::string_view> hosts;
  for (const auto& h : st.req.headers)
    if (h.name == "host") hosts.push_back(h.value);
  if (st.authorities > 1 || hosts.size() > 1) return 400;
  if (st.authority) {
    if (!valid_host(*st.authority)) return 400;
    if (!hosts.empty() && !ascii_iequals(trim_ows(hosts.front()), *st.authority)) return 400;
    if (hosts.empty()) st.req.headers.insert(st.req.headers.begin(), Header{"host", *st.authority});
  } else if (!hosts.empty() && !valid_host(trim_ows(hosts.front()))) {
    return 400;
  }
  return 0;
}

// Refuses a stream at its head: the answer goes out in turn, and the request
// side is reset once it has (a body still coming is not read).
void refuse_head(H2Session::Impl& s, H2Stream& st, unsigned status, bool ended) {
  st.resp = error_response(static_cast<std::uint16_t>(status),
                           status == 431 ? "the request's header list is too large" : "a malformed request head");
  st.has_answer = true;
  st.stop_reading = !ended;
  s.queue(st);
}

// Streams the peer opens past the advertised limit are refused; a peer that
// keeps opening them counts against the same meter as resets.
int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code, void* user) {
  auto* s = impl_of(user);
  if (frame->hd.type == NGHTTP2_HEADERS && lib_error_code == NGHTTP2_ERR_REFUSED_STREAM &&
      s->resets.add(Clock::now()))
    s->calm_down();
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = impl_of(user);
  switch (frame->hd.type) {
    case NGHTTP2_PING:
      if (frame->hd.flags & NGHTTP2_FLAG_ACK) s->ping_out = false;
      else if (s->control.add(Clock::now())) s->calm_down();
      break;
    case NGHTTP2_SETTINGS:
      if (!(frame->hd.flags & NGHTTP2_FLAG_ACK) && s->control.add(Clock::now())) s->calm_down();
      break;
    case NGHTTP2_RST_STREAM:
      // Only resets of streams we had yet to finish count; nghttp2 has
      // already dropped those of closed streams.
      if (H2Stream* st = s->stream(frame->hd.stream_id); st && !st->body_done && s->resets.add(Clock::now()))
        s->calm_down();
      break;
    case NGHTTP2_HEADERS:
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        if (H2Stream* st = s->stream(frame->hd.stream_id))
          if (unsigned status = head_refusal(*st)) {
            // A stream of oversized heads is a flood of work for nothing.
            if (status == 431 && s->resets.add(Clock::now())) s->calm_down();
            refuse_head(*s, *st, status, frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
            break;
          }
      [[fallthrough]];
    case NGHTTP2_DATA:
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)
        if (H2Stream* st = s->stream(frame->hd.stream_id)) {
          if (st->reader && !st->end) st->end = BodyReader::End::complete;
          s->queue(*st);
        }
      break;
    default: break;
  }
  return 0;
}

// The request side of a refused body is reset once the whole answer has
// gone out: a reset queued with the answer would overtake it.
int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
  H2Stream* st = impl_of(user)->stream(frame->hd.stream_id);
  if (st && st->stop_reading) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_NO_ERROR);
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
  auto* s = impl_of(user);
  auto it = s->streams.find(stream_id);
  if (it == s->streams.end()) return 0;
  std::unique_ptr<H2Stream> st = std::move(it->second);
  s->streams.erase(it);  // the ready queue skips ids that are gone
  if (st->holds_file) --s->files;
  // A reset or a closed connection before the answer: the service lets go.
  if (st->abandon) std::exchange(st->abandon, {})();
  return 0;
}

}  // namespace

void H2Session::Impl::answer_ready() {
  if (ready.empty() || nghttp2_session_get_remote_window_size(session) <= 0) return;
  for (auto it = ready.begin(); it != ready.end() && files < kFilesPerConnection;) {
    H2Stream* st = stream(*it);
    if (!st || !st->queued) {
      it = ready.erase(it);
      continue;
    }
    if (nghttp2_session_get_stream_remote_window_size(session, st->id) <= 0) {
      ++it;  // its window may open later; the stall time-out bounds the wait
      continue;
    }
    it = ready.erase(it);
    answer(*st);
  }
}

void H2Session::Impl::answer(H2Stream& st) {
  st.queued = false;
  st.answered = true;
  st.req.peer_ip = peer_ip;
  st.req.peer_port = peer_port;
  st.head = st.req.method == "HEAD";
  if (st.has_answer) {
    // The one given to the head of a body it did not want.
    st.resp.read_body.reset();
    st.replied = true;
    submit(st);
    return;
  }
  std::int32_t id = st.id;
  // The answer, now or later: to the request, or to a body read as it came.
  auto reply = [weak = std::weak_ptr<Impl*>(self), id](HttpResponse r) {
    auto alive = weak.lock();
    if (!alive) return;
    Impl* impl = *alive;
    H2Stream* s = impl->stream(id);
    if (!s || s->replied) return;
    s->replied = true;
    s->abandon = {};
    s->resp = std::move(r);
    s->resp.read_body.reset();
    impl->submit(*s);
    if (!impl->busy && impl->on_output) impl->on_output();
  };
  Abandon a;
  if (st.reader) {
    std::shared_ptr<BodyReader> reader = std::move(st.reader);
    a = reader->finish(st.end.value_or(BodyReader::End::broken), std::move(reply));
  } else {
    a = service(st.req, std::move(reply));
  }
  if (H2Stream* s = stream(id); s && !s->replied) s->abandon = std::move(a);
  else if (a && !stream(id)) a();  // the stream closed during the call
}

void H2Session::Impl::submit(H2Stream& st) {
  st.progress = Clock::now();
  HttpResponse& r = st.resp;
  if (r.file) {
    st.holds_file = true;
    ++files;
  }
  bool head = st.head;
  bool no_body = head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  bool streaming = r.stream && !no_body;
  // HEAD of a stream: its length is unknown without running it, so none is said.
  const bool head_of_stream = r.stream && head;
  if (r.stream && !streaming) r.stream.reset();  // nothing of it is sent: its producer lets go
  std::string status = std::to_string(r.status);
  std::string length = std::to_string(r.body_size());
  std::vector<nghttp2_nv> nv;
  nv.reserve(r.headers.size() + 2);
  auto add = [&](const std::string& n, const std::string& v) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                  NGHTTP2_NV_FLAG_NONE});
  };
  static const std::string kStatus = ":status", kLength = "content-length";
  add(kStatus, status);
  bool has_length = false;
  for (const auto& h : r.headers) {
    // Connection-specific headers are forbidden in HTTP/2.
    if (h.name == "connection" || h.name == "keep-alive" || h.name == "transfer-encoding" ||
        h.name == "upgrade" || h.name == "proxy-connection")
      continue;
    if (h.name == "content-length" && streaming) continue;  // the stream's end is END_STREAM
    if (h.name == "content-length") has_length = true;
    add(h.name, h.value);
  }
  if (!has_length && !streaming && !head_of_stream && r.status != 304 && r.status != 204) add(kLength, length);
  nghttp2_data_provider prd{};
  prd.source.ptr = &st;
  prd.read_callback = read_body;
  if (streaming) {
    prd.read_callback = read_stream;
    st.wake = [weak = std::weak_ptr<Impl*>(self), id = st.id] {
      auto alive = weak.lock();
      if (!alive) return;
      Impl* impl = *alive;
      H2Stream* s = impl->stream(id);
      if (!s) return;
      fill_stream(*s);
      if (!s->deferred) return;
      s->deferred = false;
      s->progress = Clock::now();
      nghttp2_session_resume_data(impl->session, id);
      if (!impl->busy && impl->on_output) impl->on_output();
    };
    nghttp2_submit_response(session, st.id, nv.data(), nv.size(), &prd);
  } else if (no_body || r.body_size() == 0) {
    st.body_done = true;
    nghttp2_submit_response(session, st.id, nv.data(), nv.size(), nullptr);
  } else {
    nghttp2_submit_response(session, st.id, nv.data(), nv.size(), &prd);
  }
}

H2Session::H2Session(const Service& service, std::string peer_ip, std::uint16_t peer_port)
    : H2Session(async_service(service), std::move(peer_ip), peer_port) {}

H2Session::H2Session(AsyncService service, std::string peer_ip, std::uint16_t peer_port)
    : impl_(std::make_unique<Impl>(std::move(service), std::move(peer_ip), peer_port)) {
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, on_invalid_frame);
  nghttp2_session_callbacks_set_send_data_callback(cbs, send_file_data);
  nghttp2_session_callbacks_set_data_source_read_length_callback(cbs, data_length);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  // Caps against floods: queued SETTINGS/PING acknowledgements, entries of a
  // SETTINGS frame, pushed-stream reservations, CONTINUATION frames of one
  // header block. nghttp2's own reset limit stays above ours, as a backstop.
  nghttp2_option_set_max_outbound_ack(opt, 100);
  nghttp2_option_set_max_settings(opt, 32);
  nghttp2_option_set_max_reserved_remote_streams(opt, 0);
  nghttp2_option_set_max_send_header_block_length(opt, 65536);
  nghttp2_option_set_max_continuations(opt, 8);
  // Closed streams are kept only for the priority tree of the old scheme,
  // which nothing here reads; an idle connection keeps none.
  nghttp2_option_set_no_closed_streams(opt, 1);
  nghttp2_mem mem{impl_.get(), h2_malloc, h2_free, h2_calloc, h2_realloc};
  impl_->constructing = true;
  nghttp2_session_server_new3(&impl_->session, cbs, impl_.get(), opt, &mem);
  impl_->constructing = false;
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry iv[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderBytes)},
      {NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL, 1},
  };
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, iv, std::size(iv));
}

H2Session::~H2Session() { nghttp2_session_del(impl_->session); }

void H2Session::set_on_output(std::function<void()> f) { impl_->on_output = std::move(f); }

bool H2Session::receive(const std::uint8_t* data, std::size_t len) {
  if (impl_->failed) return false;
  impl_->busy = true;
  ssize_t rv = nghttp2_session_mem_recv(impl_->session, data, len);
  impl_->busy = false;
  // Frames we owe but have not sent (refusals, resets, acknowledgements)
  // pile up while the peer reads nothing: past the bound it is a flood.
  if (rv >= 0 && nghttp2_session_get_outbound_queue_size(impl_->session) > kMaxQueuedFrames) {
    impl_->failed = true;
    impl_->last_words = goaway_frame(nghttp2_session_get_last_proc_stream_id(impl_->session),
                                     NGHTTP2_ENHANCE_YOUR_CALM);
    return false;
  }
  if (rv >= 0) return true;
  // nghttp2 refuses to go on; it sends nothing itself for these, so the
  // client hears why from a GOAWAY of our own.
  std::uint32_t code = NGHTTP2_INTERNAL_ERROR;
  if (rv == NGHTTP2_ERR_FLOODED || rv == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS) code = NGHTTP2_ENHANCE_YOUR_CALM;
  else if (rv == NGHTTP2_ERR_BAD_CLIENT_MAGIC) code = NGHTTP2_PROTOCOL_ERROR;
  impl_->failed = true;
  impl_->last_words = goaway_frame(nghttp2_session_get_last_proc_stream_id(impl_->session), code);
  return false;
}

bool H2Session::take_output(std::string& out, std::size_t budget, std::vector<H2FileSpan>* spans) {
  if (impl_->failed) {
    out += impl_->last_words;
    impl_->last_words.clear();
    return true;
  }
  impl_->busy = true;
  impl_->sink = &out;
  impl_->sink_budget = budget;
  impl_->spans = spans;
  impl_->span_bytes = 0;
  while (impl_->taken() < budget) {
    impl_->answer_ready();
    const std::uint8_t* data;
    ssize_t n = nghttp2_session_mem_send(impl_->session, &data);
    if (n < 0) {
      impl_->failed = true;
      impl_->busy = false;
      impl_->sink = nullptr;
      impl_->spans = nullptr;
      return false;
    }
    if (n == 0) break;
    impl_->frame_buf_out = false;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  impl_->busy = false;
  impl_->sink = nullptr;
  impl_->spans = nullptr;
  return true;
}

bool H2Session::alive() const {
  return !impl_->failed &&
         (nghttp2_session_want_read(impl_->session) || nghttp2_session_want_write(impl_->session));
}

bool H2Session::want_write() const { return nghttp2_session_want_write(impl_->session) != 0; }

void H2Session::shutdown() {
  nghttp2_submit_goaway(impl_->session, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(impl_->session), NGHTTP2_NO_ERROR,
                        nullptr, 0);
}

void H2Session::send_ping() {
  nghttp2_submit_ping(impl_->session, NGHTTP2_FLAG_NONE, nullptr);
  impl_->ping_out = true;
}

bool H2Session::ping_outstanding() const { return impl_->ping_out; }

std::size_t H2Session::queued_frames() const {
  return nghttp2_session_get_outbound_queue_size(impl_->session);
}

std::size_t H2Session::open_streams() const { return impl_->streams.size(); }

std::size_t H2Session::streams_reading() const {
  std::size_t n = 0;
  for (const auto& [id, st] : impl_->streams)
    if (st->reading) ++n;
  return n;
}

void H2Session::reset_reading_streams() {
  for (const auto& [id, st] : impl_->streams)
    if (st->reading && st->reader) {
      // A body read as it comes gets its answer (408).
      st->end = BodyReader::End::stalled;
      st->stop_reading = true;
      impl_->queue(*st);
    } else if (st->reading) {
      st->reading = false;
      nghttp2_submit_rst_stream(impl_->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
}

void H2Session::reset_stalled(Clock::time_point now, std::chrono::nanoseconds stall) {
  for (const auto& [id, st] : impl_->streams) {
    // A stream whose answer the service still owes is not stalled: its
    // wait is bounded by the route's own time-out.
    bool waiting = st->queued || (st->answered && st->replied && !st->body_done && !st->deferred);
    if (waiting && now - st->progress >= stall) {
      st->queued = false;
      st->body_done = true;  // counts as finished for the reset meter
      // The reset closes the stream when it is sent; the file goes with it.
      nghttp2_submit_rst_stream(impl_->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
  }
}

std::size_t H2Session::files_open() const { return impl_->files; }

bool H2Session::release_idle() {
  Impl& s = *impl_;
  if (s.busy || !s.streams.empty() || nghttp2_session_want_write(s.session)) return false;
  std::vector<std::int32_t>().swap(s.ready);
  bool released = false;
  // Given back only when every byte is zero, checked here: nghttp2 may keep
  // streams of its own in the table (idle ones a PRIORITY frame made).
  if (s.zero_block && !s.zero_block_out) {
    const auto* b = static_cast<const unsigned char*>(s.zero_block);
    if (b[0] == 0 && std::memcmp(b, b + 1, s.zero_block_size - 1) == 0) {
      s.zero_block_out = true;
      released = ::madvise(s.zero_block, s.zero_block_size, MADV_DONTNEED) == 0;
    }
  }
  if (!s.frame_buf || s.frame_buf_out) return released;
  // With nothing to send the buffer holds no live bytes: each frame is
  // built into it afresh. Only whole pages inside it are given back.
  const std::uintptr_t page = page_size();
  auto at = reinterpret_cast<std::uintptr_t>(s.frame_buf);
  std::uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + s.frame_buf_size) & ~(page - 1);
  s.frame_buf_out = true;
  if (to <= from) return released;
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0 || released;
}

}  // namespace tessaran
