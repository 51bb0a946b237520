// Static files. The containment check reads the real path of the opened
// descriptor (/proc/self/fd), so there is no window between checking a path
// and opening it; files are opened non-blocking so a FIFO cannot hang the
// worker, and only regular files are served.
#include "pipeline/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <fmt/format.h>
#include <chrono>
#include <memory>
#include <unordered_map>
#include "vm/text.h"

namespace tessaran {

namespace {

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The real path of an open descriptor; empty when it cannot be read.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link, buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

enum class OpenResult { ok, missing, error };

// Opens a path and checks it lies inside root.
OpenResult open_inside(const std::string& root, const std::string& path, int dirfd, Fd& out) {
  int fd = dirfd >= 0 ? ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG || errno == EACCES ||
        errno == ENXIO || errno == EISDIR)
      return OpenResult::missing;
    return OpenResult::error;
  }
  out.fd = fd;
  std::string real = fd_path(fd);
  if (real.empty()) {
    char buf[PATH_MAX + 1];
    if (dirfd < 0 && ::realpath(path.c_str(), buf)) real = buf;
  }
  if (real.empty() || !path_inside(root, real)) return OpenResult::missing;
  return OpenResult::ok;
}

bool etag_matches(std::string_view list, const std::string& etag) {
  // Weak comparison: W/ prefixes are ignored on both sides.
  std::string_view mine = etag;
  if (mine.starts_with("W/")) mine.remove_prefix(2);
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = trim_ows(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == mine) return true;
  }
  return false;
}

// If-Match compares strongly: a weak tag on either side never matches.
bool etag_matches_strong(std::string_view list, const std::string& etag) {
  if (etag.starts_with("W/")) return false;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = trim_ows(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "*" || item == etag) return true;
  }
  return false;
}

// Whether the decoded path ends as a directory does ("/" or "/."): such a
// path never names a file.
bool names_directory(std::string_view p) {
  std::string decoded;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2]));
      i += 2;
    } else {
      decoded += p[i];
    }
  }
  return decoded.ends_with("/") || decoded.ends_with("/.");
}

HttpResponse bare(std::uint16_t status) {
  HttpResponse r;
  r.status = status;
  return r;
}

}  // namespace

std::optional<std::string> safe_relative_path(std::string_view p) {
  std::string decoded;
  decoded.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '%') {
      if (i + 2 >= p.size()) return std::nullopt;
      int hi = hex_value(p[i + 1]), lo = hex_value(p[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }
  std::string out;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

ByteRange parse_range(std::string_view header, std::uint64_t size) {
  ByteRange none;
  std::string_view h = trim_ows(header);
  if (!h.starts_with("bytes=")) return none;
  h = trim_ows(h.substr(6));
  if (h.find(',') != std::string_view::npos) return none;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return none;
  std::string_view a = trim_ows(h.substr(0, dash)), b = trim_ows(h.substr(dash + 1));
  ByteRange r;
  if (a.empty()) {
    std::uint64_t n;
    if (!parse_u64(b, n)) return none;
    if (n == 0 || size == 0) return {RangeKind::unsatisfiable, 0, 0};
    if (n > size) n = size;
    return {RangeKind::satisfiable, size - n, n};
  }
  std::uint64_t start;
  if (!parse_u64(a, start)) return none;
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    std::uint64_t e;
    if (!parse_u64(b, e) || e < start) return none;
    if (e < end) end = e;
  }
  if (start >= size) return {RangeKind::unsatisfiable, 0, 0};
  return {RangeKind::satisfiable, start, end - start + 1};
}

std::string_view content_type_for(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = ascii_lower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
  };
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

bool is_immutable_asset(std::string_view path) {
  constexpr std::string_view kPrefix = "/_tessaran/";
  if (!path.starts_with(kPrefix)) return false;
  std::string_view rest = path.substr(kPrefix.size());
  auto slash = rest.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  std::vector<std::string_view> pieces;
  while (true) {
    auto dot = name.find('.');
    pieces.push_back(name.substr(0, dot));
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
  }
  if (pieces.size() < 3) return false;
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    if (p.size() < 8) continue;
    bool hex = true;
    for (char c : p)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hex = false;
    if (hex) return true;
  }
  return false;
}

std::string format_http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::string s(trim_ows(text));
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return ::timegm(&tm);
}

