// gzip through zlib, br through brotli; a streamed body through a filter on
// its channel, flushed per chunk. Partial answers (content-range) and
// answers already encoded are left alone; a compressed answer loses its
// content-length (recounted by the driver) and accept-ranges, and gains
// "vary: accept-encoding".
#include "pipeline/compress.h"

#include <brotli/encode.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::uint64_t kMaxFileToCompress = 8 * 1024 * 1024;

bool gzip(const std::string& in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool brotli(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  // Quality 4: most of the gain at a small part of the cost of 11.
  if (!BrotliEncoderCompress(4, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// A streamed body compressed chunk by chunk: each chunk is flushed, so what
// the app produced reaches the client as it comes instead of waiting in
// the coder for more.
class GzipFilter final : public BodyFilter {
 public:
  GzipFilter() { ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~GzipFilter() override {
    if (ok_) deflateEnd(&zs_);
  }
  std::string chunk(std::string_view in) override { return run(in, Z_SYNC_FLUSH); }
  std::string finish() override { return run({}, Z_FINISH); }

 private:
  std::string run(std::string_view in, int flush) {
    std::string out;
    if (!ok_) return out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) break;
      out.append(buf, sizeof buf - zs_.avail_out);
      if (rc == Z_STREAM_END) break;
    } while (zs_.avail_out == 0 || zs_.avail_in > 0);
    return out;
  }
  z_stream zs_{};
  bool ok_ = false;
};

class BrotliFilter final : public BodyFilter {
 public:
  BrotliFilter() : st_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (st_) BrotliEncoderSetParameter(st_, BROTLI_PARAM_QUALITY, 4);
  }
  ~BrotliFilter() override {
    if (st_) BrotliEncoderDestroyInstance(st_);
  }
  std::string chunk(std::string_view in) override { return run(in, BROTLI_OPERATION_FLUSH); }
  std::string finish() override { return run({}, BROTLI_OPERATION_FINISH); }

 private:
  std::string run(std::string_view in, BrotliEncoderOperation op) {
    std::string out;
    if (!st_) return out;
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    while (true) {
      std::uint8_t buf[16384];
      std::size_t avail_out = sizeof buf;
      std::uint8_t* next_out = buf;
      if (!BrotliEncoderCompressStream(st_, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) break;
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
      if (avail_in == 0 && !BrotliEncoderHasMoreOutput(st_)) break;
    }
    return out;
  }
  BrotliEncoderState* st_;
};

void mark_encoded(HttpResponse& r, Coding c) {
  set_header(r.headers, "content-encoding", c == Coding::br ? "br" : "gzip");
  remove_header(r.headers, "content-length");
  remove_header(r.headers, "accept-ranges");
  if (const std::string* vary = r.header("vary")) {
    if (vary->find("accept-encoding") == std::string::npos) set_header(r.headers, "vary", *vary + ", accept-encoding");
  } else {
    r.headers.push_back({"vary", "accept-encoding"});
  }
}

}  // namespace

Coding choose_coding(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return Coding::identity;
  double qg = -1, qb = -1;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trim_ows(item.substr(0, semi));
    double q = 1.0;
    if (semi != std::string_view::npos) {
      std::string_view param = trim_ows(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string num(trim_ows(param.substr(2)));
        char* end = nullptr;
        q = std::strtod(num.c_str(), &end);
        if (end == num.c_str()) q = 1.0;
      }
    }
    if (ascii_iequals(name, "gzip") || ascii_iequals(name, "x-gzip")) qg = std::max(qg, q);
    else if (ascii_iequals(name, "br")) qb = std::max(qb, q);
  }
  if (qb <= 0 && qg <= 0) return Coding::identity;
  return qb >= qg ? Coding::br : Coding::gzip;
}

bool compressible_type(std::string_view ct) {
  auto starts = [&](std::string_view p) { return ct.size() >= p.size() && ascii_iequals(ct.substr(0, p.size()), p); };
  if (starts("application/grpc") || starts("text/event-stream")) return false;
  if (starts("image/")) {
    std::string_view base = trim_ows(ct.substr(0, ct.find(';')));
    return ascii_iequals(base, "image/svg+xml");
  }
  return true;
}

void compress_answer(HttpResponse& r, std::optional<std::string_view> accept_encoding) {
  if (r.header("content-encoding") || r.header("content-range")) return;
  if (r.status == 204 || r.status == 304 || r.status < 200) return;
  if (const std::string* ct = r.header("content-type"); ct && !compressible_type(*ct)) return;
  // A stream's size is not known in advance: it is compressed as it goes.
  if (!r.stream && r.body_size() < 32) return;
  Coding c = choose_coding(accept_encoding);
  if (c == Coding::identity) return;
  if (r.stream) {
    if (c == Coding::br) r.stream->add_filter(std::make_unique<BrotliFilter>());
    else r.stream->add_filter(std::make_unique<GzipFilter>());
    return mark_encoded(r, c);
  }
  if (r.file) {
    if (r.file->length > kMaxFileToCompress) return;
    std::string data(r.file->length, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::pread(r.file->fd, data.data() + got, data.size() - got,
                          static_cast<off_t>(r.file->offset + got));
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    r.body = std::move(data);
    r.file.reset();
  }
  std::string out;
  if (!(c == Coding::br ? brotli(r.body, out) : gzip(r.body, out))) return;
  r.body = std::move(out);
  mark_encoded(r, c);
}

}  // namespace tessaran
