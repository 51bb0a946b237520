// libcurl's multi interface on the worker's io_context. curl tells us which
// sockets to watch and when to call it back; each socket gets a descriptor
// on the io_context (released, never closed, by us: curl owns the fd) and
// the timer a steady_timer. Asio's epoll is edge-triggered, so before a
// read wait is armed the socket is polled once: data curl left unread would
// otherwise never wake it. Where the thread blocks instead (hooks, a wait
// inside a request's step) drive_for polls the same sockets itself.
//
// The descriptors and timers live on whichever io_context was current when
// they were made; a small service on that io_context drops them when it is
// destroyed, before the reactor goes.
#include "app/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "app/event_loop.h"
#include "edge/serve.h"
#include "ops/metrics.h"
#include "ops/settings.h"
#include "vm/text.h"

namespace tessaran {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

const std::string& user_agent() {
  static const std::string ua = "user-agent: tessaran-server/" + std::string(kServerVersion);
  return ua;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

struct Item {
  HttpCompletion::Item kind = HttpCompletion::Data;
  std::vector<std::uint8_t> data;
  std::string error;
};

}  // namespace

namespace {

// Drops every client's watchers when its io_context is destroyed.
struct IoWatch : asio::execution_context::service {
  static inline asio::execution_context::id id;
  explicit IoWatch(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  std::vector<HttpClient::Impl*> users;
  void shutdown() override;
};

}  // namespace

struct HttpTransfer {
  HttpClient::Impl* owner = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<std::uint8_t> req_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::uint64_t token = 0;
  bool stream = false;
  std::int64_t request_key = 0;
  std::uint16_t status = 0;
  HttpHeaders resp_headers;
  bool head_done = false;
  std::vector<std::uint8_t> body;
  std::uint64_t body_limit = 0;
  bool too_large = false;
  // A stream: where it is, what waits in its channel (at most one data
  // item, then the last one), and the chunk read waiting on it.
  enum class Where : std::uint8_t { head, table, reading, returning } where = Where::head;
  std::deque<Item> items;
  std::optional<std::uint64_t> reader;
  bool paused = false;
  double touched = 0;

