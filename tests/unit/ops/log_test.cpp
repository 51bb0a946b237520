// Log records and access-log records in both forms, with hostile inputs:
// JSON records must parse as JSON whatever the values hold, and line records
// must stay one line (only a message's own line feeds continue it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ops/access_log.h"
#include "ops/log.h"
#include "ops/metrics.h"
#include "vm/text.h"

#include <thread>

namespace tessaran {
namespace {

// Inputs a client can choose: quotes, backslashes, controls, line breaks,
// Unicode separators, and bytes that are not UTF-8.
const std::string kHostile[] = {
    "plain",
    "quote\" and \\ back",
    "line\nbreak\r\nand\rreturn",
    std::string("nul\0byte", 8),
    "esc\x1b[31mred\x7f",
    "tab\tform\ffeed\v",
    "sep\xe2\x80\xa8par\xe2\x80\xa9nel\xc2\x85",
    "bad\xff\xfe utf8 \xc3",
    "overlong\xc0\xaf surrogate\xed\xa0\x80",
    "\xf4\x90\x80\x80 above U+10FFFF",
    "{\"injected\":1}",
};

bool has_raw_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return s.find("\xe2\x80\xa8") != std::string_view::npos ||
         s.find("\xe2\x80\xa9") != std::string_view::npos;
}

TEST(LogRecord, LevelNames) {
  EXPECT_EQ(level_name(10), "DEBUG");
  EXPECT_EQ(level_name(20), "INFO");
  EXPECT_EQ(level_name(30), "WARNING");
  EXPECT_EQ(level_name(40), "ERROR");
  EXPECT_EQ(level_name(50), "CRITICAL");
  EXPECT_EQ(level_name(25), "Level 25");
  EXPECT_EQ(level_name(0), "Level 0");
  EXPECT_EQ(level_name(-3), "Level -3");
}

TEST(LogRecord, TraceIdOfTraceparent) {
  EXPECT_EQ(trace_id_of_traceparent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"),
            "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(trace_id_of_traceparent("nodash"), "");
  EXPECT_EQ(trace_id_of_traceparent("a-b"), "b");
  EXPECT_EQ(trace_id_of_traceparent("a--c"), "");
}

TEST(LogRecord, JsonStrings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"\x1b\x01\x1f", "\"\\u001b\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x7f caf\xc3\xa9 \xe2\x80\xa8", "\"\x7f caf\xc3\xa9 \xe2\x80\xa8\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"a\xc3", "\"a\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json_str(c.in), c.out);
}

TEST(LogRecord, LineForm) {
  LogContext ctx{"req-1", "00-abc-def-01", 7};
  struct Case {
    std::int64_t level;
    std::string logger, message;
    std::optional<LogContext> context;
    std::string want;
  };
  const Case cases[] = {
      {25, "x", "m", std::nullopt, "Level 25 x: m"},
      {20, "app", "one\ntwo\r\nthree", std::nullopt, "INFO app: one\n  two\n  three"},
      {30, "a\"b", "hi", ctx, "WARNING a\"b: hi id=req-1 trace=abc"},
      {40, "", "", LogContext{std::nullopt, "nodash", 0}, "ERROR :  trace="},
      {10, "l", "m", LogContext{"id", std::nullopt, 0}, "DEBUG l: m id=id"},
      // Not from the message's own lines: escaped, never raw.
      {20, "lo\ngger", "esc\x1b[0m\x7f", LogContext{"i\nd\\", "0-t\r\n-1", 0},
       "INFO lo\\u000agger: esc\\u001b[0m\\u007f id=i\\u000ad\\ trace=t\\u000d\\u000a"},
      {20, "l", "bad\xff end\xe2\x80\xa8", std::nullopt, "INFO l: bad\\xff end\\u2028"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_log_record_at(LogFormat::line, c.level, c.logger, c.message, c.context, 5),
              c.want);
    // The none form and the line form are the same record.
    EXPECT_EQ(write_log_record_at(LogFormat::none, c.level, c.logger, c.message, c.context, 5),
              c.want);
  }
}

TEST(LogRecord, JsonForm) {
  EXPECT_EQ(write_log_record_at(LogFormat::json, 25, "x", "m", std::nullopt, 1700000000123),
            "{\"at\":1700000000123,\"level\":\"Level 25\",\"logger\":\"x\",\"message\":\"m\"}");
  LogContext ctx{"r\"1", "00-abc-def-01", 1};
  EXPECT_EQ(write_log_record_at(LogFormat::json, 20, "a\"b", "l1\nl2\r\nl3", ctx, 9),
            "{\"at\":9,\"level\":\"INFO\",\"logger\":\"a\\\"b\",\"message\":\"l1\\nl2\\r\\nl3\","
            "\"id\":\"r\\\"1\",\"trace\":\"abc\"}");
  EXPECT_EQ(write_log_record_at(LogFormat::json, 40, "l", "m", LogContext{std::nullopt, "x", 0}, 0),
            "{\"at\":0,\"level\":\"ERROR\",\"logger\":\"l\",\"message\":\"m\",\"trace\":\"\"}");
}

TEST(LogRecord, HostileValuesNeverBreakARecord) {
  for (const auto& bad : kHostile) {
    LogContext ctx{bad, "00-" + bad + "-x", 0};
    std::string line = write_log_record_at(LogFormat::line, 20, bad, "msg", ctx, 0);
    EXPECT_FALSE(has_raw_control(line)) << line;
    std::string json = write_log_record_at(LogFormat::json, 20, bad, bad, ctx, 0);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(json)) << json;
    EXPECT_EQ(j.size(), 6u);
    if (is_valid_utf8(bad)) {
      EXPECT_EQ(j["logger"].get<std::string>(), bad);
      EXPECT_EQ(j["message"].get<std::string>(), bad);
      EXPECT_EQ(j["id"].get<std::string>(), bad);
    }
  }
}

TEST(LogRecord, FailureRecord) {
  EXPECT_EQ(failure_record(LogFormat::json, "f-1", "boom \"x\"", 3),
            "{\"at\":3,\"level\":\"ERROR\",\"logger\":\"tessaran-server\","
            "\"message\":\"500: boom \\\"x\\\"\",\"id\":\"f-1\"}");
  EXPECT_EQ(failure_record(LogFormat::line, "f-1", "boom", 3), "tessaran-server: 500 f-1: boom");
  EXPECT_EQ(failure_record(LogFormat::none, "f-2", "a\nb", 3), "tessaran-server: 500 f-2: a\nb");
}

TEST(LogContextCell, NestsAndRestores) {
  EXPECT_FALSE(current_log_context());
  auto outer = enter_log_context(LogContext{"a", std::nullopt, 1});
  {
    auto inner = enter_log_context(LogContext{"b", "t", 2});
    EXPECT_EQ(current_log_context()->request_id, "b");
    restore_log_context(std::move(inner));
  }
  EXPECT_EQ(current_log_context()->request_id, "a");
  EXPECT_EQ(current_log_context()->request_key, 1);
  auto none = enter_log_context(std::nullopt);
  EXPECT_FALSE(current_log_context());
  restore_log_context(std::move(none));
  restore_log_context(std::move(outer));
  EXPECT_FALSE(current_log_context());
  // The cell is per thread.
  auto here = enter_log_context(LogContext{"main", std::nullopt, 0});
  std::thread([] { EXPECT_FALSE(current_log_context()); }).join();
  restore_log_context(std::move(here));
}

TEST(AccessLog, LineForm) {
  AccessEntry e;
  e.status = 200;
  e.method = "GET";
  e.path = "/items/1";
  e.request_id = "abc";
  e.duration_us = 1234;
  e.bytes = 512;
  e.client = "203.0.113.7";
  e.trace_id = "4bf9";
  EXPECT_EQ(format_access_record(LogFormat::line, e, 0),
            "200 GET /items/1 1.23ms 512b id=abc from=203.0.113.7 trace=4bf9");
  e.duration_us = 5;
  e.bytes.reset();
  e.client = "";
  e.trace_id.reset();
  e.request_id = "q\"\\";
  EXPECT_EQ(format_access_record(LogFormat::line, e, 0), "200 GET /items/1 0.01ms -b id=q\"\\");
  e.duration_us = 0;
  e.bytes = 0;
  e.request_id.reset();
  e.status = 404;
  EXPECT_EQ(format_access_record(LogFormat::line, e, 0), "404 GET /items/1 0.00ms 0b id=");
  EXPECT_EQ(format_access_record(LogFormat::none, e, 0), "");
}

TEST(AccessLog, JsonForm) {
  AccessEntry e;
  e.status = 201;
  e.method = "POST";
  e.path = "/a\"b";
  e.request_id = "r\\1";
  e.duration_us = 1234;
  e.bytes = 7;
  e.client = "::1";
  e.trace_id = "4bf9";
  EXPECT_EQ(format_access_record(LogFormat::json, e, 42),
            "{\"at\":42,\"status\":201,\"method\":\"POST\",\"path\":\"/a\\\"b\",\"us\":1234,"
            "\"bytes\":7,\"id\":\"r\\\\1\",\"from\":\"::1\",\"trace\":\"4bf9\"}");
  e.bytes.reset();
  e.request_id.reset();
  e.client = "";
  e.trace_id.reset();
  EXPECT_EQ(format_access_record(LogFormat::json, e, 42),
            "{\"at\":42,\"status\":201,\"method\":\"POST\",\"path\":\"/a\\\"b\",\"us\":1234,"
            "\"bytes\":null,\"id\":\"\"}");
}

TEST(AccessLog, HostileValuesNeverBreakARecord) {
  for (const auto& bad : kHostile) {
    AccessEntry e;
    e.status = 400;
    e.method = bad;
    e.path = bad;
    e.request_id = bad;
    e.client = bad;
    e.trace_id = bad;
    std::string line = format_access_record(LogFormat::line, e, 0);
    EXPECT_FALSE(has_raw_control(line)) << line;
    std::string json = format_access_record(LogFormat::json, e, 0);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(json)) << json;
    EXPECT_EQ(j.size(), 9u);
    if (is_valid_utf8(bad)) {
      for (const char* key : {"method", "path", "id", "from", "trace"})
        EXPECT_EQ(j[key].get<std::string>(), bad) << key;
    }
  }
}

