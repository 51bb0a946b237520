// The command line and TESSARAN_SERVER_* variables as tables: each option and
// variable with accepted and refused values, the messages, the order in
// which refusals are reported, and the resolution of the app or directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/config.h"

namespace tessaran {
namespace {

using Args = std::vector<std::string>;

std::expected<CommandLine, std::string> parse(const Args& args, const Environment& env = {},
                                              unsigned processors = 6) {
  return parse_command_line(args, env, processors);
}

struct Refusal {
  Args args;
  Environment env;
  std::string message;
};

TEST(CommandLine, Refusals) {
  const Refusal cases[] = {
      // Missing values, one per value option.
      {{"app.py", "--serve"}, {}, "--serve needs a directory"},
      {{"app.py", "--addr"}, {}, "--addr needs HOST:PORT, or unix:PATH for a socket file"},
      {{"app.py", "--workers"}, {}, "--workers needs a positive count"},
      {{"app.py", "--path"}, {}, "--path needs a directory"},
      {{"app.py", "--runtime"}, {}, "--runtime needs tessaran or cpython"},
      {{"app.py", "--python"}, {}, "--python needs the interpreter's path"},
      {{"app.py", "--grace"}, {}, "--grace needs a duration: 10s, 500ms, 2min"},
      {{"app.py", "--log"}, {}, "--log needs line, json or none"},
      {{"app.py", "--metrics"}, {}, "--metrics needs HOST:PORT, and 127.0.0.1 is the one to want"},
      {{"app.py", "--pid-file"}, {}, "--pid-file needs a path"},
      {{"app.py", "--body-limit"}, {}, "--body-limit needs a size: 8388608, or 8MB"},
      {{"app.py", "--upload-limit"}, {}, "--upload-limit needs a size: 67108864, or 64MB"},
      {{"app.py", "--rate-limit"}, {},
       "--rate-limit needs a count over a period: 60/min, 100/10s, 5000/h"},
      {{"app.py", "--header-timeout"}, {}, "--header-timeout needs a duration: 10s"},
      {{"app.py", "--body-timeout"}, {}, "--body-timeout needs a duration: 30s"},
      {{"app.py", "--conn-limit"}, {},
       "--conn-limit needs a positive count of connections per address"},
      {{"app.py", "--ban-after"}, {}, "--ban-after needs a count over a period: 10/15min"},
      {{"app.py", "--ban-for"}, {}, "--ban-for needs a duration: 1h, 15min"},
      {{"app.py", "--ban-exempt"}, {},
       "--ban-exempt needs addresses or ranges: 203.0.113.7,198.51.100.0/24"},
      {{"app.py", "--allow"}, {}, "--allow needs addresses or ranges: 203.0.113.7,198.51.100.0/24"},
      {{"app.py", "--allow-countries"}, {}, "--allow-countries needs ISO codes: ES,PT"},
      {{"app.py", "--geo-dir"}, {}, "--geo-dir needs a directory"},
      {{"app.py", "--geo-db"}, {}, "--geo-db needs a .mmdb file"},
      {{"app.py", "--security-headers"}, {}, "--security-headers is on or off"},
      {{"app.py", "--csp"}, {}, "--csp needs a policy, or none"},
      {{"app.py", "--auth"}, {}, "--auth needs a provider (google)"},
      {{"app.py", "--auth-label"}, {}, "--auth-label needs a name"},
      {{"app.py", "--session-name"}, {}, "--session-name needs a cookie name"},
      {{"app.py", "--session-ttl"}, {}, "--session-ttl needs a positive number of seconds"},
      {{"app.py", "--session-secret"}, {}, "--session-secret needs a file path"},
      {{"app.py", "--tls"}, {}, "--tls needs the domain names the certificate is for"},
      {{"app.py", "--tls-email"}, {}, "--tls-email needs an address"},
      {{"app.py", "--acme-directory"}, {}, "--acme-directory needs staging, production or a URL"},
      {{"app.py", "--acme-root"}, {}, "--acme-root needs a PEM file"},
      {{"app.py", "--tls-dir"}, {}, "--tls-dir needs a directory"},
      {{"app.py", "--tls-cert"}, {}, "--tls-cert needs a PEM file"},
      {{"app.py", "--tls-key"}, {}, "--tls-key needs a PEM file"},
      {{"app.py", "--http-addr"}, {}, "--http-addr needs HOST:PORT"},
      // Bad values, checked in the walk.
      {{"--workers", "0", "x.py"}, {}, "--workers needs a positive count"},
      {{"--workers", "-1", "x.py"}, {}, "--workers needs a positive count"},
      {{"--workers", " 4", "x.py"}, {}, "--workers needs a positive count"},
      {{"x.py", "--conn-limit", "0"}, {},
       "--conn-limit needs a positive count of connections per address"},
      {{"x.py", "--session-ttl", "0"}, {}, "--session-ttl needs a positive number of seconds"},
      {{"x.py", "--session-ttl", "-5"}, {}, "--session-ttl needs a positive number of seconds"},
      {{"x.py", "--session-ttl", "9223372036854775808"}, {},
       "--session-ttl needs a positive number of seconds"},
      {{"x.py", "--body-limit", "8MiB"}, {}, "--body-limit needs a size: 8388608, or 8MB"},
      {{"x.py", "--upload-limit", "lots"}, {}, "--upload-limit needs a size: 67108864, or 64MB"},
      {{"x.py", "--grace", "soon"}, {}, "--grace needs a duration: 10s, 500ms, 2min"},
      {{"x.py", "--header-timeout", "0s"}, {}, "--header-timeout needs a duration: 10s"},
      {{"x.py", "--body-timeout", "0"}, {}, "--body-timeout needs a duration: 30s"},
      {{"x.py", "--ban-for", "0"}, {}, "--ban-for needs a duration: 1h, 15min"},
      {{"x.py", "--rate-limit", "60"}, {},
       "--rate-limit needs a count over a period: 60/min, 100/10s, 5000/h"},
      {{"x.py", "--ban-after", "five"}, {}, "--ban-after needs a count over a period: 10/15min"},
      {{"x.py", "--log", "JSON"}, {}, "--log is line, json or none, not JSON"},
      {{"x.py", "--security-headers", "OFF"}, {}, "--security-headers is on or off"},
      {{"x.py", "--auth", "github"}, {}, "--auth google is the only provider (github is not one)"},
      // The first bad argument is the one reported.
      {{"x.py", "--grace", "x", "--workers", "0"}, {}, "--grace needs a duration: 10s, 500ms, 2min"},
      {{"--workers", "0", "--help"}, {}, "--workers needs a positive count"},
      // Values kept and checked after the walk.
      {{"x.py", "--body-limit", "0"}, {}, "--body-limit 0 would refuse every request that has a body"},
      {{"x.py", "--upload-limit", "0kb"}, {}, "--upload-limit 0 would refuse every upload"},
      {{"x.py", "--http-body-limit", "0"}, {}, "--http-body-limit 0 would refuse every whole answer"},
      {{"x.py", "--http-body-limit", "lots"}, {}, "--http-body-limit needs a size: 16777216, or 16MB"},
      {{"x.py", "--http-stream-idle", "0s"}, {}, "--http-stream-idle needs a duration: 60s"},
      {{"x.py", "--http-stream-idle"}, {}, "--http-stream-idle needs a duration: 60s"},
      {{"x.py"}, {{"TESSARAN_SERVER_HTTP_BODY_LIMIT", "x"}},
       "TESSARAN_SERVER_HTTP_BODY_LIMIT needs a size: 16777216, or 16MB"},
      {{"x.py"}, {{"TESSARAN_SERVER_HTTP_STREAM_IDLE", "0"}}, "TESSARAN_SERVER_HTTP_STREAM_IDLE needs a duration: 60s"},
      {{"x.py", "--heap-budget", "much"}, {}, "--heap-budget needs a size: 512MB, 2GB, or 0 for none"},
      {{"x.py", "--heap-budget"}, {}, "--heap-budget needs a size: 512MB, 2GB, or 0 for none"},
      {{"x.py"}, {{"TESSARAN_SERVER_HEAP_BUDGET", "-1"}},
       "TESSARAN_SERVER_HEAP_BUDGET needs a size: 512MB, 2GB, or 0 for none"},
      {{"x.py", "--handler-timeout", "0"}, {}, "--handler-timeout needs a duration: 60s"},
      {{"x.py"}, {{"TESSARAN_SERVER_HANDLER_TIMEOUT", "soon"}}, "TESSARAN_SERVER_HANDLER_TIMEOUT needs a duration: 60s"},
      {{"x.py", "--http-timeout", "0s"}, {}, "--http-timeout needs a duration: 30s"},
      {{"x.py"}, {{"TESSARAN_SERVER_HTTP_TIMEOUT", "x"}}, "TESSARAN_SERVER_HTTP_TIMEOUT needs a duration: 30s"},
      {{"x.py", "--runtime", "CPython"}, {}, "--runtime is tessaran or cpython, not CPython"},
      {{"x.py", "--allow", "10.0.0.0/33"}, {}, "--allow: not an address or a range: 10.0.0.0/33"},
      {{"x.py", "--ban-exempt", "nope"}, {}, "--ban-exempt: not an address or a range: nope"},
      {{"x.py", "--allow-countries", "esp"}, {},
       "--allow-countries: ESP is not a two-letter ISO code"},
      // Arguments.
      {{"app.py", "other.py"}, {}, "unexpected argument: other.py"},
      {{"--serve", "site", "app.py"}, {}, "unexpected argument: app.py"},
      {{"app.py", "--serve", "site"}, {}, "an app and --serve are two different servers: pass one"},
      {{"--workers"}, {}, "--workers needs a positive count"},
      {{"\xff.py"}, {}, "an argument is not valid UTF-8"},
      // TLS.
      {{"x.py", "--tls-cert", "c.pem"}, {}, "--tls-cert and --tls-key go together"},
      {{"x.py", "--tls-key", "k.pem"}, {}, "--tls-cert and --tls-key go together"},
      {{"x.py", "--tls", "alpha.beta", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, {},
       "--tls orders a certificate and --tls-cert brings one: pass one"},
      {{"x.py", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, {{"TESSARAN_SERVER_TLS", "a.b"}},
       "--tls orders a certificate and --tls-cert brings one: pass one"},
      // Variables.
      {{"x.py"}, {{"TESSARAN_SERVER_BODY_LIMIT", "0"}},
       "--body-limit 0 would refuse every request that has a body"},
      {{"x.py"}, {{"TESSARAN_SERVER_BODY_LIMIT", "big"}},
       "TESSARAN_SERVER_BODY_LIMIT needs a size: 8388608, or 8MB"},
      {{"x.py"}, {{"TESSARAN_SERVER_UPLOAD_LIMIT", "0"}}, "--upload-limit 0 would refuse every upload"},
      {{"x.py"}, {{"TESSARAN_SERVER_UPLOAD_LIMIT", "-1"}},
       "TESSARAN_SERVER_UPLOAD_LIMIT needs a size: 67108864, or 64MB"},
      {{"x.py"}, {{"TESSARAN_SERVER_RATE_LIMIT", "fast"}},
       "TESSARAN_SERVER_RATE_LIMIT needs a count over a period: 60/min"},
      {{"x.py"}, {{"TESSARAN_SERVER_GRACE", "later"}}, "TESSARAN_SERVER_GRACE needs a duration: 10s"},
      {{"x.py"}, {{"TESSARAN_SERVER_LOG", "xml"}}, "TESSARAN_SERVER_LOG is line, json or none, not xml"},
      {{"x.py"}, {{"TESSARAN_SERVER_HEADER_TIMEOUT", "0"}},
       "TESSARAN_SERVER_HEADER_TIMEOUT needs a duration: 10s"},
      {{"x.py"}, {{"TESSARAN_SERVER_BODY_TIMEOUT", "1d"}},
       "TESSARAN_SERVER_BODY_TIMEOUT needs a duration: 30s"},
      {{"x.py"}, {{"TESSARAN_SERVER_CONN_LIMIT", "0"}},
       "TESSARAN_SERVER_CONN_LIMIT needs a positive count"},
      {{"x.py"}, {{"TESSARAN_SERVER_SECURITY_HEADERS", "yes"}},
       "TESSARAN_SERVER_SECURITY_HEADERS is on or off, not yes"},
      {{"x.py"}, {{"TESSARAN_SERVER_AUTH", "Google"}},
       "TESSARAN_SERVER_AUTH=google is the only provider (Google is not one)"},
      {{"x.py"}, {{"TESSARAN_SERVER_RUNTIME", "java"}}, "--runtime is tessaran or cpython, not java"},
      {{"x.py"}, {{"TESSARAN_SERVER_ALLOW", "1.2.3.4/40"}},
       "--allow: not an address or a range: 1.2.3.4/40"},
      {{"x.py"}, {{"TESSARAN_SERVER_BAN_EXEMPT", "x"}}, "--ban-exempt: not an address or a range: x"},
      {{"x.py"}, {{"TESSARAN_SERVER_ALLOW_COUNTRIES", "e1"}},
       "--allow-countries: E1 is not a two-letter ISO code"},
      {{"x.py", "--ban"}, {{"TESSARAN_SERVER_BAN_AFTER", "often"}},
       "TESSARAN_SERVER_BAN_AFTER needs a count over a period: 10/15min"},
      {{"x.py", "--ban"}, {{"TESSARAN_SERVER_BAN_FOR", "0"}},
       "TESSARAN_SERVER_BAN_FOR needs a duration: 1h"},
      {{"x.py"}, {{"TESSARAN_SERVER_TLS_CERT", "c.pem"}}, "--tls-cert and --tls-key go together"},
      {{"x.py"}, {{"TESSARAN_SERVER_APP", "y.py"}, {"TESSARAN_SERVER_SERVE", "site"}},
       "an app and --serve are two different servers: pass one"},
      // The earliest failing step after the walk wins: TLS (2, 3) before
      // the exemptions (6) before the log form (16) before the runtime (19).
      {{"x.py", "--tls-cert", "c.pem", "--ban-exempt", "bad"}, {},
       "--tls-cert and --tls-key go together"},
      {{"x.py", "--ban-exempt", "bad"}, {{"TESSARAN_SERVER_LOG", "xml"}},
       "--ban-exempt: not an address or a range: bad"},
      {{"x.py", "--runtime", "java"}, {{"TESSARAN_SERVER_LOG", "xml"}},
       "TESSARAN_SERVER_LOG is line, json or none, not xml"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args, c.env);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    ASSERT_FALSE(r.has_value()) << shown;
    EXPECT_EQ(r.error(), c.message) << shown;
  }
}

TEST(CommandLine, NothingToServeGivesTheUsageText) {
  auto r = parse({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), usage_text());
  EXPECT_TRUE(r.error().starts_with("usage: tessaran-server APP.py [--addr HOST:PORT|unix:PATH]"));
  EXPECT_EQ(usage_text().size(), 2238u);
  EXPECT_FALSE(usage_text().ends_with("\n"));
}

TEST(CommandLine, HelpStopsTheWalk) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--help", "--workers", "0"},
                           Args{"app.py", "-h", "other.py"}}) {
    auto r = parse(args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->help);
  }
  // Variables are not read after -h.
  auto r = parse({"-h"}, {{"TESSARAN_SERVER_LOG", "xml"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->help);
}

struct Accepted {
  Args args;
  Environment env;
  std::function<void(const CommandLine&)> check;
};

TEST(CommandLine, Accepted) {
  const Accepted cases[] = {
      {{"app.py"}, {}, [](const CommandLine& cl) {
         const ServerConfig& c = cl.config;
         EXPECT_EQ(cl.app, "app.py");
         EXPECT_EQ(c.addr, "127.0.0.1:8000");
         EXPECT_EQ(c.workers, 6u);
         EXPECT_FALSE(c.python);
         EXPECT_EQ(c.log, LogFormat::line);
         EXPECT_EQ(c.session_ttl, 1209600u);
         EXPECT_EQ(c.grace, Duration::seconds(10));
         EXPECT_EQ(c.header_timeout, Duration::seconds(10));
         EXPECT_EQ(c.body_timeout, Duration::seconds(30));
         EXPECT_TRUE(c.security_headers);
         EXPECT_FALSE(c.ban);
         EXPECT_FALSE(c.body_limit);
         EXPECT_FALSE(c.upload_limit);
         EXPECT_FALSE(c.conn_limit);
         EXPECT_FALSE(c.rate_limit);
         EXPECT_FALSE(c.metrics);
         EXPECT_TRUE(c.paths.empty());
       }},
      {{"--workers", "+4", "app.py"}, {}, [](auto& cl) { EXPECT_EQ(cl.config.workers, 4u); }},
      {{"app.py"}, {{"TESSARAN_SERVER_WORKERS", " 4 "}},
       [](auto& cl) { EXPECT_EQ(cl.config.workers, 4u); }},
      {{"app.py"}, {{"TESSARAN_SERVER_WORKERS", "many"}},
       [](auto& cl) { EXPECT_EQ(cl.config.workers, 6u); }},
      {{"app.py", "--workers", "2"}, {{"TESSARAN_SERVER_WORKERS", "8"}},
       [](auto& cl) { EXPECT_EQ(cl.config.workers, 2u); }},
      {{"app.py", "--workers", "3", "--workers", "5"}, {},
       [](auto& cl) { EXPECT_EQ(cl.config.workers, 5u); }},
      // --addr takes the next argument whatever it looks like.
      {{"--addr", "--workers", "app.py"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.config.addr, "--workers");
         EXPECT_EQ(cl.app, "app.py");
       }},
      {{"app.py", "--addr", ""}, {}, [](auto& cl) { EXPECT_EQ(cl.config.addr, ""); }},
      {{"app.py"}, {{"TESSARAN_SERVER_ADDR", "  0.0.0.0:80\n"}},
       [](auto& cl) { EXPECT_EQ(cl.config.addr, "0.0.0.0:80"); }},
      {{"app.py"}, {{"TESSARAN_SERVER_ADDR", "   "}},
       [](auto& cl) { EXPECT_EQ(cl.config.addr, "127.0.0.1:8000"); }},
      {{"app.py"}, {{"TESSARAN_SERVER_ADDR", "\xff:80"}},  // not UTF-8: unset
       [](auto& cl) { EXPECT_EQ(cl.config.addr, "127.0.0.1:8000"); }},
      // An argument naming no option is the app, and fails later.
      {{"--verbose"}, {}, [](auto& cl) { EXPECT_EQ(cl.app, "--verbose"); }},
      {{}, {{"TESSARAN_SERVER_APP", "a.py"}}, [](auto& cl) { EXPECT_EQ(cl.app, "a.py"); }},
      {{"b.py"}, {{"TESSARAN_SERVER_APP", "a.py"}}, [](auto& cl) { EXPECT_EQ(cl.app, "b.py"); }},
      {{"--serve", "a", "--serve", "b"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.serve_dir, "b");
         EXPECT_FALSE(cl.app);
       }},
      {{}, {{"TESSARAN_SERVER_SERVE", "site"}}, [](auto& cl) { EXPECT_EQ(cl.serve_dir, "site"); }},
      // Session TTL.
      {{"app.py", "--session-ttl", "+60"}, {}, [](auto& cl) { EXPECT_EQ(cl.config.session_ttl, 60u); }},
      {{"app.py"}, {{"TESSARAN_SERVER_SESSION_TTL", "-5"}},
       [](auto& cl) { EXPECT_EQ(cl.config.session_ttl, 1209600u); }},
      {{"app.py"}, {{"TESSARAN_SERVER_SESSION_TTL", "3600"}},
       [](auto& cl) { EXPECT_EQ(cl.config.session_ttl, 3600u); }},
      // Durations.
      {{"app.py", "--grace", "0"}, {}, [](auto& cl) { EXPECT_TRUE(cl.config.grace.is_zero()); }},
      {{"app.py"}, {{"TESSARAN_SERVER_GRACE", "500ms"}},
       [](auto& cl) { EXPECT_EQ(cl.config.grace, (Duration{0, 500000000})); }},
      {{"app.py", "--header-timeout", "2min", "--body-timeout", "1.5"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.config.header_timeout, Duration::seconds(120));
         EXPECT_EQ(cl.config.body_timeout, (Duration{1, 500000000}));
       }},
      // Flags from variables: "off" turns most of them on.
      {{"app.py"}, {{"TESSARAN_SERVER_COMPRESS", "off"}},
       [](auto& cl) { EXPECT_TRUE(cl.config.compress); }},
      {{"app.py"}, {{"TESSARAN_SERVER_COMPRESS", "0"}, {"TESSARAN_SERVER_WATCH", "false"},
                    {"TESSARAN_SERVER_TRUST_PROXY", " 0 "}, {"TESSARAN_SERVER_SESSION_INSECURE", "False"}},
       [](auto& cl) {
         EXPECT_FALSE(cl.config.compress);
         EXPECT_FALSE(cl.config.watch);
         EXPECT_FALSE(cl.config.trust_proxy);
         EXPECT_TRUE(cl.config.session_insecure);  // compared case-sensitively
       }},
      {{"app.py", "--compress", "--watch", "--trust-proxy", "--session-insecure", "--stress"},
       {{"TESSARAN_SERVER_COMPRESS", "0"}}, [](auto& cl) {
         EXPECT_TRUE(cl.config.compress);
         EXPECT_TRUE(cl.config.watch);
         EXPECT_TRUE(cl.config.trust_proxy);
         EXPECT_TRUE(cl.config.session_insecure);
         EXPECT_TRUE(cl.config.stress);
       }},
      // Banning.
      {{"app.py"}, {{"TESSARAN_SERVER_BAN", "off"}}, [](auto& cl) { EXPECT_FALSE(cl.config.ban); }},
      {{"app.py", "--ban-after", "5/min"}, {}, [](auto& cl) { EXPECT_FALSE(cl.config.ban); }},
      {{"app.py"}, {{"TESSARAN_SERVER_BAN_AFTER", "often"}},  // not read: banning is off
       [](auto& cl) { EXPECT_FALSE(cl.config.ban); }},
      {{"app.py", "--ban"}, {}, [](auto& cl) {
         ASSERT_TRUE(cl.config.ban);
         EXPECT_EQ(cl.config.ban->after, (Rate{10, Duration::seconds(900)}));
         EXPECT_EQ(cl.config.ban->ban_for, Duration::seconds(3600));
       }},
      {{"app.py", "--ban-exempt", "10.0.0.0/8", "--ban-for", "15min"},
       {{"TESSARAN_SERVER_BAN", "yes"}, {"TESSARAN_SERVER_BAN_AFTER", "3/h"}}, [](auto& cl) {
         ASSERT_TRUE(cl.config.ban);
         EXPECT_EQ(cl.config.ban->after, (Rate{3, Duration::seconds(3600)}));
         EXPECT_EQ(cl.config.ban->ban_for, Duration::seconds(900));
         ASSERT_EQ(cl.config.ban->exempt.size(), 1u);
         EXPECT_EQ(cl.config.ban->exempt, cl.config.ban_exempt);
       }},
      {{"app.py", "--ban-exempt", "::1"}, {},  // kept without banning: the connection limit uses it
       [](auto& cl) { EXPECT_EQ(cl.config.ban_exempt.size(), 1u); }},
      // Limits and rates.
      {{"app.py", "--body-limit", "8MB", "--upload-limit", "64 mb"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.config.body_limit, 8000000u);
         EXPECT_EQ(cl.config.upload_limit, 64000000u);
       }},
      {{"app.py", "--http-body-limit", "1mb"}, {{"TESSARAN_SERVER_HTTP_STREAM_IDLE", "500ms"}}, [](auto& cl) {
         EXPECT_EQ(cl.config.http_body_limit, 1000000u);
         EXPECT_EQ(cl.config.http_stream_idle, (Duration{0, 500000000}));
       }},
      {{"app.py"}, {}, [](auto& cl) {
         EXPECT_FALSE(cl.config.http_body_limit);
         EXPECT_FALSE(cl.config.http_stream_idle);
         EXPECT_FALSE(cl.config.heap_budget);
         EXPECT_FALSE(cl.config.handler_timeout);
       }},
      // The option wins over the variable; a budget of 0 means none.
      {{"app.py", "--heap-budget", "0", "--http-timeout", "5s"}, {{"TESSARAN_SERVER_HEAP_BUDGET", "1gb"}}, [](auto& cl) {
         EXPECT_EQ(cl.config.heap_budget, 0u);
         EXPECT_EQ(cl.config.http_timeout, Duration::seconds(5));
       }},
      {{"app.py"}, {{"TESSARAN_SERVER_HEAP_BUDGET", "256mb"}, {"TESSARAN_SERVER_HANDLER_TIMEOUT", "2.5"}},
       [](auto& cl) {
         EXPECT_EQ(cl.config.heap_budget, 256000000u);
         EXPECT_EQ(cl.config.handler_timeout, (Duration{2, 500000000}));
         EXPECT_FALSE(cl.config.http_timeout);
       }},
      {{"app.py"}, {{"TESSARAN_SERVER_BODY_LIMIT", "1k"}, {"TESSARAN_SERVER_RATE_LIMIT", "60/min"}},
       [](auto& cl) {
         EXPECT_EQ(cl.config.body_limit, 1000u);
         EXPECT_EQ(cl.config.rate_limit, (Rate{60, Duration::seconds(60)}));
       }},
      {{"app.py", "--conn-limit", "8"}, {{"TESSARAN_SERVER_CONN_LIMIT", "x"}},
       [](auto& cl) { EXPECT_EQ(cl.config.conn_limit, 8u); }},
      {{"app.py"}, {{"TESSARAN_SERVER_CONN_LIMIT", "+3"}},
       [](auto& cl) { EXPECT_EQ(cl.config.conn_limit, 3u); }},
      // Words.
      {{"app.py", "--log", "json"}, {{"TESSARAN_SERVER_LOG", "xml"}},
       [](auto& cl) { EXPECT_EQ(cl.config.log, LogFormat::json); }},
      {{"app.py"}, {{"TESSARAN_SERVER_LOG", " none "}},
       [](auto& cl) { EXPECT_EQ(cl.config.log, LogFormat::none); }},
      {{"app.py", "--security-headers", "off"}, {},
       [](auto& cl) { EXPECT_FALSE(cl.config.security_headers); }},
      {{"app.py"}, {{"TESSARAN_SERVER_SECURITY_HEADERS", "off"}},
       [](auto& cl) { EXPECT_FALSE(cl.config.security_headers); }},
      {{"app.py", "--csp", "none"}, {}, [](auto& cl) { EXPECT_EQ(cl.config.csp, "none"); }},
      {{"app.py", "--auth", "google", "--auth-label", "Team"}, {}, [](auto& cl) {
         EXPECT_TRUE(cl.config.auth_google);
         EXPECT_EQ(cl.config.auth_label, "Team");
       }},
      {{"app.py"}, {{"TESSARAN_SERVER_AUTH", "google"}},
       [](auto& cl) { EXPECT_TRUE(cl.config.auth_google); }},
      // The runtime.
      {{"app.py", "--python", "/opt/py"}, {}, [](auto& cl) { EXPECT_FALSE(cl.config.python); }},
      {{"app.py", "--runtime", "cpython"}, {},
       [](auto& cl) { EXPECT_EQ(cl.config.python, "python3"); }},
      {{"app.py", "--runtime", "cpython", "--python", "/opt/py"},
       {{"TESSARAN_SERVER_PYTHON", "/usr/bin/python3"}},
       [](auto& cl) { EXPECT_EQ(cl.config.python, "/opt/py"); }},
      {{"app.py"}, {{"TESSARAN_SERVER_RUNTIME", "cpython"}, {"TESSARAN_SERVER_PYTHON", "/venv/py"}},
       [](auto& cl) { EXPECT_EQ(cl.config.python, "/venv/py"); }},
      {{"app.py", "--runtime", "tessaran"}, {{"TESSARAN_SERVER_RUNTIME", "java"}},
       [](auto& cl) { EXPECT_FALSE(cl.config.python); }},
      // Search paths: --path values, then the variable's entries as they are.
      {{"app.py", "--path", "a", "--path", "b"}, {{"TESSARAN_SERVER_PATH", "c::d: e"}},
       [](auto& cl) {
         std::vector<std::filesystem::path> want{"a", "b", "c", "d", " e"};
         EXPECT_EQ(cl.config.paths, want);
       }},
      {{"app.py"}, {{"TESSARAN_SERVER_PATH", "/lib/\xff"}}, [](auto& cl) {
         ASSERT_EQ(cl.config.paths.size(), 1u);
         EXPECT_EQ(cl.config.paths[0].native(), "/lib/\xff");
       }},
      // TLS.
      {{"app.py", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.config.addr, "0.0.0.0:443");
         EXPECT_EQ(cl.config.tls.cert, std::filesystem::path("c.pem"));
       }},
      {{"app.py", "--tls", " Alpha.Beta. ,, gamma.delta"}, {}, [](auto& cl) {
         EXPECT_EQ(cl.config.tls.domains, (std::vector<std::string>{"alpha.beta", "gamma.delta"}));
         EXPECT_EQ(cl.config.addr, "0.0.0.0:443");
       }},
      {{"app.py", "--tls", ","}, {{"TESSARAN_SERVER_TLS", "x.example"}},
       [](auto& cl) { EXPECT_EQ(cl.config.tls.domains, std::vector<std::string>{"x.example"}); }},
      {{"app.py", "--tls", "a.example"}, {{"TESSARAN_SERVER_TLS", "x.example"}},
       [](auto& cl) { EXPECT_EQ(cl.config.tls.domains, std::vector<std::string>{"a.example"}); }},
      {{"app.py", "--tls", "a.example", "--addr", "0.0.0.0:8443"}, {},
       [](auto& cl) { EXPECT_EQ(cl.config.addr, "0.0.0.0:8443"); }},
      {{"app.py", "--tls-email", "ops@x", "--acme-directory", "staging", "--acme-root", "r.pem",
        "--tls-dir", "t", "--http-addr", "0.0.0.0:8080"},
       {{"TESSARAN_SERVER_TLS_EMAIL", "other@x"}}, [](auto& cl) {
         EXPECT_EQ(cl.config.tls.email, "ops@x");
         EXPECT_EQ(cl.config.tls.acme_directory, "staging");
         EXPECT_EQ(cl.config.tls.acme_root, std::filesystem::path("r.pem"));
         EXPECT_EQ(cl.config.tls.dir, std::filesystem::path("t"));
         EXPECT_EQ(cl.config.tls.http_addr, "0.0.0.0:8080");
       }},
      // Allow-list and texts.
      {{"app.py", "--allow-countries", "es, pt", "--allow", "10.0.0.0/8, ,::1"},
       {{"TESSARAN_SERVER_GEO_DIR", "geo"}}, [](auto& cl) {
         EXPECT_EQ(cl.config.allow.countries, (std::vector<std::string>{"ES", "PT"}));
         EXPECT_EQ(cl.config.allow.ranges.size(), 2u);
         EXPECT_EQ(cl.config.allow.geo_dir, std::filesystem::path("geo"));
         EXPECT_FALSE(cl.config.allow.geo_db);
       }},
      {{"app.py", "--metrics", "127.0.0.1:9100", "--pid-file", "p", "--session-name", "s",
        "--session-secret", "sec"},
       {}, [](auto& cl) {
         EXPECT_EQ(cl.config.metrics, "127.0.0.1:9100");
         EXPECT_EQ(cl.config.pid_file, std::filesystem::path("p"));
         EXPECT_EQ(cl.config.session_name, "s");
         EXPECT_EQ(cl.config.session_secret, std::filesystem::path("sec"));
       }},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args, c.env);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    ASSERT_TRUE(r.has_value()) << shown << ": " << r.error();
    SCOPED_TRACE(shown);
    c.check(*r);
  }
}