bool path_inside(std::string_view root, std::string_view path) {
  if (root == "/") return path.starts_with("/");
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

namespace {

// What an answer needs of one file. `content` holds small files whole;
// larger ones are read from `fd` when the answer is sent.
struct FileFacts {
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  std::string etag;
  std::string modified;
  std::string content_type;
  std::shared_ptr<const std::string> content;
};

constexpr std::uint64_t kInMemory = 16384;
// Larger files up to this size are also held in memory beside their open
// descriptor, within a budget per thread, so their answers are written from
// memory rather than read from the file each time.
constexpr std::uint64_t kHeldMax = 1024 * 1024;
constexpr std::uint64_t kHeldBytes = 8 * 1024 * 1024;

// Per worker thread: files recently answered, by request path. Small files
// are held whole, larger ones as an open descriptor that answers share. An
// entry is trusted for one second; after that one stat of the path it was
// opened by must show the same file (device, inode, size, change and
// modification times) or the entry goes and the path is opened and checked
// afresh. So a changed, replaced or removed file shows within a second, and
// a path that now leads elsewhere (outside the root, say) is never answered
// from the old entry: a different target is a different inode.
struct CacheEntry {
  std::string root;
  std::string opened;  // the path that was opened (with index.html for a directory)
  FileFacts facts;
  std::shared_ptr<const FileBody> open;  // large files
  struct stat st {};
  std::chrono::steady_clock::time_point checked;
};
constexpr std::size_t kCacheEntries = 1024;
// Open descriptors held per thread; past it large files are opened per request.
constexpr std::size_t kOpenEntries = 64;
constexpr auto kCacheFor = std::chrono::seconds(1);
// An entry not used for this long goes, so a removed file's descriptor (and
// its disk space) is not held on to for a path nobody asks for any more.
constexpr auto kUnusedFor = std::chrono::seconds(30);

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct FileCache {
  std::unordered_map<std::string, CacheEntry, PathHash, std::equal_to<>> entries;
  std::size_t open = 0;
  std::uint64_t held = 0;  // bytes of the open entries' files held in memory
  std::chrono::steady_clock::time_point next_sweep{};
  decltype(entries)::iterator erase(decltype(entries)::iterator it) {
    if (const auto& o = it->second.open) {
      --open;
      if (o->bytes) held -= o->bytes->size();
    }
    return entries.erase(it);
  }
  // Whether a file of this size, about to be remembered, may be held whole.
  [[nodiscard]] bool may_hold(std::uint64_t size) const {
    return size <= kHeldMax && open < kOpenEntries && held + size <= kHeldBytes;
  }
  // At most once a second: drops the entries unused for kUnusedFor (an
  // entry's check time moves on each use after its first second).
  void sweep(std::chrono::steady_clock::time_point now) {
    if (now < next_sweep) return;
    next_sweep = now + kCacheFor;
    for (auto it = entries.begin(); it != entries.end();)
      it = now - it->second.checked >= kUnusedFor ? erase(it) : std::next(it);
  }
};
thread_local FileCache file_cache;

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }
std::chrono::steady_clock::time_point (*cache_clock)() = steady_now;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether an entry may answer now, revalidating it once its second is up.
bool still_good(CacheEntry& e, std::chrono::steady_clock::time_point now) {
  if (now - e.checked < kCacheFor) return true;
  struct stat st{};
  if (::stat(e.opened.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, e.st)) return false;
  e.checked = now;
  return true;
}

void remember(std::string_view key, const std::string& root, std::string opened, const struct stat& st,
              const FileFacts& f, std::shared_ptr<const FileBody> open,
              std::chrono::steady_clock::time_point now) {
  FileCache& c = file_cache;
  if (open && c.open >= kOpenEntries) return;
  if (c.entries.size() >= kCacheEntries) {
    c.entries.clear();
    c.open = 0;
    c.held = 0;
  }
  if (open) ++c.open;
  if (open && open->bytes) c.held += open->bytes->size();
  c.entries.insert_or_assign(std::string(key), CacheEntry{root, std::move(opened), f, std::move(open), st, now});
}

// The request's precondition and range headers (the first value of each),
// found in one pass over its headers.
struct Conditions {
  const std::string* if_match = nullptr;
  const std::string* if_unmodified_since = nullptr;
  const std::string* if_none_match = nullptr;
  const std::string* if_modified_since = nullptr;
  const std::string* range = nullptr;
  const std::string* if_range = nullptr;
};
Conditions conditions_of(const HttpRequest& req) {
  Conditions c;
  auto take = [](const std::string*& slot, const Header& h, std::string_view name) {
    if (!slot && h.name == name) slot = &h.value;
  };
  for (const Header& h : req.headers) {
    switch (h.name.size()) {
      case 5: take(c.range, h, "range"); break;
      case 8:
        take(c.if_match, h, "if-match");
        take(c.if_range, h, "if-range");
        break;
      case 13: take(c.if_none_match, h, "if-none-match"); break;
      case 17: take(c.if_modified_since, h, "if-modified-since"); break;
      case 19: take(c.if_unmodified_since, h, "if-unmodified-since"); break;
      default: break;
    }
  }
  return c;
}

// The answer from a file's facts; a large file's range is read from `open`.
HttpResponse answer_file(const HttpRequest& req, const FileFacts& f, const std::shared_ptr<const FileBody>& open,
                         std::string_view uri_path) {
  bool head = req.method == "HEAD";
  HttpResponse r;
  r.headers.reserve(8);
  auto validators = [&](HttpResponse& a) {
    a.headers.push_back({"etag", f.etag});
    a.headers.push_back({"last-modified", f.modified});
  };
  // Preconditions in the order of RFC 9110 13.2.2: If-Match (else
  // If-Unmodified-Since) before If-None-Match (else If-Modified-Since), and
  // all of them before a range is looked at.
  const Conditions cond = conditions_of(req);
  if (const std::string* im = cond.if_match) {
    if (!etag_matches_strong(*im, f.etag)) return bare(412);
  } else if (const std::string* ius = cond.if_unmodified_since) {
    if (auto t = parse_http_date(*ius); t && f.mtime > *t) return bare(412);
  }
  if (const std::string* inm = cond.if_none_match) {
    if (etag_matches(*inm, f.etag)) {
      r.status = 304;
      validators(r);
      return r;
    }
  } else if (const std::string* ims = cond.if_modified_since) {
    if (auto t = parse_http_date(*ims); t && f.mtime <= *t) {
      r.status = 304;
      validators(r);
      return r;
    }
  }
  ByteRange range;
  if (const std::string* rh = cond.range) {
    bool apply = true;
    if (const std::string* ir = cond.if_range) {
      std::string_view v = trim_ows(*ir);
      if (v.starts_with("\"") || v.starts_with("W/")) {
        apply = v == f.etag;  // strong comparison
      } else {
        auto t = parse_http_date(v);
        apply = t && *t == f.mtime;
      }
    }
    if (apply) range = parse_range(*rh, f.size);
  }
  r.headers.push_back({"content-type", f.content_type});
  r.headers.push_back({"accept-ranges", "bytes"});
  validators(r);
  if (range.kind == RangeKind::unsatisfiable) {
    r.status = 416;
    r.headers.push_back({"content-range", fmt::format("bytes */{}", f.size)});
    return r;
  }
  std::uint64_t offset = 0, length = f.size;
  if (range.kind == RangeKind::satisfiable) {
    r.status = 206;
    offset = range.start;
    length = range.length;
    r.headers.push_back(
        {"content-range", fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, f.size)});
  }
  if (f.content) {
    if (head) r.headers.push_back({"content-length", std::to_string(length)});
    else r.body.assign(*f.content, offset, length);
  } else {
    r.file = FileBody::range_of(open, offset, length);
  }
  if (is_immutable_asset(uri_path) && !r.header("cache-control"))
    r.headers.push_back({"cache-control", "public, max-age=31536000, immutable"});
  return r;
}