TEST(AccessLog, ContentLengthAndHeaderValues) {
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("+12"), 12u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", " 12", "12 ", "1e3", "18446744073709551616", "0x10"})
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  EXPECT_TRUE(is_valid_header_value("abc\tdef ghi"));
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0", 2)));
}

TEST(AccessLog, ElapsedMicroseconds) {
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_us(t, t), 0u);
  EXPECT_EQ(elapsed_us(t, t - std::chrono::seconds(1)), 0u);
  EXPECT_EQ(elapsed_us(t, t + std::chrono::nanoseconds(1999)), 1u);
  EXPECT_EQ(elapsed_us(t, t + std::chrono::seconds(2)), 2000000u);
}

TEST(AccessLog, CountsAndGivesTheRequestIdHeader) {
  Metrics m;
  m.publish_routes({"GET /"});
  auto start = std::chrono::steady_clock::now();
  // The log format cell is unset here (none): nothing is written, but the
  // request is counted and the id still goes on the answer.
  auto id = write_access_log(m, AnswerFacts{200, "5", std::nullopt}, "GET", "/", "abc", start,
                             "", 0);
  EXPECT_EQ(id, "abc");
  EXPECT_EQ(write_access_log(m, AnswerFacts{429, std::nullopt, std::nullopt}, "GET", "/", "a\nb",
                             start, "1.2.3.4", std::nullopt),
            std::nullopt);
  EXPECT_EQ(write_access_log(m, AnswerFacts{500, std::nullopt, std::nullopt}, "GET", "/",
                             std::nullopt, start, "", 0),
            std::nullopt);
  std::string text = m.render();
  EXPECT_NE(text.find("tessaran_requests_total{class=\"2xx\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("tessaran_requests_total{class=\"4xx\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("tessaran_route_requests_total{route=\"GET /\",class=\"5xx\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("tessaran_request_duration_seconds_count 3\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaran
