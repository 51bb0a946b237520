// Lookups per second: CountryDb::country_of (read lock, reference copy,
// lookup, code copy) from N threads at once, against the bare library
// lookup (MMDB_lookup_sockaddr and MMDB_get_value on one shared handle, no
// lock, no copy) on the same database and addresses in the same run.
// The addresses: nine in ten inside the networks tests/geo/write_mmdb.pl
// generates ({"generate": N}: /24s every 2^24/N), the rest anywhere.
// Usage: bench_geo DB.mmdb [threads=4] [seconds=3] [networks=500000]
#include <maxminddb.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "edge/country_db.h"

namespace {

using namespace tessaran;
using Clock = std::chrono::steady_clock;

template <class F>
double per_second(int threads, double seconds, F&& body) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> ts;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      std::uint64_t n = 0, sink = 0;
      std::size_t i = static_cast<std::size_t>(t) * 7919;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 1024; ++k) sink += body(i++);
        n += 1024;
      }
      total += n + (sink == 42 ? 1 : 0);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(total.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_geo DB.mmdb [threads] [seconds]\n");
    return 2;
  }
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  std::uint32_t networks = argc > 4 ? static_cast<std::uint32_t>(std::atol(argv[4])) : 500000;
  std::uint32_t step = networks ? (1u << 24) / networks : 1;
  auto db = CountryDb::load_stored(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  MMDB_s bare;
  if (MMDB_open(argv[1], MMDB_MODE_MMAP, &bare) != MMDB_SUCCESS) return 1;

  constexpr std::size_t kAddrs = 1 << 20;  // a power of two: index by mask
  std::vector<IpAddr> addrs(kAddrs);
  std::mt19937 rng(48);
  std::size_t placed = 0;
  for (auto& a : addrs) {
    std::uint32_t x = rng();
    if (rng() % 10 != 0) x = ((x % networks) * step) << 8 | (x & 255);
    a = IpAddr::v4_of(x >> 24, x >> 16, x >> 8, x);
    if ((*db)->country_of(a).kind == CountryLookup::Kind::code) ++placed;
  }

  double ours = per_second(threads, seconds, [&](std::size_t i) {
    CountryLookup r = (*db)->country_of(addrs[i & (kAddrs - 1)]);
    return r.code.size();
  });
  double lib = per_second(threads, seconds, [&](std::size_t i) -> std::size_t {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, addrs[i & (kAddrs - 1)].bytes.data(), 4);
    int err = 0;
    auto found = MMDB_lookup_sockaddr(&bare, reinterpret_cast<const sockaddr*>(&sa), &err);
    if (err != MMDB_SUCCESS || !found.found_entry) return 0;
    MMDB_entry_data_s d{};
    if (MMDB_get_value(&found.entry, &d, "country", "iso_code", nullptr) != MMDB_SUCCESS) return 0;
    return d.data_size;
  });
  std::printf("addresses placed: %.1f%%\n", 100.0 * static_cast<double>(placed) / kAddrs);
  std::printf("CountryDb::country_of, %d threads: %.2f M lookups/s\n", threads, ours / 1e6);
  std::printf("bare libmaxminddb,     %d threads: %.2f M lookups/s\n", threads, lib / 1e6);
  std::printf("ratio ours/bare: %.2f\n", ours / lib);
  MMDB_close(&bare);
  return 0;
}
