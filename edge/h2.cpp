// HTTP/2 server connection: our own framing, stream states and flow
// control; header compression is nghttp2's HPACK coder. Each stream
// collects its request; at END_STREAM it joins the queue of streams ready
// to be answered, and the queue is worked off when output is taken: the
// service is handed a stream only when its first DATA could go out at once
// (both flow-control windows open) and the connection holds fewer than its
// cap of open files. Answers given later make on_output tell the driver to
// send. DATA frames go out round-robin over the streams, one frame each per
// turn; a file's bytes are read with pread straight into the output, or
// from memory when the file cache holds them (a plain driver may take those
// as spans that it writes in place, uncopied). A stream whose answer makes
// no progress for the stall time-out is reset, which closes its file.
// The client gets 1 MiB windows per stream and 4 MiB for the connection.
// Limits: 100 concurrent streams (more are refused), 64 KiB of request
// headers (a larger list is answered 431) and of buffered body per stream
// (a larger body goes to the service's BodyReader as it arrives), 8
// CONTINUATION frames per block, 32 entries per SETTINGS frame, 100 queued
// acknowledgements, and the flood meters (resets and refused streams,
// SETTINGS and PING) and the bound on frames queued for a peer that does
// not read them, which end the connection with GOAWAY ENHANCE_YOUR_CALM.
// Buffers (a partial frame, queued control frames) are taken when needed and
// given back while the connection idles, and so is the encoder of answer
// heads (a new one starts again from an empty table).
#include "edge/h2.h"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "edge/errors.h"
#include "edge/h1_rules.h"
#include "edge/h2_frames.h"
#include "edge/h2_limits.h"
#include "vm/text.h"

namespace tessaran {

namespace {
using namespace h2;
constexpr std::size_t kMaxHeaderBytes = 65536;
constexpr std::uint32_t kMaxStreams = 100;
constexpr std::size_t kStreamBuffer = 16 * 1024;
constexpr std::uint32_t kDefaultFrame = 16 * 1024;
constexpr std::uint32_t kMaxFileFrame = 64 * 1024;
// Held file payloads from this size are left out of the output as spans
// when the driver takes them; a smaller one costs less copied in.
constexpr std::size_t kSpanMin = 1024;
constexpr std::size_t kMaxOutboundAcks = 100;
constexpr std::size_t kMaxSettingsEntries = 32;
constexpr int kMaxContinuations = 8;
constexpr std::size_t kMaxAnswerHeaders = 65536;
constexpr std::size_t kHeaderTable = 4096;
constexpr std::size_t kStaticEntries = 61;
// The windows we give a client to send in: the protocol's 64 KiB made an
// upload wait for a WINDOW_UPDATE every 32 KiB, a round trip and a wake-up
// of both sides each, several times the CPU per byte of HTTP/1 on loopback.
// What arrives within them goes to the stream's reader (a spool, a body
// limit) or is dropped, so they bound no memory of ours; the socket's
// buffer holds the rest.
constexpr std::uint32_t kStreamRecvWindow = 1024 * 1024;
constexpr std::uint32_t kConnRecvWindow = 4 * 1024 * 1024;
// Received DATA is given back to a window once half of it is used.
constexpr std::uint32_t kStreamRefill = kStreamRecvWindow / 2;
constexpr std::uint32_t kConnRefill = kConnRecvWindow / 2;
using Clock = std::chrono::steady_clock;
}  // namespace

struct H2Stream {
  std::int32_t id = 0;
  HttpRequest req;
  std::size_t header_bytes = 0;
  bool oversized = false;  // the header list passed its cap; the rest is dropped
  bool malformed = false;  // a field breaks the request rules: reset once the block ends
  bool regular_seen = false;  // pseudo-fields after a regular one make a malformed head
  bool has_scheme = false, has_protocol = false, has_host = false;
  std::optional<std::string> authority;
  int authorities = 0;
  std::int64_t content_length = -1;  // from the head, checked against the DATA received
  std::uint64_t data_bytes = 0;
  bool reading = true;
  bool remote_closed = false;  // the client's END_STREAM came
  bool queued = false;    // request complete, answer not built yet
  bool answered = false;
  bool stop_reading = false;  // reset the request side once answered
  bool holds_file = false;
  bool body_done = false;     // every body byte sent
  bool sending = false;       // an answer is submitted and not all sent
  bool headers_sent = false;
  bool streaming = false;
  bool no_body = false;
  bool head_of_stream = false;
  Clock::time_point progress;  // when the answer last moved (or was queued)
  std::int64_t send_window = kDefaultWindow;
  // Ours from the start: a client may send before it takes our SETTINGS,
  // and more room than it counts on is harmless.
  std::int64_t recv_window = kStreamRecvWindow;
  std::uint32_t recv_unacked = 0;  // received bytes not yet given back to its window
  HttpResponse resp;
  bool has_answer = false;  // resp was given before the request ended
  // A body larger than the buffer goes to the service's reader as it comes.
  std::shared_ptr<BodyReader> reader;
  std::optional<BodyReader::End> end;
  std::uint64_t sent = 0;  // body bytes sent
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

// Encoded answer heads kept for fields that encode the same way again (see
// H2Session::Impl::head_memos): a few per connection, each small.
struct HeadMemos {
  static constexpr std::size_t kMemos = 4;
  static constexpr std::size_t kMaxKey = 2048;
  struct Memo {
    std::string key;    // the fields: lengths, flags, name and value of each
    std::string bytes;  // their encoding
  };
  std::vector<Memo> memos;
  [[nodiscard]] const std::string* find(const nghttp2_nv* fields, std::size_t count) const;
  void keep(const nghttp2_nv* fields, std::size_t count, std::string_view bytes);
  void clear() { memos.clear(); }

 private:
  static void put_length(std::string& key, std::size_t n);
  [[nodiscard]] static bool same_fields(std::string_view key, const nghttp2_nv* fields, std::size_t count);
};

struct H2Session::Impl {
  AsyncService service;
  std::string peer_ip;
  std::uint16_t peer_port;
  // The decoder of the client's header blocks, with the client's dynamic
  // table; made with the first block, and dropped while idle when its
  // table is as a new one's (the client indexed nothing).
  nghttp2_hd_inflater* inflater = nullptr;
  // The encoder of our answers, with its dynamic table: made with the first
  // answer, dropped while idle (a connection that sleeps keeps no table),
  // and made again with the next answer, whose block then empties the
  // client's copy of the old table first. `peer_table` is the client's
  // limit on its size.
  nghttp2_hd_deflater* deflater = nullptr;
  // Blocks whose encoding added nothing to the encoder's table (indexed
  // fields and literals it does not index): while nothing is added the
  // same fields encode to the same bytes, which are given again without
  // the encoder. Any other encoding, a table size change or a new encoder
  // forgets them.
  HeadMemos head_memos;
  bool table_dropped = false;
  std::uint32_t peer_table = kHeaderTable;
  std::map<std::int32_t, std::unique_ptr<H2Stream>> streams;
  std::vector<std::int32_t> ready;  // queued streams in arrival order
  std::size_t files = 0;
  FloodMeter resets{kResetBurst, kResetPerSecond};
  FloodMeter control{kControlBurst, kControlPerSecond};
  bool ping_out = false;
  bool failed = false;
  std::string last_words;  // the GOAWAY that ends a failed connection
  bool busy = false;  // inside receive() or take_output()
  // Connection state.
  std::uint8_t preface_at = 0;  // bytes of the client preface seen
  bool got_settings = false;   // the client's first frame must be SETTINGS
  bool goaway_sent = false, goaway_received = false;
  std::uint32_t last_stream = 0;  // the highest stream id the client opened
  std::int64_t send_window = kDefaultWindow;
  std::int64_t recv_window = kConnRecvWindow;  // raised by our first WINDOW_UPDATE
  std::uint32_t recv_unacked = 0;
  std::uint32_t peer_initial_window = kDefaultWindow;
  std::uint32_t peer_max_frame = kDefaultMaxFrame;
  // The header block being received: its stream, what it is for, how many
  // CONTINUATION frames it took, and whether its HEADERS ended the stream.
  enum class Block : std::uint8_t { request, trailers, discard };
  std::uint32_t block_stream = 0;
  Block block_kind = Block::discard;
  H2Stream* block_st = nullptr;
  bool block_malformed = false;
  bool block_end_stream = false;
  int continuations = 0;
  // Buffers taken on demand: a frame cut by the end of a read, and frames
  // owed to the peer (acknowledgements, resets, window updates, GOAWAY).
  std::string in;
  std::string ctrl;
  std::size_t ctrl_frames = 0, ctrl_acks = 0;
  // While take_output runs: where frames are written, and the budget past
  // which sending pauses.
  std::string* sink = nullptr;
  std::size_t sink_budget = 0;
  std::vector<H2FileSpan>* spans = nullptr;  // where file payloads are marked, when given
  std::size_t span_bytes = 0;                // payload bytes marked in this take
  [[nodiscard]] std::size_t taken() const { return sink->size() + span_bytes; }
  std::function<void()> on_output;
  // Replies hold a weak handle of it, so a reply after the session is gone is dropped.
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

  Impl(AsyncService s, std::string ip, std::uint16_t port)
      : service(std::move(s)), peer_ip(std::move(ip)), peer_port(port) {}
  ~Impl() {
    for (auto& [id, st] : streams)
      if (st->abandon) std::exchange(st->abandon, {})();
    if (inflater) nghttp2_hd_inflate_del(inflater);
    if (deflater) nghttp2_hd_deflate_del(deflater);
  }

  H2Stream* stream(std::uint32_t id) {
    auto it = streams.find(static_cast<std::int32_t>(id));
    return it == streams.end() ? nullptr : it->second.get();
  }

  void queue(H2Stream& st) {
    st.reading = false;
    if (st.queued || st.answered) return;
    st.queued = true;
    st.progress = Clock::now();
    ready.push_back(st.id);
  }

  // A connection error: the GOAWAY is all that is sent from here on.
  void fail(std::uint32_t code) {
    if (failed) return;
    failed = true;
    last_words = goaway_frame(static_cast<std::int32_t>(last_stream), code);
  }
  void calm_down() { fail(kEnhanceYourCalm); }

  // Frames owed to the peer go out first with the next take.
  void owe_rst(std::uint32_t id, std::uint32_t code) {
    put_rst_stream(ctrl, id, code);
    ++ctrl_frames;
  }
  void close_stream(std::uint32_t id) {
    auto it = streams.find(static_cast<std::int32_t>(id));
    if (it == streams.end()) return;
    std::unique_ptr<H2Stream> st = std::move(it->second);
    streams.erase(it);  // the ready queue skips ids that are gone
    // A stream reset while its header block is still coming (by the stall
    // timer): the rest of the block only updates the table.
    if (block_st == st.get()) {
      block_st = nullptr;
      block_kind = Block::discard;
    }
    if (st->holds_file) --files;
    // A reset or a closed connection before the answer: the service lets go.
    if (st->abandon) std::exchange(st->abandon, {})();
  }
  void reset_stream(std::uint32_t id, std::uint32_t code) {
    owe_rst(id, code);
    close_stream(id);
  }

  // Receiving.
  bool feed(const std::uint8_t* data, std::size_t len);
  void frame(const FrameHead& h, const std::uint8_t* p);
  void on_headers(const FrameHead& h, const std::uint8_t* p, bool stream_fault);
  void on_continuation(const FrameHead& h, const std::uint8_t* p);
  void decode(std::string_view fragment, bool final);
  void on_field(std::string_view name, std::string_view value);
  void end_block();
  void on_data(const FrameHead& h, const std::uint8_t* p);
  void deliver(H2Stream& st, std::string_view piece);
  void on_settings(const FrameHead& h, const std::uint8_t* p);
  void on_window_update(const FrameHead& h, const std::uint8_t* p);
  void on_rst_stream(const FrameHead& h, const std::uint8_t* p);

  // Answering.
  void answer_ready();
  void answer(H2Stream& st);
  void submit(H2Stream& st);
  bool send_one(H2Stream& st);
  // Accounts for a DATA frame of n bytes just written for st; true.
  bool sent_data(H2Stream& st, std::size_t n, bool last) {
    st.sent += n;
    send_window -= static_cast<std::int64_t>(n);
    st.send_window -= static_cast<std::int64_t>(n);
    st.progress = Clock::now();
    if (last) finish_local(st);
    return true;
  }
  bool write_headers(H2Stream& st);
  void finish_local(H2Stream& st);
};

namespace {

// The answer head being encoded: one buffer per worker thread, not one per connection.
std::string& block_buffer() {
  static thread_local std::string block;
  return block;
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

// Field names are lower-case tokens; values hold no NUL, CR or LF and do
// not begin or end with white space.
bool valid_name(std::string_view n) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    return t;
  }();
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!table[c]) return false;
  return true;
}
bool valid_value(std::string_view v) {
  if (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t')) return false;
  for (char c : v)
    if (c == '\0' || c == '\r' || c == '\n') return false;
  return true;
}
// The characters an authority may hold; a method is a token; a path holds
// no white space or control characters.
bool valid_authority(std::string_view v) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("-._~%!$&'()*+,;=:@[]")) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    return t;
  }();
  for (unsigned char c : v)
    if (!table[c]) return false;
  return true;
}
bool valid_method(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!valid_name(std::string_view(&lower, 1))) return false;
  }
  return true;
}
bool valid_path(std::string_view v) {
  for (unsigned char c : v)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}
// Names are told apart by length first: most fields match none of these.
bool unindexed(std::string_view n) {
  switch (n.size()) {
    case 12: return n == "x-request-id";
    case 10: return n == "set-cookie";
    default: return false;
  }
}
bool connection_specific(std::string_view n) {
  switch (n.size()) {
    case 7: return n == "upgrade";
    case 10: return n == "connection" || n == "keep-alive";
    case 16: return n == "proxy-connection";
    case 17: return n == "transfer-encoding";
    default: return false;
  }
}

// An HPACK integer with a prefix of `bits` bits at b[i] (RFC 7541 5.1);
// false when the block ends inside it or it does not fit.
bool hpack_int(std::string_view b, std::size_t& i, unsigned bits, std::uint64_t& v) {
  if (i >= b.size()) return false;
  const unsigned max = (1u << bits) - 1;
  v = static_cast<unsigned char>(b[i++]) & max;
  if (v < max) return true;
  for (unsigned shift = 0; i < b.size() && shift <= 56; shift += 7) {
    const auto c = static_cast<unsigned char>(b[i++]);
    v += std::uint64_t{c & 0x7fu} << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}
// Steps over a string literal (RFC 7541 5.2).
bool hpack_skip_string(std::string_view b, std::size_t& i) {
  std::uint64_t len;
  if (!hpack_int(b, i, 7, len) || len > b.size() - i) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

// Whether a header block leaves the encoder's table as it was: only
// indexed fields and literals without indexing (RFC 7541 6.1, 6.2.2,
// 6.2.3), no field added and no size update.
bool hpack_table_untouched(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    std::uint64_t index;
    if (c & 0x80) {
      if (!hpack_int(b, i, 7, index)) return false;
      continue;
    }
    if (c & 0xe0) return false;  // incremental indexing (01) or a size update (001)
    if (!hpack_int(b, i, 4, index)) return false;
    if (index == 0 && !hpack_skip_string(b, i)) return false;  // a literal name
    if (!hpack_skip_string(b, i)) return false;
  }
  return true;
}

}  // namespace

const std::string* HeadMemos::find(const nghttp2_nv* fields, std::size_t count) const {
  for (const Memo& m : memos)
    if (same_fields(m.key, fields, count)) return &m.bytes;
  return nullptr;
}

void HeadMemos::keep(const nghttp2_nv* fields, std::size_t count, std::string_view bytes) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += 9 + fields[i].namelen + fields[i].valuelen;
  if (size > kMaxKey) return;
  if (memos.size() >= kMemos) memos.erase(memos.begin());
  Memo& m = memos.emplace_back();
  m.key.reserve(size);
  for (std::size_t i = 0; i < count; ++i) {
    const nghttp2_nv& f = fields[i];
    put_length(m.key, f.namelen);
    put_length(m.key, f.valuelen);
    m.key += static_cast<char>(f.flags);
    m.key.append(reinterpret_cast<const char*>(f.name), f.namelen);
    m.key.append(reinterpret_cast<const char*>(f.value), f.valuelen);
  }
  m.bytes.assign(bytes);
}

void HeadMemos::put_length(std::string& key, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  key.append(reinterpret_cast<const char*>(&v), 4);
}

bool HeadMemos::same_fields(std::string_view key, const nghttp2_nv* fields, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const nghttp2_nv& f = fields[i];
    if (key.size() - at < 9) return false;
    std::uint32_t nlen, vlen;
    std::memcpy(&nlen, key.data() + at, 4);
    std::memcpy(&vlen, key.data() + at + 4, 4);
    if (nlen != f.namelen || vlen != f.valuelen || static_cast<std::uint8_t>(key[at + 8]) != f.flags) return false;
    at += 9;
    if (key.size() - at < std::size_t{nlen} + vlen || std::memcmp(key.data() + at, f.name, nlen) != 0 ||
        std::memcmp(key.data() + at + nlen, f.value, vlen) != 0)
      return false;
    at += std::size_t{nlen} + vlen;
  }
  return at == key.size();
}

// --- receiving -------------------------------------------------------------

bool H2Session::Impl::feed(const std::uint8_t* data, std::size_t len) {
  std::size_t at = 0;
  while (preface_at < kPreface.size() && at < len) {
    if (data[at] != static_cast<std::uint8_t>(kPreface[preface_at])) {
      fail(kProtocolError);
      return false;
    }
    ++at;
    ++preface_at;
  }
  if (!in.empty()) {
    // Complete the frame the last read cut.
    if (in.size() < kHeadSize) {
      std::size_t n = std::min(kHeadSize - in.size(), len - at);
      in.append(reinterpret_cast<const char*>(data + at), n);
      at += n;
      if (in.size() < kHeadSize) return true;
    }
    FrameHead h = parse_head(reinterpret_cast<const std::uint8_t*>(in.data()));
    if (h.length > kDefaultMaxFrame) {
      fail(kFrameSizeError);
      return false;
    }
    std::size_t n = std::min<std::size_t>(kHeadSize + h.length - in.size(), len - at);
    in.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    if (in.size() < kHeadSize + h.length) return true;
    frame(h, reinterpret_cast<const std::uint8_t*>(in.data()) + kHeadSize);
    in.clear();
    if (failed) return false;
  }
  while (len - at >= kHeadSize) {
    FrameHead h = parse_head(data + at);
    if (h.length > kDefaultMaxFrame) {
      fail(kFrameSizeError);
      return false;
    }
    if (len - at < kHeadSize + h.length) break;
    frame(h, data + at + kHeadSize);
    if (failed) return false;
    at += kHeadSize + h.length;
  }
  if (at < len) in.append(reinterpret_cast<const char*>(data + at), len - at);
  return true;
}

