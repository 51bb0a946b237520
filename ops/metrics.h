// Request counts by status class and duration bucket, overall and per route,
// and their Prometheus text (exposition format 0.0.4). Counting is a handful
// of atomic additions on fixed slots: no lock, no allocation, no lookup by
// name (a route is addressed by its index in the route table).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

// The version tessaran_build_info reports.
inline constexpr std::string_view kServerVersion = "0.19.0";

inline constexpr std::size_t kStatusClasses = 5;  // 2xx, 3xx, 4xx, 5xx, other
inline constexpr std::size_t kDurationBuckets = 11;  // ten bounds, then longer
inline constexpr std::array<std::uint64_t, 10> kBucketBoundsUs = {
    100, 250, 500, 1000, 2500, 5000, 10000, 25000, 100000, 1000000};

// 0 for 2xx .. 3 for 5xx, 4 for every other status.
[[nodiscard]] std::size_t status_class_index(unsigned status);
// The first bucket whose bound the duration does not exceed; 10 above 1 s.
[[nodiscard]] std::size_t duration_bucket_index(std::uint64_t duration_us);

// The text with every line feed, carriage return, double quote and
// backslash dropped.
[[nodiscard]] std::string escape_label_value(std::string_view text);

// A double in the shortest decimal form that reads back the same, with no
// exponent and no trailing ".0" (0.00025, 1, 0).
[[nodiscard]] std::string format_seconds(double seconds);

// One set of counters; kept apart on its own cache lines.
struct alignas(64) RequestCounts {
  std::array<std::atomic<std::uint64_t>, kStatusClasses> classes{};
  std::array<std::atomic<std::uint64_t>, kDurationBuckets> buckets{};
  std::atomic<std::uint64_t> duration_sum_us{0};

  void add(unsigned status, std::uint64_t duration_us);
};

class Metrics {
 public:
  Metrics() = default;
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One answered request; the route index is ignored while no routes are
  // published or when it is past their end.
  void record(unsigned status, std::uint64_t duration_us, std::optional<std::size_t> route);
  // One request turned away by the rate limiter.
  void count_refused();
  // The route labels ("METHOD /pattern"), in route-table order. Only the
  // first call publishes; later calls change nothing and return false.
  bool publish_routes(const std::vector<std::string>& labels);

  // The whole exposition text. Each counter is read once, without a lock.
  [[nodiscard]] std::string render() const;

 private:
  struct Route {
    std::string label;
    RequestCounts counts;
  };
  struct Routes {
    std::size_t size;
    Route* items;  // never freed: scrapes may read it at any time
  };

  RequestCounts total_;
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<const Routes*> routes_{nullptr};
};

// The process-wide record, created zeroed on first use.
[[nodiscard]] Metrics& metrics();
// render() of the process-wide record.
[[nodiscard]] std::string render_metrics();

// Counts of the certificate thread "acme", which the edge fills; the
// families are rendered only while it runs.
struct AcmeStats {
  std::atomic<std::uint64_t> orders_ok{0};
  std::atomic<std::uint64_t> orders_failed{0};
  std::atomic<std::int64_t> backoff_seconds{0};  // the wait before the next try after a failure; 0 when none
  std::atomic<bool> running{false};  // set when the thread "acme" starts
};
[[nodiscard]] AcmeStats& acme_stats();

// The country database, which the edge fills: the modification time of the
// file it loaded last. The age family is rendered only once one is loaded,
// so a server letting every address through for want of a database shows
// no age at all.
struct GeoStats {
  std::atomic<bool> loaded{false};
  std::atomic<std::int64_t> file_time{0};  // Unix seconds
};
[[nodiscard]] GeoStats& geo_stats();
// The family text of `stats` at the Unix time `now`; empty while none is loaded.
[[nodiscard]] std::string render_geo_family(const GeoStats& stats, std::int64_t now);

}  // namespace tessaran