// The first `size` bytes of a file; nullptr on a read error or a file
// that is shorter now.
std::shared_ptr<const std::string> read_whole(int fd, std::uint64_t size) {
  auto content = std::make_shared<std::string>(size, '\0');
  std::size_t got = 0;
  while (got < content->size()) {
    ssize_t n = ::pread(fd, content->data() + got, content->size() - got, static_cast<off_t>(got));
    if (n <= 0) return nullptr;
    got += static_cast<std::size_t>(n);
  }
  return content;
}

// What the answer needs of an open regular file; small files are read
// whole. False on a read error.
bool read_facts(int fd, const struct stat& st, std::string_view content_type, FileFacts& f) {
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime = st.st_mtim.tv_sec;
  f.etag = fmt::format("\"{:x}-{:x}-{:x}\"", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, f.size);
  f.modified = format_http_date(st.st_mtim.tv_sec);
  f.content_type = std::string(content_type);
  if (f.size > kInMemory) return true;
  f.content = read_whole(fd, f.size);
  return f.content != nullptr;
}

// A large file's descriptor as an open file answers can share, with its
// bytes when they are held; nullptr past the descriptor budget, where the
// file is refused (503) rather than letting open answers crowd out new
// connections.
std::shared_ptr<const FileBody> keep_open(Fd& file, std::shared_ptr<const std::string> bytes = nullptr) {
  auto body = FileBody::adopt(file.fd);
  if (body) {
    file.release();
    body->bytes = std::move(bytes);
  }
  return body;
}

}  // namespace