void H2Session::Impl::frame(const FrameHead& h, const std::uint8_t* p) {
  Fault f = check_frame(h, p, kDefaultMaxFrame);
  if (f.kind == Fault::connection) return fail(f.code);
  if (!got_settings) {
    if (h.type != kSettings || (h.flags & kAck)) return fail(kProtocolError);
    got_settings = true;
  }
  // Nothing may come between the frames of one header block.
  if (block_stream && h.type != kContinuation) return fail(kProtocolError);
  switch (h.type) {
    case kData:
      if (f) return fail(f.code);
      return on_data(h, p);
    case kHeaders: return on_headers(h, p, static_cast<bool>(f));
    case kContinuation: return on_continuation(h, p);
    case kPriority:
      if (f) owe_rst(h.stream, f.code), close_stream(h.stream);
      return;  // priorities are not used
    case kRstStream: return on_rst_stream(h, p);
    case kSettings: return on_settings(h, p);
    case kPing:
      if (h.flags & kAck) {
        ping_out = false;
        return;
      }
      if (control.add(Clock::now())) return calm_down();
      if (++ctrl_acks > kMaxOutboundAcks) return calm_down();
      put_ping(ctrl, p, true);
      ++ctrl_frames;
      return;
    case kGoaway: goaway_received = true; return;
    case kWindowUpdate:
      if (f) {
        // A zero increment on a stream: an idle one is still a connection error.
        if (h.stream > last_stream) return fail(kProtocolError);
        if (stream(h.stream)) reset_stream(h.stream, f.code);
        return;
      }
      return on_window_update(h, p);
    default: return;
  }
}

void H2Session::Impl::on_headers(const FrameHead& h, const std::uint8_t* p, bool stream_fault) {
  const std::uint32_t id = h.stream;
  if (id % 2 == 0) return fail(kProtocolError);  // clients open odd streams only
  block_kind = Block::discard;
  block_st = nullptr;
  block_malformed = false;
  if (H2Stream* st = stream(id)) {
    if (st->remote_closed || stream_fault) {
      reset_stream(id, stream_fault ? kProtocolError : kStreamClosed);
    } else if (!(h.flags & kEndStream)) {
      reset_stream(id, kProtocolError);  // a second head must be trailers, and end the stream
    } else {
      block_kind = Block::trailers;
      block_st = st;
    }
  } else if (id <= last_stream) {
    return fail(kStreamClosed);
  } else {
    last_stream = id;
    if (stream_fault) {
      owe_rst(id, kProtocolError);
    } else if (goaway_sent || goaway_received) {
      // Streams after a GOAWAY are ignored; their block still updates the table.
    } else if (streams.size() >= kMaxStreams) {
      // Past the advertised limit; a peer that keeps at it is a flood.
      owe_rst(id, kRefusedStream);
      if (resets.add(Clock::now())) return calm_down();
    } else {
      auto st = std::make_unique<H2Stream>();
      st->id = static_cast<std::int32_t>(id);
      st->req.version = 20;
      st->send_window = peer_initial_window;
      block_st = st.get();
      block_kind = Block::request;
      streams.emplace(st->id, std::move(st));
    }
  }
  block_stream = id;
  block_end_stream = h.flags & kEndStream;
  continuations = 0;
  decode(frame_content(h, p), h.flags & kEndHeaders);
  if (!failed && (h.flags & kEndHeaders)) end_block();
}

void H2Session::Impl::on_continuation(const FrameHead& h, const std::uint8_t* p) {
  if (!block_stream || h.stream != block_stream) return fail(kProtocolError);
  if (++continuations > kMaxContinuations) return calm_down();
  decode(frame_content(h, p), h.flags & kEndHeaders);
  if (!failed && (h.flags & kEndHeaders)) end_block();
}

void H2Session::Impl::decode(std::string_view fragment, bool final) {
  if (!inflater && nghttp2_hd_inflate_new2(&inflater, nullptr) != 0) {
    inflater = nullptr;
    return fail(kInternalError);
  }
  auto* in = reinterpret_cast<const std::uint8_t*>(fragment.data());
  std::size_t n = fragment.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    ssize_t rv = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, n, final ? 1 : 0);
    if (rv < 0) return fail(kCompressionError);
    in += rv;
    n -= static_cast<std::size_t>(rv);
    if (flags & NGHTTP2_HD_INFLATE_EMIT)
      on_field({reinterpret_cast<const char*>(nv.name), nv.namelen},
               {reinterpret_cast<const char*>(nv.value), nv.valuelen});
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(inflater);
      return;
    }
    if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && n == 0) return;
  }
}