  bool has_data() const {
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return i.kind == HttpCompletion::Data; });
  }
};

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  HttpClientSettings settings;
  CURLM* multi = nullptr;
  std::unordered_map<std::uint64_t, std::unique_ptr<HttpTransfer>> transfers;
  std::deque<HttpCompletion> completions;
  // Calls that want their completion handed to them, by token.
  std::unordered_map<std::uint64_t, std::function<void(HttpCompletion)>> direct;

  struct Watch {
    int what = 0;
    std::uint64_t serial = 0;
    std::unique_ptr<asio::posix::stream_descriptor> d;
    bool read_armed = false;
    bool write_armed = false;
  };
  std::unordered_map<curl_socket_t, Watch> socks;
  std::uint64_t serials = 0;
  std::optional<Clock::time_point> timer_due;
  std::uint64_t timer_serial = 0;
  bool timer_armed = false;
  bool timeout_posted = false;
  Clock::time_point armed_at;

  asio::io_context* io = nullptr;
  IoWatch* watch = nullptr;
  std::unique_ptr<asio::steady_timer> timer;
  std::unique_ptr<asio::steady_timer> sweep_timer;
  bool sweep_armed = false;
  std::function<bool(std::int64_t)> alive;

  ~Impl() {
    unbind();
    for (auto& [token, t] : transfers) release_easy(*t);
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  // --- io_context binding ---------------------------------------------------
  void ensure_bound() {
    asio::io_context* cur = current_worker_io();
    if (!cur || cur == io) return;
    unbind();
    // The timer and descriptor services exist before ours, so ours is shut
    // down (and drops its descriptors) while they still stand.
    timer = std::make_unique<asio::steady_timer>(*cur);
    sweep_timer = std::make_unique<asio::steady_timer>(*cur);
    { asio::posix::stream_descriptor probe(*cur); }
    watch = &asio::use_service<IoWatch>(static_cast<asio::execution_context&>(*cur));
    watch->users.push_back(this);
    io = cur;
    for (auto& [fd, w] : socks) arm(fd);
    arm_timer();
    arm_sweep();
  }

  void unbind() {
    for (auto& [fd, w] : socks) drop_descriptor(w);
    timer.reset();
    timer_armed = timeout_posted = false;
    sweep_timer.reset();
    sweep_armed = false;
    if (watch) std::erase(watch->users, this);
    watch = nullptr;
    io = nullptr;
  }

  void drop_descriptor(Watch& w) {
    if (w.d) {
      (void)w.d->release();  // the fd stays curl's
      w.d.reset();
    }
    w.read_armed = w.write_armed = false;
    w.serial = ++serials;  // handlers still queued find a new serial and stop
  }

  // --- sockets and timer ----------------------------------------------------
  void arm(curl_socket_t fd) {
    auto it = socks.find(fd);
    if (it == socks.end() || !io) return;
    Watch& w = it->second;
    if (!w.d) {
      auto d = std::make_unique<asio::posix::stream_descriptor>(*io);
      boost::system::error_code ec;
      d->assign(fd, ec);
      if (ec) return;  // drive_for and curl's own time-outs still apply
      w.d = std::move(d);
    }
    std::weak_ptr<Impl> self = weak_from_this();
    std::uint64_t serial = w.serial;
    if ((w.what & CURL_POLL_IN) && !w.read_armed) {
      w.read_armed = true;
      auto h = [self, fd, serial](const boost::system::error_code& ec) {
        if (auto s = self.lock()) s->on_ready(fd, serial, CURL_CSELECT_IN, ec);
      };
      if (readable_now(fd)) asio::post(*io, [h] { h({}); });
      else w.d->async_wait(asio::posix::descriptor_base::wait_read, h);
    }
    if ((w.what & CURL_POLL_OUT) && !w.write_armed) {
      w.write_armed = true;
      w.d->async_wait(asio::posix::descriptor_base::wait_write,
                      [self, fd, serial](const boost::system::error_code& ec) {
                        if (auto s = self.lock()) s->on_ready(fd, serial, CURL_CSELECT_OUT, ec);
                      });
    }
  }

  void on_ready(curl_socket_t fd, std::uint64_t serial, int mask, const boost::system::error_code& ec) {
    auto it = socks.find(fd);
    if (it == socks.end() || it->second.serial != serial) return;
    Watch& w = it->second;
    (mask == CURL_CSELECT_IN ? w.read_armed : w.write_armed) = false;
    if (ec) return;
    if (!(w.what & (mask == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT))) return;
    action(fd, mask);
    arm(fd);
  }

  void forget_socket(curl_socket_t fd) {
    auto it = socks.find(fd);
    if (it == socks.end()) return;
    drop_descriptor(it->second);
    socks.erase(it);
  }

  // curl moves its deadline many times a transfer; re-arming the asio timer
  // each time costs a timerfd_settime. So a due time of now is posted, and
  // the timer is moved only to make it earlier: one that fires early finds
  // the later deadline and re-arms once.
  void arm_timer() {
    if (!timer || !timer_due) return;
    if (*timer_due <= Clock::now()) return post_timeout();
    if (timer_armed && armed_at <= *timer_due) return;
    armed_at = *timer_due;
    timer_armed = true;
    timer->expires_at(armed_at);
    std::weak_ptr<Impl> self = weak_from_this();
    timer->async_wait([self, serial = ++timer_serial](const boost::system::error_code& ec) {
      auto s = self.lock();
      if (!s || serial != s->timer_serial) return;
      s->timer_armed = false;
      if (!ec) s->on_timer_fired();
    });
  }

  void post_timeout() {
    if (timeout_posted || !io) return;
    timeout_posted = true;
    std::weak_ptr<Impl> self = weak_from_this();
    asio::post(*io, [self] {
      if (auto s = self.lock()) {
        s->timeout_posted = false;
        s->on_timer_fired();
      }
    });
  }

  void on_timer_fired() {
    if (!timer_due) return;
    if (*timer_due > Clock::now()) return arm_timer();
    timer_due.reset();
    action(CURL_SOCKET_TIMEOUT, 0);
  }

  void action(curl_socket_t fd, int mask) {
    int running = 0;
    curl_multi_socket_action(multi, fd, mask, &running);
    reap();
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      self->forget_socket(fd);
      return 0;
    }
    Watch& w = self->socks[fd];
    if (w.serial == 0) w.serial = ++self->serials;
    w.what = what;
    self->arm(fd);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (ms < 0) self->timer_due.reset();
    else self->timer_due = Clock::now() + std::chrono::milliseconds(ms);
    self->arm_timer();
    return 0;
  }

  static int on_close(void* userp, curl_socket_t fd) {
    static_cast<Impl*>(userp)->forget_socket(fd);
    return ::close(fd);
  }

  // --- streams' idle and orphan sweep -----------------------------------------
  void arm_sweep() {
    if (!sweep_timer || sweep_armed) return;
    // Streams for their idle limit; any transfer for the end of its request.
    bool any = std::any_of(transfers.begin(), transfers.end(),
                           [](const auto& e) { return e.second->stream || e.second->request_key != 0; });
    if (!any) return;
    sweep_armed = true;
    double every = std::clamp(settings.stream_idle / 4, 0.05, 1.0);
    sweep_timer->expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every)));
    std::weak_ptr<Impl> self = weak_from_this();
    sweep_timer->async_wait([self](const boost::system::error_code& ec) {
      auto s = self.lock();
      if (!s) return;
      s->sweep_armed = false;
      if (ec) return;
      s->sweep();
      s->arm_sweep();
    });
  }

  void sweep() {
    double now = seconds_now();
    std::vector<std::uint64_t> gone;
    for (auto& [token, t] : transfers) {
      // A transfer of a request that has ended (its client left, its task
      // was cancelled) goes with it, its socket closed.
      bool ended = t->request_key != 0 && alive && !alive(t->request_key);
      bool idle = t->stream && t->where == HttpTransfer::Where::table && now - t->touched > settings.stream_idle;
      if (!ended && !idle) continue;
      // Whoever still waits on it hears why, so no future is left pending.
      if (t->where == HttpTransfer::Where::head) {
        HttpCompletion c;
        c.kind = HttpCompletion::Failed;
        c.token = t->token;
        c.error = "_http: the answer was dropped: the request that asked for it has ended";
        queue(std::move(c));
      } else if (t->where == HttpTransfer::Where::reading && t->reader) {
        HttpCompletion c;
        c.kind = HttpCompletion::Chunk;
        c.item = HttpCompletion::Error;
        c.token = *t->reader;
        c.stream = t->token;
        c.error = "_http: the stream was closed: the request that opened it has ended";
        queue(std::move(c));
      }
      gone.push_back(token);
    }
    for (std::uint64_t token : gone) erase(token);
  }

  // --- transfers --------------------------------------------------------------
  void queue(HttpCompletion c) {
    if (auto it = direct.find(c.token); it != direct.end()) {
      auto done = std::move(it->second);
      direct.erase(it);
      if (io) asio::post(*io, [done = std::move(done), c = std::move(c)]() mutable { done(std::move(c)); });
      return;
    }
    completions.push_back(std::move(c));
    notify_host_wake();
  }

  void fail(std::uint64_t token, std::string text) {
    HttpCompletion c;
    c.kind = HttpCompletion::Failed;
    c.token = token;
    c.error = std::move(text);
    queue(std::move(c));
  }

  void release_easy(HttpTransfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headers) {
      curl_slist_free_all(t.headers);
      t.headers = nullptr;
    }
  }

  void erase(std::uint64_t token) {
    auto it = transfers.find(token);
    if (it == transfers.end()) return;
    std::unique_ptr<HttpTransfer> t = std::move(it->second);
    transfers.erase(it);
    release_easy(*t);
  }

  std::string limit_text(const HttpTransfer& t) const {
    return "_http: the answer's body is larger than " + std::to_string(t.body_limit) +
           " bytes (--http-body-limit); read it with stream=True";
  }

  std::string error_text(CURLcode rc, const HttpTransfer& t) const {
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return limit_text(t);
    std::string s = curl_easy_strerror(rc);
    if (t.errbuf[0] && s != t.errbuf) s += std::string(": ") + t.errbuf;
    if (rc == CURLE_OPERATION_TIMEDOUT) s += " (timeout)";
    return s;
  }

  void head_complete(HttpTransfer& t) {
    t.head_done = true;
    if (!t.stream) return;
    t.where = HttpTransfer::Where::table;
    t.touched = seconds_now();
    HttpCompletion c;
    c.kind = HttpCompletion::Streamed;
    c.token = t.token;
    c.status = t.status;
    c.headers = t.resp_headers;
    queue(std::move(c));
    arm_sweep();
  }

  // The front item goes to the waiting chunk read.
  void deliver(HttpTransfer& t) {
    Item item = std::move(t.items.front());
    t.items.pop_front();
    HttpCompletion c;
    c.kind = HttpCompletion::Chunk;
    c.item = item.kind;
    c.token = *t.reader;
    c.stream = t.token;
    c.data = std::move(item.data);
    c.error = std::move(item.error);
    t.reader.reset();
    t.where = HttpTransfer::Where::returning;
    queue(std::move(c));
  }

  void push_item(HttpTransfer& t, Item item) {
    t.items.push_back(std::move(item));
    if (t.reader && t.where == HttpTransfer::Where::reading) deliver(t);
  }

  static std::size_t on_write(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* t = static_cast<HttpTransfer*>(ud);
    std::size_t len = size * n;
    Impl& self = *t->owner;
    if (!t->stream) {
      if (t->body.size() + len > t->body_limit) {
        t->too_large = true;
        return 0;
      }
      t->body.insert(t->body.end(), p, p + len);
      return len;
    }
    if (!t->head_done) self.head_complete(*t);
    if (t->has_data()) {
      t->paused = true;  // curl keeps this frame and hands it over again
      return CURL_WRITEFUNC_PAUSE;
    }
    t->touched = seconds_now();
    Item item;
    item.data.assign(p, p + len);
    self.push_item(*t, std::move(item));
    return len;
  }

  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* t = static_cast<HttpTransfer*>(ud);
    std::size_t len = size * n;
    if (t->head_done) return len;  // trailers are skipped
    std::string_view line(p, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new answer head (after a 1xx): status from the second field.
      t->resp_headers.clear();
      t->status = 0;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        unsigned v = 0;
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          v = v * 10 + static_cast<unsigned>(line[i] - '0');
        t->status = static_cast<std::uint16_t>(std::min(v, 999u));
      }
      return len;
    }
    if (line.empty()) {
      if (t->status >= 200 || t->status == 0) t->owner->head_complete(*t);
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->resp_headers.empty()) {
      std::string& v = t->resp_headers.back().second;
      std::string_view more = trim_ows(line);
      if (!v.empty() || is_visible_text(more)) v = v.empty() ? std::string(more) : v + " " + std::string(more);
      if (!is_visible_text(v)) v.clear();
      return len;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = trim_ows(line.substr(colon + 1));
    t->resp_headers.emplace_back(std::move(name), is_visible_text(value) ? std::string(value) : std::string());
    return len;
  }

  void finish(HttpTransfer& t, CURLcode rc) {
    release_easy(t);
    std::uint64_t token = t.token;
    if (!t.stream) {
      if (rc != CURLE_OK) {
        fail(token, error_text(rc, t));
      } else {
        HttpCompletion c;
        c.kind = HttpCompletion::Response;
        c.token = token;
        c.status = t.status;
        c.headers = std::move(t.resp_headers);
        c.data = std::move(t.body);
        queue(std::move(c));
      }
      erase(token);
      return;
    }
    if (!t.head_done) {
      if (rc != CURLE_OK) {
        fail(token, error_text(rc, t));
        erase(token);
        return;
      }
      head_complete(t);
    }
    Item last;
    last.kind = rc == CURLE_OK ? HttpCompletion::End : HttpCompletion::Error;
    if (rc != CURLE_OK) last.error = error_text(rc, t);
    push_item(t, std::move(last));
  }

  void reap() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      HttpTransfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      if (t) finish(*t, m->data.result);
    }
  }

  bool setup(HttpTransfer& t, HttpCall& call) {
    CURL* e = t.easy;
    auto set = [&](CURLoption o, auto v) { return curl_easy_setopt(e, o, v) == CURLE_OK; };
    bool ok = set(CURLOPT_URL, call.url.c_str()) && set(CURLOPT_PRIVATE, static_cast<void*>(&t)) &&
              set(CURLOPT_ERRORBUFFER, t.errbuf) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_WRITEFUNCTION, &on_write) && set(CURLOPT_WRITEDATA, static_cast<void*>(&t)) &&
              set(CURLOPT_HEADERFUNCTION, &on_header) && set(CURLOPT_HEADERDATA, static_cast<void*>(&t)) &&
              set(CURLOPT_CLOSESOCKETFUNCTION, &on_close) && set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this)) &&
              set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
              set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (!ok) return false;
    // The system store, or the files OpenSSL's own variables name.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) set(CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) set(CURLOPT_CAPATH, d);
    if (ascii_iequals(call.method, "HEAD")) set(CURLOPT_NOBODY, 1L);
    if (!t.stream) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.body_limit));
    bool has_ua = false, has_type = false, has_expect = false;
    for (const auto& [name, value] : call.headers) {
      has_ua |= ascii_iequals(name, "user-agent");
      has_type |= ascii_iequals(name, "content-type");
      has_expect |= ascii_iequals(name, "expect");
      // "Name:" would remove a header; "Name;" sends it empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* n = curl_slist_append(t.headers, line.c_str());
      if (!n) return false;
      t.headers = n;
    }
    auto add = [&](const std::string& line) {
      if (curl_slist* n = curl_slist_append(t.headers, line.c_str())) t.headers = n;
    };
    if (!has_ua) add(user_agent());
    if (call.body) {
      t.req_body = std::move(*call.body);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req_body.size()));
      set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(t.req_body.data()));
      if (!has_type) add("Content-Type:");  // no type of our own
      if (!has_expect) add("Expect:");
    }
    set(CURLOPT_HTTPHEADER, t.headers);
    if (call.timeout) {
      double ms = std::ceil(*call.timeout * 1000.0);
      if (ms < static_cast<double>(LONG_MAX)) set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(ms)));
    }
    return true;
  }

  void start(HttpCall call) {
    ensure_bound();
    auto t = std::make_unique<HttpTransfer>();
    t->owner = this;
    t->token = call.token;
    t->stream = call.stream;
    t->request_key = call.request_key;
    t->body_limit = call.body_limit.value_or(settings.body_limit);
    if (call.on_done) direct[call.token] = std::move(call.on_done);
    t->easy = curl_easy_init();
    if (!t->easy) return fail(call.token, "libcurl cannot make a handle");
    if (!setup(*t, call)) {
      release_easy(*t);
      return fail(call.token, "_http: libcurl refused the request's settings");
    }
    if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      std::string text = curl_multi_strerror(rc);
      release_easy(*t);
      return fail(call.token, std::move(text));
    }
    transfers[call.token] = std::move(t);
  }

  bool chunk(std::uint64_t token, std::uint64_t stream) {
    ensure_bound();
    auto it = transfers.find(stream);
    if (it == transfers.end() || !it->second->stream || it->second->where != HttpTransfer::Where::table) return false;
    HttpTransfer& t = *it->second;
    t.where = HttpTransfer::Where::reading;
    t.reader = token;
    t.touched = seconds_now();
    if (!t.items.empty()) deliver(t);
    if (t.paused && t.easy && !t.has_data()) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand the kept frame over at once
    }
    return true;
  }

  void drive_for(double seconds) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (completions.empty()) {
      bool running = std::any_of(transfers.begin(), transfers.end(), [](const auto& e) { return e.second->easy; });
      if (!running) return;
      auto now = Clock::now();
      if (now >= until) return;
      auto wait = until - now;
      if (timer_due) wait = std::min(wait, std::max(Clock::duration::zero(), *timer_due - now));
      std::vector<pollfd> fds;
      fds.reserve(socks.size());
      for (const auto& [fd, w] : socks) {
        short ev = 0;
        if (w.what & CURL_POLL_IN) ev |= POLLIN;
        if (w.what & CURL_POLL_OUT) ev |= POLLOUT;
        if (ev) fds.push_back({fd, ev, 0});
      }
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      int n = ::poll(fds.data(), fds.size(), ms);
      if (n > 0) {
        for (const pollfd& p : fds) {
          int mask = 0;
          if (p.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
          if (p.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
          if (p.revents & POLLERR) mask |= CURL_CSELECT_ERR;
          if (mask) action(p.fd, mask);
        }
      }
      if (timer_due && Clock::now() >= *timer_due) {
        timer_due.reset();
        action(CURL_SOCKET_TIMEOUT, 0);
      }
    }
  }
};

void IoWatch::shutdown() {
  std::vector<HttpClient::Impl*> now;
  now.swap(users);
  for (HttpClient::Impl* u : now) {
    u->watch = nullptr;
    u->unbind();
  }
}

namespace {
thread_local std::unique_ptr<HttpClient> this_thread_client;
}

HttpClient::HttpClient(HttpClientSettings settings) : impl_(std::make_shared<Impl>()) {
  impl_->settings = settings;
}

HttpClient::~HttpClient() = default;

std::expected<HttpClient*, std::string> HttpClient::thread_client() {
  if (this_thread_client) return this_thread_client.get();
  static std::once_flag once;
  static CURLcode init_rc = CURLE_OK;
  std::call_once(once, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init_rc)));
  HttpClientSettings s;
  s.body_limit = http_body_limit();
  s.stream_idle = http_stream_idle();
  auto client = std::make_unique<HttpClient>(s);
  Impl& impl = *client->impl_;
  impl.multi = curl_multi_init();
  if (!impl.multi) return std::unexpected(std::string("libcurl cannot make a multi handle"));
  curl_multi_setopt(impl.multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl.multi, CURLMOPT_SOCKETDATA, static_cast<void*>(&impl));
  curl_multi_setopt(impl.multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl.multi, CURLMOPT_TIMERDATA, static_cast<void*>(&impl));
  this_thread_client = std::move(client);
  return this_thread_client.get();
}

