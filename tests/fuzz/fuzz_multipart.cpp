// libFuzzer target for the multipart reader: any bytes are read to done or
// to a failure without a crash or an out-of-bounds read, and the parts and
// the outcome are the same whether the body comes whole or in pieces (the
// first byte picks the piece size). Built only with -DTESSARAN_FUZZ=ON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/multipart.h"

namespace {

using tessaran::MultipartReader;

struct Log : tessaran::MultipartSink {
  std::string out;
  bool on_part(tessaran::PartHead h) override {
    out += "P[" + h.name + "|" + (h.filename ? "f:" + *h.filename : "-") + "|" +
           (h.content_type ? *h.content_type : "-") + "]";
    return true;
  }
  bool on_data(std::string_view b) override {
    if (b.empty()) std::abort();  // never handed an empty piece
    out.append(b);
    return true;
  }
  bool on_part_end() override {
    out += "E";
    return true;
  }
};

std::string run(std::string_view body, std::size_t piece, MultipartReader::Status& status) {
  MultipartReader r("b0UnD");
  Log log;
  status = MultipartReader::Status::need_more;
  for (std::size_t i = 0; i < body.size() && status == MultipartReader::Status::need_more; i += piece)
    status = r.feed(body.substr(i, piece), log);
  if (status == MultipartReader::Status::need_more) status = r.finish();
  return log.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  MultipartReader::Status whole, split;
  std::string a = run(body, body.size() + 1, whole);
  std::string b = run(body, piece, split);
  if (whole != split || a != b) std::abort();
  return 0;
}