void H2Session::Impl::on_field(std::string_view n, std::string_view v) {
  if (block_kind == Block::discard) return;
  if (block_kind == Block::trailers) {
    // Trailers are checked and dropped: nothing reads them.
    if (n.empty() || n[0] == ':' || !valid_name(n) || !valid_value(v) || connection_specific(n))
      block_malformed = true;
    return;
  }
  H2Stream& st = *block_st;
  st.header_bytes += n.size() + v.size() + 32;
  if (st.header_bytes > kMaxHeaderBytes) {
    // Answered 431 once the block ends; what it held so far is let go now.
    st.oversized = true;
    st.req.headers = {};
    return;
  }
  if (st.oversized || st.malformed) return;
  if (!n.empty() && n[0] == ':') {
    if (st.regular_seen || !valid_value(v)) {
      st.malformed = true;
    } else if (n == ":method") {
      if (!st.req.method.empty() || !valid_method(v)) st.malformed = true;
      else set_text(st.req.method, v);
    } else if (n == ":path") {
      if (!st.req.target.empty() || v.empty() || !valid_path(v)) st.malformed = true;
      else set_text(st.req.target, v);
    } else if (n == ":authority") {
      if (!valid_authority(v)) st.malformed = true;
      ++st.authorities;
      st.authority = std::string(v);
    } else if (n == ":scheme") {
      if (st.has_scheme || v.empty()) st.malformed = true;
      st.has_scheme = true;
    } else if (n == ":protocol") {
      if (st.has_protocol) st.malformed = true;
      st.has_protocol = true;
    } else {
      st.malformed = true;
    }
    return;
  }
  st.regular_seen = true;
  if (!valid_name(n) || !valid_value(v) || connection_specific(n) || (n == "te" && v != "trailers")) {
    st.malformed = true;
    return;
  }
  if (n.size() == 4 && n == "host") {
    // One host, of authority characters, as for :authority.
    if (st.has_host || !valid_authority(v)) {
      st.malformed = true;
      return;
    }
    st.has_host = true;
  }
  if (n.size() == 14 && n == "content-length") {
    std::int64_t len = 0;
    // More than 18 digits could overflow the count: malformed before it is read.
    if (v.empty() || v.size() > 18) {
      st.malformed = true;
      return;
    }
    for (char c : v) {
      if (c < '0' || c > '9') {
        st.malformed = true;
        break;
      }
      len = len * 10 + (c - '0');
    }
    if (st.malformed) return;
    if (st.content_length >= 0 && st.content_length != len) {
      st.malformed = true;
      return;
    }
    st.content_length = len;
  }
  if (st.req.headers.empty()) st.req.headers.reserve(16);
  Header& h = st.req.headers.emplace_back();
  set_text(h.name, n);
  set_text(h.value, v);
}

void H2Session::Impl::end_block() {
  const std::uint32_t id = block_stream;
  block_stream = 0;
  H2Stream* st = block_st;
  block_st = nullptr;
  if (block_kind == Block::discard) return;
  if (block_kind == Block::trailers) {
    if (block_malformed) return reset_stream(id, kProtocolError);
    if (st->content_length >= 0 && static_cast<std::uint64_t>(st->content_length) != st->data_bytes)
      return reset_stream(id, kProtocolError);
    st->remote_closed = true;
    if (st->reader && !st->end) st->end = BodyReader::End::complete;
    queue(*st);
    if (!st->sending && st->body_done) close_stream(id);
    return;
  }
  if (!st->oversized) {
    const bool connect = st->req.method == "CONNECT";
    bool bad = st->malformed || st->req.method.empty();
    if (connect && !st->has_protocol) bad = bad || st->has_scheme || !st->req.target.empty() || !st->authority;
    else bad = bad || !st->has_scheme || st->req.target.empty() || (st->has_protocol && !connect);
    const std::string& path = st->req.target;
    if (!bad && !path.empty() && path[0] != '/' && !(path == "*" && st->req.method == "OPTIONS")) bad = true;
    if (!bad && block_end_stream && st->content_length > 0) bad = true;  // a length with no body
    if (bad) return reset_stream(id, kProtocolError);
  }
  if (unsigned status = head_refusal(*st)) {
    // A stream of oversized heads is a flood of work for nothing.
    if (status == 431 && resets.add(Clock::now())) return calm_down();
    refuse_head(*this, *st, status, block_end_stream);
  }
  if (block_end_stream) {
    st->remote_closed = true;
    queue(*st);
  }
}

void H2Session::Impl::on_data(const FrameHead& h, const std::uint8_t* p) {
  const std::uint32_t id = h.stream;
  if (id > last_stream) return fail(kProtocolError);  // DATA on a stream never opened
  // Every DATA frame counts against the connection's window, whatever its stream.
  if (h.length > recv_window) return fail(kFlowControlError);
  recv_window -= h.length;
  recv_unacked += h.length;
  if (recv_unacked >= kConnRefill) {
    put_window_update(ctrl, 0, recv_unacked);
    ++ctrl_frames;
    recv_window += recv_unacked;
    recv_unacked = 0;
  }
  H2Stream* st = stream(id);
  if (!st || st->remote_closed) {
    // Closed (or its end already came): the client must send no more on it.
    owe_rst(id, kStreamClosed);
    if (st) close_stream(id);
    return;
  }
  if (h.length > st->recv_window) return reset_stream(id, kFlowControlError);
  st->recv_window -= h.length;
  std::string_view piece = frame_content(h, p);
  st->data_bytes += piece.size();
  if (st->content_length >= 0 && st->data_bytes > static_cast<std::uint64_t>(st->content_length))
    return reset_stream(id, kProtocolError);
  if (!piece.empty() && st->reading) deliver(*st, piece);
  if (h.flags & kEndStream) {
    if (st->content_length >= 0 && st->data_bytes != static_cast<std::uint64_t>(st->content_length))
      return reset_stream(id, kProtocolError);
    st->remote_closed = true;
    if (st->reader && !st->end) st->end = BodyReader::End::complete;
    queue(*st);
    if (!st->sending && st->body_done) close_stream(id);  // its answer went out already
    return;
  }
  // The stream's window is given back only while its body is still wanted.
  if (st->reading) {
    st->recv_unacked += h.length;
    if (st->recv_unacked >= kStreamRefill) {
      put_window_update(ctrl, id, st->recv_unacked);
      ++ctrl_frames;
      st->recv_window += st->recv_unacked;
      st->recv_unacked = 0;
    }
  }
}

void H2Session::Impl::deliver(H2Stream& st, std::string_view piece) {
  if (st.reader) {
    if (!st.reader->feed(piece)) {
      st.end = BodyReader::End::stopped;
      st.stop_reading = true;
      queue(st);
    }
    return;
  }
  if (st.req.body.size() + piece.size() > kMaxBufferedBody) {
    // Too large to buffer: the service answers the head now, or hands back
    // a reader that takes the body from here on (what came so far included).
    st.req.body_read = false;
    st.req.body_streams = true;
    st.req.body.append(piece);
    st.req.peer_ip = peer_ip;
    st.req.peer_port = peer_port;
    // The head is answered at once: with a reader, or a refusal.
    auto got = std::make_shared<std::optional<HttpResponse>>();
    Abandon later = service(st.req, [got](HttpResponse&& r) { *got = std::move(r); });
    if (!*got) {
      if (later) later();
      HttpResponse failed_answer;
      failed_answer.status = 500;
      *got = std::move(failed_answer);
    }
    HttpResponse r = std::move(**got);
    if (r.read_body) {
      st.reader = std::move(r.read_body);
      return;
    }
    st.resp = std::move(r);
    st.has_answer = true;
    st.stop_reading = true;
    queue(st);
    return;
  }
  st.req.body.append(piece);
}

