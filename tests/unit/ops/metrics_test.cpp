// The metrics text of known counts, byte for byte; bucket and class edges;
// label escaping; lock-free counting from many threads; the listener's
// routing rule.
#include <gtest/gtest.h>

#include <thread>

#include "ops/metrics.h"
#include "ops/metrics_listener.h"

namespace tessaran {
namespace {

const char kHead[] =
    "# HELP tessaran_build_info The running server's version.\n"
    "# TYPE tessaran_build_info gauge\n"
    "tessaran_build_info{version=\"0.19.0\"} 1\n"
    "# HELP tessaran_requests_total Requests answered, by status class.\n"
    "# TYPE tessaran_requests_total counter\n";

TEST(Metrics, TextBeforeAnyRequest) {
  Metrics m;
  std::string want = std::string(kHead) +
                     "tessaran_requests_total{class=\"2xx\"} 0\n"
                     "tessaran_requests_total{class=\"3xx\"} 0\n"
                     "tessaran_requests_total{class=\"4xx\"} 0\n"
                     "tessaran_requests_total{class=\"5xx\"} 0\n"
                     "tessaran_requests_total{class=\"other\"} 0\n"
                     "# HELP tessaran_requests_refused_total Requests turned away by the rate limiter.\n"
                     "# TYPE tessaran_requests_refused_total counter\n"
                     "tessaran_requests_refused_total 0\n"
                     "# HELP tessaran_request_duration_seconds How long a request took.\n"
                     "# TYPE tessaran_request_duration_seconds histogram\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.0001\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.00025\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.0005\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.001\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.0025\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.005\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.01\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.025\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"0.1\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"1\"} 0\n"
                     "tessaran_request_duration_seconds_bucket{le=\"+Inf\"} 0\n"
                     "tessaran_request_duration_seconds_sum 0\n"
                     "tessaran_request_duration_seconds_count 0\n";
  EXPECT_EQ(m.render(), want);
  // Published routes that were never answered: the families, no samples.
  m.publish_routes({"GET /"});
  want +=
      "# HELP tessaran_route_requests_total Requests a route answered, by status class.\n"
      "# TYPE tessaran_route_requests_total counter\n"
      "# HELP tessaran_route_duration_seconds How long a route took.\n"
      "# TYPE tessaran_route_duration_seconds histogram\n";
  EXPECT_EQ(m.render(), want);
}

TEST(Metrics, TextOfKnownCounts) {
  Metrics m;
  m.record(418, 7, 0);  // before the routes exist: no route record
  ASSERT_TRUE(m.publish_routes({"GET /", "POST /items/{id}", "GET \"q\\\n", "GET /never"}));
  EXPECT_FALSE(m.publish_routes({"other"}));
  m.record(200, 50, 0);
  m.record(200, 100, 0);
  m.record(404, 101, 1);
  m.record(500, 1000000, 1);
  m.record(101, 1000001, std::nullopt);
  m.record(302, 2500, 9);  // past the table: counted overall only
  m.record(201, 0, 2);
  m.count_refused();
  m.count_refused();
  const std::string want = std::string(kHead) +
      "tessaran_requests_total{class=\"2xx\"} 3\n"
      "tessaran_requests_total{class=\"3xx\"} 1\n"
      "tessaran_requests_total{class=\"4xx\"} 2\n"
      "tessaran_requests_total{class=\"5xx\"} 1\n"
      "tessaran_requests_total{class=\"other\"} 1\n"
      "# HELP tessaran_requests_refused_total Requests turned away by the rate limiter.\n"
      "# TYPE tessaran_requests_refused_total counter\n"
      "tessaran_requests_refused_total 2\n"
      "# HELP tessaran_request_duration_seconds How long a request took.\n"
      "# TYPE tessaran_request_duration_seconds histogram\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.0001\"} 4\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.00025\"} 5\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.0005\"} 5\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.001\"} 5\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.0025\"} 6\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.005\"} 6\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.01\"} 6\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.025\"} 6\n"
      "tessaran_request_duration_seconds_bucket{le=\"0.1\"} 6\n"
      "tessaran_request_duration_seconds_bucket{le=\"1\"} 7\n"
      "tessaran_request_duration_seconds_bucket{le=\"+Inf\"} 8\n"
      "tessaran_request_duration_seconds_sum 2.002759\n"
      "tessaran_request_duration_seconds_count 8\n"
      "# HELP tessaran_route_requests_total Requests a route answered, by status class.\n"
      "# TYPE tessaran_route_requests_total counter\n"
      "tessaran_route_requests_total{route=\"GET /\",class=\"2xx\"} 2\n"
      "tessaran_route_requests_total{route=\"POST /items/{id}\",class=\"4xx\"} 1\n"
      "tessaran_route_requests_total{route=\"POST /items/{id}\",class=\"5xx\"} 1\n"
      "tessaran_route_requests_total{route=\"GET q\",class=\"2xx\"} 1\n"
      "# HELP tessaran_route_duration_seconds How long a route took.\n"
      "# TYPE tessaran_route_duration_seconds histogram\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.0001\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.00025\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.0005\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.001\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.0025\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.005\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.01\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.025\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"0.1\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"1\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET /\",le=\"+Inf\"} 2\n"
      "tessaran_route_duration_seconds_sum{route=\"GET /\"} 0.00015\n"
      "tessaran_route_duration_seconds_count{route=\"GET /\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.0001\"} 0\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.00025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.0005\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.001\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.0025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.005\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.01\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"0.1\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"1\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"POST /items/{id}\",le=\"+Inf\"} 2\n"
      "tessaran_route_duration_seconds_sum{route=\"POST /items/{id}\"} 1.000101\n"
      "tessaran_route_duration_seconds_count{route=\"POST /items/{id}\"} 2\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.0001\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.00025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.0005\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.001\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.0025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.005\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.01\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.025\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"0.1\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"1\"} 1\n"
      "tessaran_route_duration_seconds_bucket{route=\"GET q\",le=\"+Inf\"} 1\n"
      "tessaran_route_duration_seconds_sum{route=\"GET q\"} 0\n"
      "tessaran_route_duration_seconds_count{route=\"GET q\"} 1\n";
  EXPECT_EQ(m.render(), want);
}

TEST(Metrics, BucketAndClassEdges) {
  struct B {
    std::uint64_t us;
    std::size_t bucket;
  };
  for (auto [us, bucket] : {B{0, 0}, B{100, 0}, B{101, 1}, B{250, 1}, B{251, 2}, B{99999, 8},
                            B{100000, 8}, B{1000000, 9}, B{1000001, 10}, B{UINT64_MAX, 10}}) {
    EXPECT_EQ(duration_bucket_index(us), bucket) << us;
  }
  struct C {
    unsigned status;
    std::size_t cls;
  };
  for (auto [status, cls] : {C{0, 4}, C{101, 4}, C{199, 4}, C{200, 0}, C{299, 0}, C{300, 1},
                             C{404, 2}, C{499, 2}, C{500, 3}, C{599, 3}, C{600, 4}, C{999, 4}}) {
    EXPECT_EQ(status_class_index(status), cls) << status;
  }
}

TEST(Metrics, NumberAndLabelForms) {
  EXPECT_EQ(format_seconds(0.0), "0");
  EXPECT_EQ(format_seconds(1.0), "1");
  EXPECT_EQ(format_seconds(0.00025), "0.00025");
  EXPECT_EQ(format_seconds(1234.5), "1234.5");
  EXPECT_EQ(format_seconds(1e20), "100000000000000000000");
  EXPECT_EQ(format_seconds(static_cast<double>(1) / 1e6), "0.000001");
  EXPECT_EQ(escape_label_value("a\"b\\c\nd\re\tf"), "abcde\tf");
  EXPECT_EQ(escape_label_value("GET /caf\xc3\xa9"), "GET /caf\xc3\xa9");
}

TEST(Metrics, CountsFromManyThreadsAreExact) {
  Metrics m;
  m.publish_routes({"GET /a", "GET /b"});
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) m.record(200 + 100 * (i % 4), 300, t % 2);
    });
  }
  for (auto& th : threads) th.join();
  std::string text = m.render();
  const std::uint64_t total = kThreads * kEach;
  EXPECT_NE(text.find("tessaran_requests_total{class=\"2xx\"} " + std::to_string(total / 4) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("tessaran_request_duration_seconds_count " + std::to_string(total) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("tessaran_request_duration_seconds_sum " +
                      format_seconds(static_cast<double>(total * 300) / 1e6) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("tessaran_route_duration_seconds_count{route=\"GET /b\"} " +
                      std::to_string(total / 2) + "\n"),
            std::string::npos);
}

TEST(MetricsHandler, OnlyTheMetricsPath) {
  auto ok = metrics_handler("/metrics?name=x");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(ok.body.starts_with("# HELP tessaran_build_info"));
  for (const char* target : {"/", "/metrics/", "/Metrics", "/metricsx", "*"}) {
    auto no = metrics_handler(target);
    EXPECT_EQ(no.status, 404u) << target;
    EXPECT_EQ(no.content_type, "application/json");
    EXPECT_EQ(no.body, "{\"detail\": \"this listener answers /metrics and nothing else\"}");
  }
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

TEST(GeoMetrics, TheAgeFamilyIsAbsentUntilADatabaseLoads) {
  GeoStats stats;
  EXPECT_EQ(render_geo_family(stats, 1'000'000), "");
  stats.file_time = 1'000'000 - 3600;
  stats.loaded = true;
  std::string text = render_geo_family(stats, 1'000'000);
  EXPECT_NE(text.find("# TYPE tessaran_geo_database_age_seconds gauge\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntessaran_geo_database_age_seconds 3600\n"), std::string::npos) << text;
  // A file dated in the future is age 0, never negative.
  stats.file_time = 1'000'000 + 50;
  EXPECT_NE(render_geo_family(stats, 1'000'000).find("\ntessaran_geo_database_age_seconds 0\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaran
