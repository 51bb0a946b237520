// libFuzzer target for the country database reader: any bytes either fail
// to open with a reason or open into a reader whose every lookup answers
// without a crash or a read outside the file. The first 17 bytes pick one
// more address to look up (a family byte, then 16 address bytes); the rest
// is the database. Built only with -DTESSARAN_FUZZ=ON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edge/geo_reader.h"

namespace {

using tessaran::CountryLookup;
using tessaran::GeoReader;

void check(const CountryLookup& r) {
  if (r.kind == CountryLookup::Kind::not_loaded) std::abort();  // a reader always answers
  if (r.kind == CountryLookup::Kind::unplaced && !r.code.empty()) std::abort();
  for (char c : r.code)
    if (c >= 'a' && c <= 'z') std::abort();  // upper-cased
}

}  // namespace

// libmaxminddb 1.7.1 (Debian 12) leaks the metadata it decoded when a file
// fails to open part-way through (about 4.6 KB a failure; fixed upstream in
// 1.8.0). Nothing of ours can reach that memory to free it, so the fuzzer
// leaves it out and still reports every other leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmaxminddb.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  const std::uint8_t* addr = data + 1;
  bool v6 = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 17), size - 17);
  std::string why;
  auto reader = GeoReader::open_bytes(bytes, why);
  if (!reader) {
    if (why.empty()) std::abort();  // a failure always says why
    return 0;
  }
  static const std::uint8_t fixed[][16] = {
      {1, 2, 3, 4}, {0, 0, 0, 0}, {255, 255, 255, 255}, {127, 0, 0, 1},
      {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  for (int i = 0; i < 4; ++i) check(reader->country_of(std::span<const std::uint8_t>(fixed[i], 4)));
  for (int i = 4; i < 6; ++i) check(reader->country_of(std::span<const std::uint8_t>(fixed[i], 16)));
  check(reader->country_of(std::span<const std::uint8_t>(addr, v6 ? 16 : 4)));
  return 0;
}