void H2Session::Impl::on_settings(const FrameHead& h, const std::uint8_t* p) {
  if (h.flags & kAck) return;
  if (control.add(Clock::now())) return calm_down();
  if (h.length / 6 > kMaxSettingsEntries) return calm_down();
  for (std::uint32_t at = 0; at < h.length; at += 6) {
    const std::uint16_t id = static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
    const std::uint32_t v = get32(p + at + 2);
    switch (id) {
      case kHeaderTableSize:
        peer_table = v;
        head_memos.clear();
        if (deflater && nghttp2_hd_deflate_change_table_size(deflater, std::min<std::size_t>(v, kHeaderTable)) != 0)
          return fail(kInternalError);
        break;
      case kInitialWindowSize: {
        // Every open stream's window moves by the change; none may pass the largest.
        const std::int64_t delta = std::int64_t{v} - peer_initial_window;
        for (auto& [sid, st] : streams) {
          st->send_window += delta;
          if (st->send_window > kMaxWindow) return fail(kFlowControlError);
        }
        peer_initial_window = v;
        break;
      }
      case kMaxFrameSize: peer_max_frame = v; break;
      default: break;
    }
  }
  if (++ctrl_acks > kMaxOutboundAcks) return calm_down();
  put_settings_ack(ctrl);
  ++ctrl_frames;
}

void H2Session::Impl::on_window_update(const FrameHead& h, const std::uint8_t* p) {
  const std::int64_t inc = get32(p) & 0x7fffffffu;
  if (h.stream == 0) {
    send_window += inc;
    if (send_window > kMaxWindow) fail(kFlowControlError);
    return;
  }
  if (h.stream > last_stream) return fail(kProtocolError);
  H2Stream* st = stream(h.stream);
  if (!st) return;  // closed: updates may still be on their way
  st->send_window += inc;
  if (st->send_window > kMaxWindow) reset_stream(h.stream, kFlowControlError);
}

void H2Session::Impl::on_rst_stream(const FrameHead& h, const std::uint8_t*) {
  if (h.stream > last_stream) return fail(kProtocolError);
  H2Stream* st = stream(h.stream);
  if (!st) return;
  // Only resets of streams we had yet to finish count.
  const bool unfinished = !st->body_done;
  close_stream(h.stream);
  if (unfinished && resets.add(Clock::now())) calm_down();
}

// --- answering -------------------------------------------------------------