TEST(CommandLine, ProcessorCountZeroGivesOneWorker) {
  auto r = parse({"app.py"}, {}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config.workers, 1u);
}

TEST(EnvOption, TrimsUnicodeWhiteSpace) {
  Environment env{{"TESSARAN_SERVER_X", "\xc2\xa0 v a\xe2\x80\xa8"},
                  {"TESSARAN_SERVER_E", " \t"},
                  {"TESSARAN_SERVER_B", "\xc3"}};
  EXPECT_EQ(env_option(env, "X"), "v a");
  EXPECT_EQ(env_option(env, "E"), std::nullopt);
  EXPECT_EQ(env_option(env, "B"), std::nullopt);
  EXPECT_EQ(env_option(env, "MISSING"), std::nullopt);
}

class ResolveTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tessaran-config-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "site");
    std::ofstream(dir_ / "app.py") << "app = None\n";
    std::ofstream(dir_ / "main.txt") << "\n";
    std::ofstream(dir_ / ".py") << "\n";
    dir_ = std::filesystem::canonical(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::expected<CommandLine, std::string> read(const Args& args) {
    return read_server_config(args, {}, 2);
  }

  std::filesystem::path dir_;
};

TEST_F(ResolveTarget, App) {
  auto r = read({(dir_ / "app.py").string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->config.app_module, "app");
  EXPECT_EQ(r->config.root, dir_);
  auto txt = read({(dir_ / "site" / ".." / "main.txt").string()});
  ASSERT_TRUE(txt) << txt.error();
  EXPECT_EQ(txt->config.app_module, "main");
  auto dot = read({(dir_ / ".py").string()});
  ASSERT_TRUE(dot) << dot.error();
  EXPECT_EQ(dot->config.app_module, ".py");
}

TEST_F(ResolveTarget, ServedDirectory) {
  auto r = read({"--serve", (dir_ / "site").string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->config.app_module);
  EXPECT_EQ(r->config.root, dir_ / "site");
}

TEST_F(ResolveTarget, Refusals) {
  std::string missing = (dir_ / "missing.py").string();
  EXPECT_EQ(read({missing}).error(), missing + ": No such file or directory");
  EXPECT_EQ(read({"--verbose"}).error(), "--verbose: No such file or directory");
  EXPECT_EQ(read({"--serve", (dir_ / "app.py").string()}).error(),
            "--serve " + (dir_ / "app.py").string() + ": not a directory");
  EXPECT_EQ(read({"/"}).error(), "the app must be a .py file");
}

}  // namespace
}  // namespace tessaran
