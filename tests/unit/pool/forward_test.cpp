// The Request object the server writes, the worker's head read back, the
// token comparison, the workers' PYTHONPATH and exit texts, and the frame
// queue's batches.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "pool/forward.h"
#include "pool/process.h"
#include "pool/queue.h"

namespace tessaran {
namespace {

WorkerReply head(std::string_view json, std::string_view rest = "") {
  return WorkerReply{static_cast<std::uint8_t>(WorkerFrameKind::ResponseHead), json_payload(json, rest)};
}

TEST(RequestJson, CompactWithKeysInByteOrder) {
  RequestContext ctx;
  ctx.method = "GET";
  ctx.path = "/a";
  ctx.query = "x=1";
  ctx.headers = {{"host", "h"}, {"accept", "*/*"}};
  EXPECT_EQ(request_json(ctx), R"({"h":[["host","h"],["accept","*/*"]],"m":"GET","p":"/a","q":"x=1"})");
  ctx.session = R"({"n":1})";
  ctx.user = R"({"kind":"apikey","name":"k"})";
  ctx.request_id = "rid";
  ctx.trace = "00-t";
  ctx.route = RouteMatchInfo{3, {{"id", "7"}}};
  ctx.form_fields = {{"a", "b"}};
  EXPECT_EQ(request_json(ctx),
            R"({"a":[["id","7"]],"f":[["a","b"]],"h":[["host","h"],["accept","*/*"]],"i":"rid","m":"GET","p":"/a",)"
            R"("q":"x=1","r":3,"s":"{\"n\":1}","t":"00-t","w":"{\"kind\":\"apikey\",\"name\":\"k\"}"})");
}

TEST(RequestJson, UploadsCarryTheirSpoolPath) {
  RequestContext ctx;
  ctx.method = "POST";
  ctx.uploads.push_back(Upload{"f", "../a b.txt", "text/plain", 3, 999999});
  std::string j = request_json(ctx);
  EXPECT_NE(j.find(R"("u":[{"content_type":"text/plain","field":"f","filename":"../a b.txt","path":"",)"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find(R"("size":3)"), std::string::npos);
}

TEST(RequestJson, EscapesAndMendsTexts) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"/a\"b\\c", R"("/a\"b\\c")"},
      {"\n\r\t\b\f\x01\x1f\x7f", R"("\n\r\t\u0008\u000c\u0001\u001f)" "\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // not UTF-8: U+FFFD
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    RequestContext ctx;
    ctx.method = "GET";
    ctx.path = c.path;
    std::string j = request_json(ctx);
    EXPECT_EQ(j, R"({"h":[],"m":"GET","p":)" + c.written + R"(,"q":""})") << c.path;
  }
}

TEST(RequestFrame, OneBufferReadBackWhole) {
  RequestContext ctx;
  ctx.method = "POST";
  ctx.path = "/up";
  ctx.headers = {{"content-type", "text/plain"}};
  ctx.route = RouteMatchInfo{1, {}};
  for (std::string body : {std::string(), std::string("hello"), std::string(70000, 'b')}) {
    ctx.body = body;
    std::string frame = request_frame(ctx, 0xfedcba98);
    FrameReader r(1 << 20);
    r.feed(frame);
    WorkerFrame f;
    ASSERT_EQ(r.next(f), FrameReader::Status::frame);
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_EQ(f.kind, static_cast<std::uint8_t>(WorkerFrameKind::Request));
    EXPECT_EQ(f.id, 0xfedcba98u);
    auto split = split_json_payload(f.payload);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->json, request_json(ctx));
    EXPECT_EQ(split->rest, body);
  }
}

// Heads in the worker's own spelling and in others: the same reading.
TEST(ResponseHead, ValuesWhateverTheSpelling) {
  struct Case {
    const char* json;
    std::uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stream;
  };
  const Case cases[] = {
      {R"({"s":200,"h":[["content-type","text/plain"],["x-a","1"]]})", 200, {{"content-type", "text/plain"}, {"x-a", "1"}}, false},
      {R"({"s":204,"h":[]})", 204, {}, false},
      {R"({"s":0,"h":[]})", 0, {}, false},
      {R"({"s":200,"h":[["a","b"]],"stream":true})", 200, {{"a", "b"}}, true},
      {R"({"s":200,"h":[],"stream":false})", 200, {}, false},
      {R"({"s":200,"h":[["a","x\"y\\z"]]})", 200, {{"a", "x\"y\\z"}}, false},
      {R"({"s":200,"h":[["a","caf\u00e9"]]})", 200, {{"a", "caf\xc3\xa9"}}, false},
      {"{\"s\":200,\"h\":[[\"a\",\"caf\xc3\xa9\"]]}", 200, {{"a", "caf\xc3\xa9"}}, false},
      {R"({ "s" : 301 , "h" : [ [ "location" , "/x" ] ] })", 301, {{"location", "/x"}}, false},
      {R"({"h":[["a","b"]],"s":200})", 200, {{"a", "b"}}, false},
      {R"({"s":1000,"h":[]})", 1000, {}, false},
  };
  for (const auto& c : cases) {
    auto h = parse_response_head(head(c.json, "rest"));
    ASSERT_TRUE(h) << c.json;
    EXPECT_EQ(h->status, c.status) << c.json;
    EXPECT_EQ(h->headers, c.headers) << c.json;
    EXPECT_EQ(h->stream, c.stream) << c.json;
    EXPECT_EQ(h->body, c.stream ? "" : "rest") << c.json;
  }
  // Not JSON, however close to the worker's spelling.
  for (const char* bad : {R"({"s":007,"h":[]})", "{\"s\":200,\"h\":[[\"a\",\"b\x01\"]]}", R"({"s":200,"h":[["a","b"]]}x)",
                          R"({"s":200,"h":[["a","b"]])"})
    EXPECT_FALSE(parse_response_head(head(bad))) << bad;
}