std::optional<HttpResponse> serve_static(const HttpRequest& req, const std::string& root) {
  bool head = req.method == "HEAD";
  if (req.method != "GET" && !head) {
    HttpResponse r = bare(405);
    r.headers.push_back({"allow", "GET,HEAD"});
    return r;
  }
  std::string_view uri_path = req.path();
  auto now = cache_clock();
  file_cache.sweep(now);
  if (auto it = file_cache.entries.find(uri_path); it != file_cache.entries.end()) {
    CacheEntry& e = it->second;
    if (e.root == root && still_good(e, now)) return answer_file(req, e.facts, e.open, uri_path);
    file_cache.erase(it);
  }
  auto rel = safe_relative_path(uri_path);
  if (!rel) return std::nullopt;
  std::string full = rel->empty() ? root : (root == "/" ? "/" : root + "/") + *rel;
  Fd file;
  switch (open_inside(root, full, -1, file)) {
    case OpenResult::missing: return std::nullopt;
    case OpenResult::error: return bare(500);
    case OpenResult::ok: break;
  }
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return bare(500);
  std::string_view name = *rel;
  std::string opened = full;
  if (S_ISDIR(st.st_mode)) {
    if (!uri_path.ends_with("/")) {
      // Redirect to the directory form. A path that begins with "//" would
      // make the location point at another host; keep one slash.
      std::string_view p = uri_path;
      while (p.size() > 1 && p[0] == '/' && p[1] == '/') p.remove_prefix(1);
      std::string loc(p);
      loc += '/';
      auto q = req.target.find('?');
      if (q != std::string::npos) loc += req.target.substr(q);
      HttpResponse r = bare(307);
      r.headers.push_back({"location", loc});
      return r;
    }
    Fd index;
    switch (open_inside(root, "index.html", file.fd, index)) {
      case OpenResult::missing: return std::nullopt;
      case OpenResult::error: return bare(500);
      case OpenResult::ok: break;
    }
    std::swap(file.fd, index.fd);
    if (::fstat(file.fd, &st) != 0) return bare(500);
    name = "index.html";
    opened = (opened.ends_with('/') ? opened : opened + '/') + "index.html";
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (name == *rel && names_directory(uri_path)) return std::nullopt;

  FileFacts f;
  if (!read_facts(file.fd, st, content_type_for(name), f)) return bare(500);
  std::shared_ptr<const std::string> bytes;
  if (!f.content && file_cache.may_hold(f.size) && !(bytes = read_whole(file.fd, f.size))) return bare(500);
  std::shared_ptr<const FileBody> open;
  if (!f.content && !(open = keep_open(file, std::move(bytes)))) return bare(503);
  remember(uri_path, root, std::move(opened), st, f, open, now);
  return answer_file(req, f, open, uri_path);
}

void set_static_cache_clock(std::chrono::steady_clock::time_point (*now)()) {
  cache_clock = now ? now : steady_now;
}

std::expected<HttpResponse, OneFileRefusal> serve_one_file(const HttpRequest& req, const std::string& path,
                                                          const std::string& root, std::string_view content_type) {
  if (path.empty()) return std::unexpected(OneFileRefusal::missing);
  Fd file;
  switch (open_inside(root, path, -1, file)) {
    case OpenResult::missing:
      if (file.fd >= 0) return std::unexpected(OneFileRefusal::outside);  // opened, but not inside
      return std::unexpected(OneFileRefusal::missing);
    case OpenResult::error: return bare(500);
    case OpenResult::ok: break;
  }
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return bare(500);
  if (!S_ISREG(st.st_mode)) return std::unexpected(OneFileRefusal::not_regular);
  FileFacts f;
  if (!read_facts(file.fd, st, content_type, f)) return bare(500);
  std::shared_ptr<const FileBody> open;
  if (!f.content && !(open = keep_open(file))) return bare(503);
  return answer_file(req, f, open, req.path());
}

}  // namespace tessaran
