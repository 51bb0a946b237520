// The answer checks, request ids, and the text helpers of the request.
#include <gtest/gtest.h>

#include <fstream>

#include "app/request.h"
#include "app/worker_app.h"
#include "vm/engine.h"

namespace tessaran {
namespace {

// An app module whose `cases` list holds the values to check.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tessaran-app-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "fixture_app.py") << R"(
class C:
    pass

class App:
    def handle(self, request):
        return (200, [], "ok")

app = App()

cases = [
    [200, [], "ok"],
    (200, (), b""),
    (True, [], ""),
    (200.0, [], ""),
    (100, [], ""),
    (599, [], ""),
    (99, [], ""),
    (600, [], ""),
    (200, [("a", "b", "c")], ""),
    (200, [("a", 1)], ""),
    None,
    {},
    C(),
    (200, []),
    (200, "x", ""),
]
)";
    auto wa = load_app(dir_, "fixture_app", {}, false);
    ASSERT_TRUE(wa) << wa.error();
    wa_ = std::move(*wa);
  }
  void TearDown() override {
    wa_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::vector<Value> cases() {
    Vm& vm = *wa_->vm;
    VmResult m = vm.import_module("fixture_app");
    EXPECT_FALSE(m.error);
    VmResult c = vm.getattr(m.value, vm.intern("cases"));
    EXPECT_FALSE(c.error);
    return vm.heap.get(c.value).items();
  }
  std::filesystem::path dir_;
  std::unique_ptr<WorkerApp> wa_;
};

TEST_F(AppFixture, CheckAnswerMessages) {
  const char* expected[] = {
      "",
      "",
      "App.handle: the status is not an HTTP status",
      "App.handle: the status is not an HTTP status",
      "",
      "",
      "App.handle: the status is not an HTTP status",
      "App.handle: the status is not an HTTP status",
      "App.handle: a header is not a (name, value) pair",
      "App.handle: a header name or value is not a string",
      "App.handle must answer a 3-tuple, got NoneType",
      "App.handle must answer a 3-tuple, got dict",
      "App.handle must answer a 3-tuple, got object",
      "App.handle must answer (status, headers, body), got 2 items",
      "App.handle: the headers are not a list",
  };
  std::vector<Value> values = cases();
  ASSERT_EQ(values.size(), std::size(expected));
  for (std::size_t i = 0; i < values.size(); ++i) {
    AppAnswer a;
    std::string error;
    bool ok = check_answer(*wa_, values[i], a, error);
    EXPECT_EQ(ok, std::string(expected[i]).empty()) << i;
    EXPECT_EQ(error, expected[i]) << i;
  }
}

TEST_F(AppFixture, RequestIdsWrapAndSkipThoseInFlight) {
  wa_->next_id = 0xFFFFFFFFu;
  EXPECT_EQ(take_request_id(*wa_), 0xFFFFFFFFu);
  EXPECT_EQ(take_request_id(*wa_), 1u);
  wa_->next_id = 0xFFFFFFFFu;
  // 0xFFFFFFFF and 1 are still in flight: the next free id is 2.
  EXPECT_EQ(take_request_id(*wa_), 2u);
  forget_request(*wa_, 1);
  wa_->next_id = 1;
  EXPECT_EQ(take_request_id(*wa_), 1u);
}

TEST_F(AppFixture, StreamChunks) {
  Vm& vm = *wa_->vm;
  std::string chunk, error;
  bool end = false;
  EXPECT_TRUE(stream_chunk_bytes(vm, Value::none(), chunk, end, error));
  EXPECT_TRUE(end);
  EXPECT_TRUE(stream_chunk_bytes(vm, vm.new_str(""), chunk, end, error));
  EXPECT_FALSE(end);
  EXPECT_EQ(chunk, "");
  EXPECT_FALSE(stream_chunk_bytes(vm, Value::small_int(5), chunk, end, error));
  EXPECT_EQ(error, "a stream chunk must be bytes or str");
}

TEST(FormDecode, Cases) {
  EXPECT_EQ(form_decode("%41%zz+c"), "A%zz c");
  EXPECT_EQ(form_decode("%C3(%"), "\xEF\xBF\xBD(%");
  TextPairs form = parse_urlencoded("a=1&a=2&b=%41%zz+c&&d");
  EXPECT_EQ(form, (TextPairs{{"a", "1"}, {"a", "2"}, {"b", "A%zz c"}, {"d", ""}}));
  EXPECT_TRUE(parse_urlencoded("").empty());
}

TEST(SplitCookies, Cases) {
  EXPECT_EQ(split_cookies("a=1; b=\"x y\"; =3; c; d = 4 ; a=5"),
            (TextPairs{{"a", "1"}, {"b", "x y"}, {"d", "4"}, {"a", "5"}}));
  EXPECT_EQ(split_cookies("q=\""), (TextPairs{{"q", "\""}}));
}

TEST(SafeFileName, Cases) {
  EXPECT_EQ(safe_file_name("..\\..\\evil name.exe"), "evil_name.exe");
  EXPECT_EQ(safe_file_name("..."), "upload");
  EXPECT_EQ(safe_file_name("\xC3\xA9.txt"), "_.txt");
  EXPECT_EQ(safe_file_name("/a/b/.hidden."), "hidden");
}

TEST(SafeFileName, LongNamesAreCutTo255BytesKeepingTheExtension) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {std::string(5000, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
      {std::string(255, 'b'), std::string(255, 'b')},  // at the limit: as it is
      {std::string(300, 'c') + "." + std::string(40, 'x'), std::string(255, 'c')},  // no extension that long
      // The last extension stays; dots left at the cut go.
      {std::string(250, 'd') + "...." + "tar.gz", std::string(250, 'd') + ".gz"},
      {std::string(2000, '\xE9') + ".txt", std::string(251, '_') + ".txt"},
  };
  for (const Case& c : cases) {
    std::string got = safe_file_name(c.in);
    EXPECT_EQ(got, c.want) << c.in.size();
    EXPECT_LE(got.size(), 255u);
  }
}

}  // namespace
}  // namespace tessaran