TEST(ResponseHead, Table) {
  struct Case {
    const char* json;
    std::string rest;
    std::uint16_t status;
    std::size_t headers;
    bool stream;
    std::string body;
  };
  const Case cases[] = {
      {R"({"s":201,"h":[["a","1"],["b","2"]]})", "body", 201, 2, false, "body"},
      {R"({"s":404.5})", "x", 500, 0, false, "x"},
      {R"({"s":-1})", "", 500, 0, false, ""},
      {R"({"s":"200"})", "", 500, 0, false, ""},
      {R"({"s":200,"stream":"yes"})", "whole", 200, 0, false, "whole"},
      {R"({"s":200,"stream":true})", "dropped", 200, 0, true, ""},
      {R"({"s":200,"h":[["a"],"b",["c",1],["d","e","f"],["g","h"]]})", "", 200, 2, false, ""},
      {R"({"s":65736})", "", 200, 0, false, ""},  // the low 16 bits
      {R"([])", "", 500, 0, false, ""},
  };
  for (const auto& c : cases) {
    auto h = parse_response_head(head(c.json, c.rest));
    ASSERT_TRUE(h) << c.json;
    EXPECT_EQ(h->status, c.status) << c.json;
    EXPECT_EQ(h->headers.size(), c.headers) << c.json;
    EXPECT_EQ(h->stream, c.stream) << c.json;
    EXPECT_EQ(h->body, c.body) << c.json;
  }
}

TEST(ResponseHead, Malformed) {
  auto wrong = parse_response_head(WorkerReply{static_cast<std::uint8_t>(WorkerFrameKind::Chunk), json_payload("{}", "")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "a CPython worker answered out of turn");
  auto shortp = parse_response_head(WorkerReply{static_cast<std::uint8_t>(WorkerFrameKind::ResponseHead), "abc"});
  ASSERT_FALSE(shortp);
  EXPECT_EQ(shortp.error(), "a CPython worker answered out of turn");
  std::string past;
  put_le32(past, 100);
  past += "{}";
  EXPECT_FALSE(parse_response_head(WorkerReply{static_cast<std::uint8_t>(WorkerFrameKind::ResponseHead), past}));
  auto bad = parse_response_head(head("{not json"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("parse error"), std::string::npos);
}

TEST(WorkerToken, SixtyFourHexDigitsComparedWhole) {
  const std::string& t = worker_token();
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(&worker_token(), &t);
  EXPECT_TRUE(token_matches(t));
  EXPECT_FALSE(token_matches(""));
  EXPECT_FALSE(token_matches(t.substr(0, 63)));
  EXPECT_FALSE(token_matches(t + "0"));
  std::string flipped = t;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(token_matches(flipped));
}

TEST(WorkerLaunch, PythonPath) {
  auto p = join_pythonpath({"a", "b"}, "/pkg", nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "a:b:/pkg");
  auto inherited = join_pythonpath({"a", "b"}, "/pkg", "c");
  ASSERT_TRUE(inherited);
  EXPECT_EQ(*inherited, "a:b:/pkg:c");
  EXPECT_EQ(*join_pythonpath({}, "/pkg", ""), "/pkg");
  auto bad = join_pythonpath({"a:b"}, "/pkg", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("path segment contains `:`"), std::string::npos);
}

TEST(WorkerLaunch, ExitTexts) {
  EXPECT_EQ(exit_status_text(1 << 8), "exit code: 1");
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(SIGKILL), "signal 9");
}

TEST(FrameQueueTest, BatchesStopPastTheLimitAndWakeOncePerTake) {
  FrameQueue q;
  int wakes = 0;
  q.set_waker([&] { ++wakes; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.push(std::string(400, 'x')));
  EXPECT_EQ(wakes, 1);
  std::string out;
  EXPECT_TRUE(q.take(out, 1000));
  EXPECT_EQ(out.size(), 1200u);  // stops once past 1000
  ASSERT_TRUE(q.push("y"));
  EXPECT_EQ(wakes, 2);
  out.clear();
  EXPECT_TRUE(q.take(out, 1000));
  EXPECT_EQ(out.size(), 801u);
  out.clear();
  EXPECT_FALSE(q.take(out, 1000));
  q.close();
  EXPECT_FALSE(q.push("z"));
  EXPECT_TRUE(q.closed());
}

TEST(Pool, NotRunning) {
  ASSERT_EQ(cpython_pool(), nullptr);
  bool called = false;
  pool_send("", 0, 1, WorkerFrameKind::Request, [&](SendResult r) {
    called = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the CPython pool is not running");
    EXPECT_TRUE(r.error().pool_not_running);
  });
  EXPECT_TRUE(called);
  ForwardAnswer got;
  auto give_up = forward_request(RequestContext{}, [&](ForwardAnswer a) { got = std::move(a); });
  ASSERT_TRUE(got.ready);
  EXPECT_EQ(got.ready->status, 500);
}

}  // namespace
}  // namespace tessaran
