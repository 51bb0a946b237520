// libFuzzer target for the HTTP/2 frame path: the connection preface and an
// empty SETTINGS, then the fuzzer's bytes as frames, fed to one H2Session in
// pieces (the first byte picks the piece size) with the output taken after
// each, as the driver does; now and then the stall and read resets run. Any
// frames end in answers, resets or a GOAWAY without a crash, a leak or an
// out-of-bounds access, and the stream and queue bounds hold. Built only
// with -DTESSARAN_FUZZ=ON.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edge/h2.h"
#include "edge/h2_limits.h"

namespace tessaran {

// The driver's JSON refusals live with the server's logs and metrics; the
// frame path only needs an answer with the status.
HttpResponse error_response(std::uint16_t status, std::string_view message) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(message);
  return r;
}

}  // namespace tessaran

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::string_view kSettings("\0\0\0\4\0\0\0\0\0", 9);

tessaran::HttpResponse answer(tessaran::HttpRequest& req) {
  tessaran::HttpResponse r;
  // A body larger than one frame for some paths, so flow control matters.
  r.body = req.target.size() % 2 ? std::string(40000, 'x') : std::string("ok");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::string input(kPreface);
  input += kSettings;
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);
  tessaran::H2Session s(tessaran::Service(answer), "203.0.113.7", 4000);
  std::string out;
  auto t = std::chrono::steady_clock::now();
  std::size_t turn = 0;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    std::string_view p = std::string_view(input).substr(at, piece);
    bool ok = s.receive(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
    out.clear();
    if (!s.take_output(out, 256 * 1024)) break;
    if (s.open_streams() > 100 + 1) std::abort();
    if (s.queued_frames() > tessaran::kMaxQueuedFrames + input.size()) std::abort();
    if (++turn % 16 == 0) {
      t += std::chrono::seconds(60);
      s.reset_stalled(t, std::chrono::seconds(30));
      s.reset_reading_streams();
    }
    if (!ok) break;
  }
  out.clear();
  (void)s.take_output(out, 256 * 1024);
  return 0;
}
