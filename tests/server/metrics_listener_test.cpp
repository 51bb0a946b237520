// The metrics listener as a client sees it: started on a free loopback port
// and fetched with curl; the text it serves checked by promtool and by
// prometheus_client's parser; and tessaran-server's --help and refusal exits.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ops/metrics.h"
#include "ops/metrics_listener.h"
#include "server/config.h"

namespace tessaran {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command with `input` on standard input.
Outcome run(const std::string& command, const std::string& input = "") {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessaran-metrics-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::string full = command + " <" + (dir / "in").string() + " >" + (dir / "out").string() +
                     " 2>" + (dir / "err").string();
  Outcome r;
  int rc = std::system(full.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

class MetricsListener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Known counts in the process-wide record, routes included.
    Metrics& m = metrics();
    m.publish_routes({"GET /", "POST /items/{id}", "GET /q\"uote\\d"});
    m.record(200, 80, 0);
    m.record(200, 3000, 0);
    m.record(404, 120, 1);
    m.record(503, 2000000, 2);
    m.record(101, 10, std::nullopt);
    m.count_refused();
    auto fd = bind_metrics_socket("127.0.0.1:0");
    ASSERT_TRUE(fd) << fd.error();
    port_ = socket_local_port(*fd);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(start_metrics_thread(*fd));
  }

  static std::string url(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // curl's body, then a line with the status and content type.
  static Outcome fetch(const std::string& target, const std::string& extra = "") {
    return run(std::string(CURL_BIN) + " -sS --max-time 10 " + extra +
               " -w '\\n%{http_code} %{content_type}' '" + url(target) + "'");
  }
  static std::pair<std::string, std::string> split(const std::string& out) {
    auto nl = out.rfind('\n');
    return {out.substr(0, nl), out.substr(nl + 1)};
  }

  static inline std::uint16_t port_ = 0;
};

TEST_F(MetricsListener, ServesTheTextOnMetrics) {
  Outcome r = fetch("/metrics");
  ASSERT_EQ(r.status, 0) << r.err;
  auto [body, meta] = split(r.out);
  EXPECT_EQ(meta, "200 text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(body, render_metrics());
  EXPECT_NE(body.find("tessaran_requests_total{class=\"other\"} 1\n"), std::string::npos);
  EXPECT_NE(body.find("tessaran_route_requests_total{route=\"GET /quoted\",class=\"5xx\"} 1\n"),
            std::string::npos);
  // The query string is ignored; any method is answered.
  Outcome q = fetch("/metrics?format=x", "-X POST -d a=b");
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(split(q.out).first, render_metrics());
}

TEST_F(MetricsListener, EveryOtherPathIs404) {
  for (const char* target : {"/", "/metrics/", "/favicon.ico", "/metrics/x?y"}) {
    Outcome r = fetch(target);
    ASSERT_EQ(r.status, 0) << r.err;
    auto [body, meta] = split(r.out);
    EXPECT_EQ(meta, "404 application/json") << target;
    EXPECT_EQ(body, "{\"detail\": \"this listener answers /metrics and nothing else\"}");
  }
}

TEST_F(MetricsListener, KeepsTheConnectionAcrossRequests) {
  Outcome r = run(std::string(CURL_BIN) + " -sS --max-time 10 -o /dev/null -o /dev/null -w '%{num_connects}\\n' '" +
              url("/metrics") + "' '" + url("/") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n0\n");  // the second request reused the connection
}

TEST_F(MetricsListener, PromtoolAcceptsTheText) {
  Outcome fetched = fetch("/metrics");
  ASSERT_EQ(fetched.status, 0);
  Outcome r = run(std::string(PROMTOOL_BIN) + " check metrics", split(fetched.out).first);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(MetricsListener, PrometheusClientParsesTheText) {
  Outcome fetched = fetch("/metrics");
  ASSERT_EQ(fetched.status, 0);
  // Families with their types and sample counts, as the reference parser reads them.
  const char* script =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(sys.stdin.read()):\n"
      "    print(f.name, f.type, len(f.samples))\n";
  Outcome r = run(std::string(PYTHON_BIN) + " -c '" + script + "'", split(fetched.out).first);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tessaran_build_info gauge 1\n"
            "tessaran_requests counter 5\n"
            "tessaran_requests_refused counter 1\n"
            "tessaran_request_duration_seconds histogram 13\n"
            "tessaran_route_requests counter 3\n"
            "tessaran_route_duration_seconds histogram 39\n");
}

TEST_F(MetricsListener, BindFailuresNameTheAddress) {
  std::string taken = "127.0.0.1:" + std::to_string(port_);
  auto again = bind_metrics_socket(taken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "--metrics " + taken + ": Address already in use");
  auto no_port = bind_metrics_socket("localhost");
  ASSERT_FALSE(no_port);
  EXPECT_TRUE(no_port.error().starts_with("--metrics localhost: ")) << no_port.error();
}

TEST(ServerProgram, HelpAndRefusal) {
  Outcome help = run(std::string(TESSARAN_SERVER_BIN) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, std::string(usage_text()) + "\n");
  EXPECT_EQ(help.err, "");
  Outcome refused = run(std::string(TESSARAN_SERVER_BIN) + " --workers 0 x.py");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tessaran-server: --workers needs a positive count\n");
  Outcome nothing = run("env -u TESSARAN_SERVER_APP -u TESSARAN_SERVER_SERVE " +
                    std::string(TESSARAN_SERVER_BIN));
  EXPECT_EQ(nothing.status, 2);
  EXPECT_EQ(nothing.err, "tessaran-server: " + std::string(usage_text()) + "\n");
}

}  // namespace
}  // namespace tessaran
