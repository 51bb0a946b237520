// Counting and rendering of the request metrics. Counters only grow; a scrape
// that races with answers may show a +Inf bucket and a count a few apart,
// but every single counter is exact.
#include "ops/metrics.h"

#include <charconv>

#include "ops/log.h"

namespace tessaran {

std::size_t status_class_index(unsigned status) {
  if (status >= 200 && status <= 599) return status / 100 - 2;
  return 4;
}

std::size_t duration_bucket_index(std::uint64_t us) {
  for (std::size_t i = 0; i < kBucketBoundsUs.size(); ++i)
    if (us <= kBucketBoundsUs[i]) return i;
  return kBucketBoundsUs.size();
}

std::string escape_label_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r' && c != '"' && c != '\\') out += c;
  return out;
}

std::string format_seconds(double seconds) {
  char buf[400];  // room for the longest fixed form of a double
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void RequestCounts::add(unsigned status, std::uint64_t duration_us) {
  classes[status_class_index(status)].fetch_add(1);
  duration_sum_us.fetch_add(duration_us);
  buckets[duration_bucket_index(duration_us)].fetch_add(1);
}

void Metrics::record(unsigned status, std::uint64_t duration_us,
                     std::optional<std::size_t> route) {
  total_.add(status, duration_us);
  if (!route) return;
  const Routes* routes = routes_.load(std::memory_order_acquire);
  if (routes && *route < routes->size) routes->items[*route].counts.add(status, duration_us);
}

void Metrics::count_refused() { refused_.fetch_add(1); }

bool Metrics::publish_routes(const std::vector<std::string>& labels) {
  if (routes_.load(std::memory_order_acquire)) return false;
  auto* items = new Route[labels.size()];
  for (std::size_t i = 0; i < labels.size(); ++i) items[i].label = labels[i];
  auto* fresh = new Routes{labels.size(), items};
  const Routes* expected = nullptr;
  if (!routes_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete[] items;
    delete fresh;
    return false;
  }
  return true;
}

namespace {

constexpr std::string_view kClassNames[kStatusClasses] = {"2xx", "3xx", "4xx", "5xx", "other"};

void sample(std::string& out, std::string_view name, std::string_view labels,
            std::string_view value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

std::string label(std::string_view name, std::string_view value) {
  std::string s(name);
  s += "=\"";
  s += value;
  s += '"';
  return s;
}

// The histogram lines of one set of counts; `route` is empty or a route
// label pair followed by a comma.
void histogram(std::string& out, std::string_view family, std::string_view route_label,
               const std::array<std::uint64_t, kDurationBuckets>& buckets,
               std::uint64_t sum_us, std::uint64_t count) {
  std::string bucket_name = std::string(family) + "_bucket";
  std::string prefix = route_label.empty() ? std::string() : std::string(route_label) + ",";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kBucketBoundsUs.size(); ++i) {
    cumulative += buckets[i];
    sample(out, bucket_name,
           prefix + label("le", format_seconds(static_cast<double>(kBucketBoundsUs[i]) / 1e6)),
           std::to_string(cumulative));
  }
  cumulative += buckets[kBucketBoundsUs.size()];
  sample(out, bucket_name, prefix + label("le", "+Inf"), std::to_string(cumulative));
  sample(out, std::string(family) + "_sum", route_label,
         format_seconds(static_cast<double>(sum_us) / 1e6));
  sample(out, std::string(family) + "_count", route_label, std::to_string(count));
}

std::array<std::uint64_t, kDurationBuckets> load_buckets(const RequestCounts& c) {
  std::array<std::uint64_t, kDurationBuckets> b{};
  for (std::size_t i = 0; i < kDurationBuckets; ++i) b[i] = c.buckets[i].load();
  return b;
}

}  // namespace

std::string Metrics::render() const {
  std::string out;
  out.reserve(4096);
  out += "# HELP tessaran_build_info The running server's version.\n";
  out += "# TYPE tessaran_build_info gauge\n";
  sample(out, "tessaran_build_info", label("version", escape_label_value(kServerVersion)), "1");

  out += "# HELP tessaran_requests_total Requests answered, by status class.\n";
  out += "# TYPE tessaran_requests_total counter\n";
  std::uint64_t answered = 0;
  for (std::size_t i = 0; i < kStatusClasses; ++i) {
    std::uint64_t n = total_.classes[i].load();
    answered += n;
    sample(out, "tessaran_requests_total", label("class", kClassNames[i]), std::to_string(n));
  }

  out += "# HELP tessaran_requests_refused_total Requests turned away by the rate limiter.\n";
  out += "# TYPE tessaran_requests_refused_total counter\n";
  sample(out, "tessaran_requests_refused_total", "", std::to_string(refused_.load()));

  out += "# HELP tessaran_request_duration_seconds How long a request took.\n";
  out += "# TYPE tessaran_request_duration_seconds histogram\n";
  histogram(out, "tessaran_request_duration_seconds", "", load_buckets(total_),
            total_.duration_sum_us.load(), answered);

  const Routes* routes = routes_.load(std::memory_order_acquire);
  if (!routes) return out;
  out += "# HELP tessaran_route_requests_total Requests a route answered, by status class.\n";
  out += "# TYPE tessaran_route_requests_total counter\n";
  for (std::size_t r = 0; r < routes->size; ++r) {
    const Route& route = routes->items[r];
    std::string route_label = label("route", escape_label_value(route.label));
    for (std::size_t i = 0; i < kStatusClasses; ++i) {
      std::uint64_t n = route.counts.classes[i].load();
      if (n == 0) continue;
      sample(out, "tessaran_route_requests_total", route_label + "," + label("class", kClassNames[i]),
             std::to_string(n));
    }
  }
  out += "# HELP tessaran_route_duration_seconds How long a route took.\n";
  out += "# TYPE tessaran_route_duration_seconds histogram\n";
  for (std::size_t r = 0; r < routes->size; ++r) {
    const Route& route = routes->items[r];
    auto buckets = load_buckets(route.counts);
    std::uint64_t total = 0;
    for (auto b : buckets) total += b;
    if (total == 0) continue;
    histogram(out, "tessaran_route_duration_seconds",
              label("route", escape_label_value(route.label)), buckets,
              route.counts.duration_sum_us.load(), total);
  }
  return out;
}

Metrics& metrics() {
  static Metrics* const m = new Metrics();  // never destroyed: workers may outlive main
  return *m;
}

AcmeStats& acme_stats() {
  static AcmeStats stats;
  return stats;
}

GeoStats& geo_stats() {
  static GeoStats stats;
  return stats;
}

std::string render_geo_family(const GeoStats& stats, std::int64_t now) {
  std::string out;
  if (!stats.loaded.load()) return out;
  std::int64_t age = now - stats.file_time.load();
  out += "# HELP tessaran_geo_database_age_seconds Age of the loaded country database file (from its modification time).\n";
  out += "# TYPE tessaran_geo_database_age_seconds gauge\n";
  sample(out, "tessaran_geo_database_age_seconds", "", std::to_string(age < 0 ? 0 : age));
  return out;
}

std::string render_metrics() {
  std::string out = metrics().render();
  out += render_geo_family(geo_stats(), static_cast<std::int64_t>(wall_clock_ms() / 1000));
  // The ACME families, only while the thread "acme" runs.
  const AcmeStats& acme = acme_stats();
  if (!acme.running.load()) return out;
  out += "# HELP tessaran_acme_orders_total Certificate orders, by result.\n";
  out += "# TYPE tessaran_acme_orders_total counter\n";
  sample(out, "tessaran_acme_orders_total", label("result", "ok"), std::to_string(acme.orders_ok.load()));
  sample(out, "tessaran_acme_orders_total", label("result", "failed"), std::to_string(acme.orders_failed.load()));
  out += "# HELP tessaran_acme_retry_seconds The wait before the next order after a failure; 0 after a success.\n";
  out += "# TYPE tessaran_acme_retry_seconds gauge\n";
  sample(out, "tessaran_acme_retry_seconds", "", std::to_string(acme.backoff_seconds.load()));
  return out;
}

}  // namespace tessaran