HttpClient* HttpClient::existing() { return this_thread_client.get(); }

void HttpClient::start(HttpCall call) { impl_->start(std::move(call)); }

void HttpClient::refuse(std::uint64_t token, std::string error) { impl_->fail(token, std::move(error)); }

bool HttpClient::chunk(std::uint64_t token, std::uint64_t stream) { return impl_->chunk(token, stream); }

void HttpClient::close(std::uint64_t stream) {
  auto it = impl_->transfers.find(stream);
  if (it != impl_->transfers.end() && it->second->stream && it->second->where == HttpTransfer::Where::table)
    impl_->erase(stream);
}

void HttpClient::give_back(std::uint64_t stream) {
  auto it = impl_->transfers.find(stream);
  if (it == impl_->transfers.end() || it->second->where != HttpTransfer::Where::returning) return;
  it->second->where = HttpTransfer::Where::table;
  it->second->touched = seconds_now();
}

void HttpClient::drop(std::uint64_t stream) { impl_->erase(stream); }

std::optional<HttpCompletion> HttpClient::take_completion() {
  if (impl_->completions.empty()) return std::nullopt;
  HttpCompletion c = std::move(impl_->completions.front());
  impl_->completions.pop_front();
  return c;
}

bool HttpClient::has_completions() const { return !impl_->completions.empty(); }

bool HttpClient::busy() const {
  // A stream waiting in the table completes nothing until the script reads it.
  return std::any_of(impl_->transfers.begin(), impl_->transfers.end(), [](const auto& e) {
    const HttpTransfer& t = *e.second;
    return t.stream ? t.where == HttpTransfer::Where::head || t.where == HttpTransfer::Where::reading
                    : t.easy != nullptr;
  });
}

void HttpClient::drive_for(double seconds) { impl_->drive_for(seconds); }

void HttpClient::sweep(std::function<bool(std::int64_t)> alive) {
  impl_->alive = std::move(alive);
  impl_->ensure_bound();
  impl_->sweep();
}

std::size_t HttpClient::stream_count() const {
  return static_cast<std::size_t>(std::count_if(impl_->transfers.begin(), impl_->transfers.end(),
                                                [](const auto& e) { return e.second->stream; }));
}

std::size_t HttpClient::transfer_count() const {
  return static_cast<std::size_t>(std::count_if(impl_->transfers.begin(), impl_->transfers.end(),
                                                [](const auto& e) { return e.second->easy != nullptr; }));
}

}  // namespace tessaran