void H2Session::Impl::answer_ready() {
  if (ready.empty() || send_window <= 0) return;
  for (auto it = ready.begin(); it != ready.end() && files < kFilesPerConnection;) {
    H2Stream* st = stream(static_cast<std::uint32_t>(*it));
    if (!st || !st->queued) {
      it = ready.erase(it);
      continue;
    }
    if (st->send_window <= 0) {
      ++it;  // its window may open later; the stall time-out bounds the wait
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(it - ready.begin());
    ready.erase(it);
    answer(*st);  // may queue more streams (never here), so the place is kept by index
    it = ready.begin() + static_cast<std::ptrdiff_t>(std::min(at, ready.size()));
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
  auto reply = [weak = std::weak_ptr<Impl*>(self), id](HttpResponse&& r) {
    auto alive = weak.lock();
    if (!alive) return;
    Impl* impl = *alive;
    H2Stream* s = impl->stream(static_cast<std::uint32_t>(id));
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
  if (H2Stream* s = stream(static_cast<std::uint32_t>(id)); s && !s->replied) s->abandon = std::move(a);
  else if (a && !s) a();  // the stream closed during the call
}

void H2Session::Impl::submit(H2Stream& st) {
  st.progress = Clock::now();
  HttpResponse& r = st.resp;
  if (r.file) {
    st.holds_file = true;
    ++files;
  }
  st.no_body = st.head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  st.streaming = r.stream && !st.no_body;
  // HEAD of a stream: its length is unknown without running it, so none is said.
  st.head_of_stream = r.stream && st.head;
  if (r.stream && !st.streaming) r.stream.reset();  // nothing of it is sent: its producer lets go
  if (!st.streaming && (st.no_body || r.body_size() == 0)) st.body_done = true;
  st.sending = true;
  if (st.streaming) {
    st.wake = [weak = std::weak_ptr<Impl*>(self), id = st.id] {
      auto alive = weak.lock();
      if (!alive) return;
      Impl* impl = *alive;
      H2Stream* s = impl->stream(static_cast<std::uint32_t>(id));
      if (!s) return;
      fill_stream(*s);
      if (!s->deferred) return;
      s->deferred = false;
      s->progress = Clock::now();
      if (!impl->busy && impl->on_output) impl->on_output();
    };
  }
}

// False when the stream's answer ended with its head (or the connection failed).
bool H2Session::Impl::write_headers(H2Stream& st) {
  HttpResponse& r = st.resp;
  // An answer whose header list is larger than a client must take becomes an error answer.
  std::size_t list = 0;
  for (const auto& h : r.headers) list += h.name.size() + h.value.size() + 32;
  if (list > kMaxAnswerHeaders) {
    r = error_response(500, "the answer's header list is too large");
    if (st.holds_file) {
      st.holds_file = false;
      --files;
    }
    st.streaming = false;
    st.head_of_stream = false;
    st.body_done = st.no_body || r.body_size() == 0;
  }
  char status[4] = {static_cast<char>('0' + r.status / 100 % 10), static_cast<char>('0' + r.status / 10 % 10),
                    static_cast<char>('0' + r.status % 10), 0};
  std::string length = std::to_string(r.body_size());
  nghttp2_nv nv[64];
  std::vector<nghttp2_nv> more;
  std::size_t count = 0;
  auto add = [&](std::string_view n, std::string_view v, std::uint8_t flags = NGHTTP2_NV_FLAG_NONE) {
    nghttp2_nv one{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(), flags};
    if (count < std::size(nv)) {
      nv[count++] = one;
      return;
    }
    if (more.empty()) more.assign(nv, nv + count);
    more.push_back(one);
    ++count;
  };
  add(":status", {status, 3});
  bool has_length = false;
  for (const auto& h : r.headers) {
    // Connection-specific headers are forbidden in HTTP/2.
    if (connection_specific(h.name)) continue;
    if (h.name.size() == 14 && h.name == "content-length") {
      if (st.streaming) continue;  // the stream's end is END_STREAM
      has_length = true;
    }
    // A value new with every answer would only push reusable fields out of
    // the table; a cookie is kept out of it so that it is never compressed
    // together with other fields.
    add(h.name, h.value, unindexed(h.name) ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE);
  }
  if (!has_length && !st.streaming && !st.head_of_stream && r.status != 304 && r.status != 204)
    add("content-length", length);
  const nghttp2_nv* fields = more.empty() ? nv : more.data();
  std::size_t lead = 0;
  if (!deflater) {
    // A new encoder's table is empty. After an earlier one the client's copy
    // still holds its fields: a size update to 0 empties it, and the new
    // encoder's own update (asked for here) gives the size back.
    if (nghttp2_hd_deflate_new2(&deflater, kHeaderTable, nullptr) != 0 ||
        ((table_dropped || peer_table != kHeaderTable) &&
         nghttp2_hd_deflate_change_table_size(deflater, std::min<std::size_t>(peer_table, kHeaderTable)) != 0)) {
      fail(kInternalError);
      return false;
    }
    lead = table_dropped ? 1 : 0;
  }
  std::string_view encoded;
  if (const std::string* memo = lead ? nullptr : head_memos.find(fields, count)) {
    encoded = *memo;
  } else {
    std::string& block = block_buffer();
    const std::size_t bound = nghttp2_hd_deflate_bound(deflater, fields, count);
    block.resize(lead + bound);
    if (lead) block[0] = 0x20;  // dynamic table size update: 0
    ssize_t n = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<std::uint8_t*>(block.data()) + lead, bound, fields,
                                      count);
    if (n < 0) {
      fail(kInternalError);  // the encoder's table no longer matches the client's
      return false;
    }
    encoded = {block.data(), lead + static_cast<std::size_t>(n)};
    if (!lead && hpack_table_untouched(encoded)) head_memos.keep(fields, count, encoded);
    else head_memos.clear();
  }
  const bool end = st.body_done && !st.streaming;
  put_header_block(*sink, static_cast<std::uint32_t>(st.id), encoded, end, peer_max_frame);
  st.headers_sent = true;
  st.progress = Clock::now();
  if (end) finish_local(st);
  return !end;
}

// Our side of the stream ended: it closes now, or once the client's end
// comes; a request side no longer read is reset after the whole answer
// (a reset queued with the answer would overtake it).
void H2Session::Impl::finish_local(H2Stream& st) {
  st.sending = false;
  st.body_done = true;
  const auto id = static_cast<std::uint32_t>(st.id);
  if (st.stop_reading && !st.remote_closed) {
    put_rst_stream(*sink, id, kNoError);
    close_stream(id);
  } else if (st.remote_closed) {
    close_stream(id);
  }
}

// One frame of the stream's answer, when one can go; false when it must wait.
bool H2Session::Impl::send_one(H2Stream& st) {
  if (!st.sending || failed) return false;
  // The head, and its first DATA frame at once when the windows allow.
  if (!st.headers_sent && !write_headers(st)) return true;
  std::string& out = *sink;
  const auto id = static_cast<std::uint32_t>(st.id);
  const std::int64_t window = std::min(send_window, st.send_window);
  if (st.streaming) {
    fill_stream(st);
    const std::size_t avail = st.piece.size() - st.piece_at;
    if (avail == 0) {
      if (st.stream_failed) {
        // What came before the failure has gone; the rest never will.
        st.body_done = true;
        put_rst_stream(out, id, kInternalError);
        close_stream(id);
        return true;
      }
      if (!st.stream_ended) {
        st.deferred = true;
        return false;
      }
      put_head(out, 0, kData, kEndStream, id);
      finish_local(st);
      return true;
    }
    if (window <= 0) return false;
    const std::size_t n = std::min<std::size_t>({avail, static_cast<std::size_t>(window), kDefaultFrame,
                                                 peer_max_frame});
    const bool last = st.stream_ended && n == avail;
    put_head(out, static_cast<std::uint32_t>(n), kData, last ? kEndStream : 0, id);
    out.append(st.piece, st.piece_at, n);
    st.piece_at += n;
    return sent_data(st, n, last);
  }
  if (window <= 0) return false;
  const HttpResponse& r = st.resp;
  const std::uint64_t total = r.body_size();
  const std::uint32_t cap = r.file ? std::min(peer_max_frame, kMaxFileFrame) : kDefaultFrame;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>({total - st.sent, static_cast<std::uint64_t>(window), cap}));
  const bool last = st.sent + n >= total;
  const std::size_t start = out.size();
  put_head(out, static_cast<std::uint32_t>(n), kData, last ? kEndStream : 0, id);
  if (!r.file) {
    out.append(r.body, st.sent, n);
  } else if (const char* held = r.file->held()) {
    const char* from = held + st.sent;
    if (spans && n >= kSpanMin) {
      spans->push_back({out.size(), r.file->bytes, from, n});
      span_bytes += n;
    } else {
      out.append(from, n);
    }
  } else {
    const FileBody& f = *r.file;
    const std::size_t at = out.size();
    bool ok = true;
    out.resize_and_overwrite(at + n, [&](char* p, std::size_t) {
      std::size_t got = 0;
      while (got < n) {
        ssize_t k = ::pread(f.fd, p + at + got, n - got, static_cast<off_t>(f.offset + st.sent + got));
        if (k <= 0) {
          ok = false;
          break;
        }
        got += static_cast<std::size_t>(k);
      }
      return at + got;
    });
    if (!ok) {
      out.resize(start);
      st.body_done = true;
      put_rst_stream(out, id, kInternalError);
      close_stream(id);
      return true;
    }
  }
  return sent_data(st, n, last);
}

// --- the session's interface -----------------------------------------------

H2Session::H2Session(const Service& service, std::string peer_ip, std::uint16_t peer_port)
    : H2Session(async_service(service), std::move(peer_ip), peer_port) {}

H2Session::H2Session(AsyncService service, std::string peer_ip, std::uint16_t peer_port)
    : impl_(std::make_unique<Impl>(std::move(service), std::move(peer_ip), peer_port)) {
  const std::pair<std::uint16_t, std::uint32_t> iv[] = {
      {kMaxConcurrentStreams, kMaxStreams},
      {kMaxHeaderListSize, static_cast<std::uint32_t>(kMaxHeaderBytes)},
      {kEnableConnectProtocol, 1},
      {kInitialWindowSize, kStreamRecvWindow},
  };
  put_settings(impl_->ctrl, iv, std::size(iv));
  put_window_update(impl_->ctrl, 0, kConnRecvWindow - kDefaultWindow);
  impl_->ctrl_frames = 2;
}

H2Session::~H2Session() = default;

void H2Session::set_on_output(std::function<void()> f) { impl_->on_output = std::move(f); }

bool H2Session::receive(const std::uint8_t* data, std::size_t len) {
  Impl& s = *impl_;
  if (s.failed) return false;
  s.busy = true;
  (void)s.feed(data, len);
  s.busy = false;
  // Frames we owe but have not sent (refusals, resets, acknowledgements)
  // pile up while the peer reads nothing: past the bound it is a flood.
  if (!s.failed && s.ctrl_frames > kMaxQueuedFrames) s.calm_down();
  return !s.failed;
}

bool H2Session::take_output(std::string& out, std::size_t budget, std::vector<H2FileSpan>* spans) {
  Impl& s = *impl_;
  if (s.failed) {
    out += s.last_words;
    s.last_words.clear();
    return true;
  }
  s.busy = true;
  s.sink = &out;
  s.sink_budget = budget;
  s.spans = spans;
  s.span_bytes = 0;
  auto flush_ctrl = [&] {
    if (s.ctrl.empty()) return;
    out += s.ctrl;
    s.ctrl.clear();
    s.ctrl_frames = 0;
    s.ctrl_acks = 0;
  };
  flush_ctrl();
  while (!s.failed && s.taken() < budget) {
    s.answer_ready();
    bool moved = false;
    for (auto it = s.streams.begin(); it != s.streams.end() && s.taken() < budget && !s.failed;) {
      H2Stream& st = *it->second;
      ++it;  // the stream may close while it sends
      if (s.send_one(st)) moved = true;
    }
    flush_ctrl();
    if (!moved) break;
  }
  s.busy = false;
  s.sink = nullptr;
  s.spans = nullptr;
  if (s.failed) {
    out += s.last_words;
    s.last_words.clear();
  }
  return true;
}

bool H2Session::alive() const {
  const Impl& s = *impl_;
  if (s.failed) return false;
  return !((s.goaway_sent || s.goaway_received) && s.streams.empty() && s.ctrl.empty());
}

bool H2Session::want_write() const {
  const Impl& s = *impl_;
  if (s.failed || !s.ctrl.empty()) return true;
  for (const auto& [id, st] : s.streams)
    if (st->sending && (!st->headers_sent || (!st->deferred && std::min(s.send_window, st->send_window) > 0)))
      return true;
  return !s.ready.empty() && s.send_window > 0;
}

void H2Session::shutdown() {
  Impl& s = *impl_;
  if (s.goaway_sent || s.failed) return;
  s.goaway_sent = true;
  put_goaway(s.ctrl, s.last_stream, kNoError);
  ++s.ctrl_frames;
}

void H2Session::send_ping() {
  static constexpr std::uint8_t kOpaque[8] = {};
  put_ping(impl_->ctrl, kOpaque, false);
  ++impl_->ctrl_frames;
  impl_->ping_out = true;
}

bool H2Session::ping_outstanding() const { return impl_->ping_out; }

std::size_t H2Session::queued_frames() const { return impl_->ctrl_frames; }

std::size_t H2Session::open_streams() const { return impl_->streams.size(); }

std::size_t H2Session::streams_reading() const {
  std::size_t n = 0;
  for (const auto& [id, st] : impl_->streams)
    if (st->reading) ++n;
  return n;
}

void H2Session::reset_reading_streams() {
  Impl& s = *impl_;
  std::vector<std::uint32_t> cancel;
  for (const auto& [id, st] : s.streams)
    if (st->reading && st->reader) {
      // A body read as it comes gets its answer (408).
      st->end = BodyReader::End::stalled;
      st->stop_reading = true;
      s.queue(*st);
    } else if (st->reading) {
      st->reading = false;
      cancel.push_back(static_cast<std::uint32_t>(id));
    }
  for (std::uint32_t id : cancel) s.reset_stream(id, kCancel);
}

void H2Session::reset_stalled(Clock::time_point now, std::chrono::nanoseconds stall) {
  Impl& s = *impl_;
  std::vector<std::uint32_t> cancel;
  for (const auto& [id, st] : s.streams) {
    // A stream whose answer the service still owes is not stalled: its
    // wait is bounded by the route's own time-out.
    bool waiting = st->queued || (st->answered && st->replied && !st->body_done && !st->deferred);
    if (waiting && now - st->progress >= stall) {
      st->queued = false;
      st->body_done = true;
      cancel.push_back(static_cast<std::uint32_t>(id));
    }
  }
  // The reset closes the stream; the file goes with it.
  for (std::uint32_t id : cancel) s.reset_stream(id, kCancel);
}

std::size_t H2Session::files_open() const { return impl_->files; }

bool H2Session::release_idle() {
  Impl& s = *impl_;
  if (s.busy || s.failed || !s.streams.empty() || !s.ctrl.empty() || !s.in.empty() || s.block_stream) return false;
  static const std::size_t kInline = std::string().capacity();
  bool held = s.ready.capacity() > 0 || s.in.capacity() > kInline || s.ctrl.capacity() > kInline;
  std::vector<std::int32_t>().swap(s.ready);
  std::string().swap(s.in);
  std::string().swap(s.ctrl);
  // A decoder whose table holds nothing of the client's (only the static
  // table's entries, at the table size a new one has) is made again when
  // the next block comes.
  if (s.inflater && nghttp2_hd_inflate_get_num_table_entries(s.inflater) == kStaticEntries &&
      nghttp2_hd_inflate_get_max_dynamic_table_size(s.inflater) == kHeaderTable) {
    nghttp2_hd_inflate_del(s.inflater);
    s.inflater = nullptr;
    held = true;
  }
  if (s.deflater) {
    nghttp2_hd_deflate_del(s.deflater);
    s.deflater = nullptr;
    s.head_memos.clear();
    s.table_dropped = true;
    held = true;
  }
  return held;
}

}  // namespace tessaran
