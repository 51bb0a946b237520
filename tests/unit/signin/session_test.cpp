// Sessions without a server: secret files, settings, the sealed cookie, the
// revocation file and the app's session headers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "edge/jws.h"
#include "signin/revocations.h"
#include "signin/session_cookie.h"
#include "signin/session_headers.h"
#include "signin/session_settings.h"
#include "signin/signing_secret.h"

using namespace tessaran;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tessaran-session-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

SessionSettings settings_for(std::string_view secret, std::int64_t ttl = 3600) {
  SessionSettings s;
  s.cipher = session_key(secret);
  s.ttl = ttl;
  s.cookie_name = "shop_session";
  s.revocations = std::make_shared<RevocationTable>();
  return s;
}

std::string cookie_of(const SessionSettings& s, std::string_view value) { return s.cookie_name + "=" + std::string(value); }

bool lexical_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.lexically_normal().string(), o = outer.lexically_normal().string();
  return i == o || i.starts_with(o + "/");
}

constexpr std::int64_t kNowMs = 1'800'000'000'123;
constexpr std::int64_t kNowS = kNowMs / 1000;

}  // namespace

// --- secret files ---

TEST(SigningSecret, TrimmedTextAndBlankFiles) {
  struct Case {
    const char* content;
    bool replaced;
  } cases[] = {{"  abc \n", false}, {"abc", false}, {"\xe2\x80\x83" "abc\xc2\xa0\r\n", false}, {"", true}, {" \n\t ", true}};
  for (const auto& c : cases) {
    TempDir d;
    fs::path f = d.path / "secret";
    put(f, c.content);
    auto got = load_signing_secret(f);
    ASSERT_TRUE(got) << c.content;
    if (c.replaced) {
      EXPECT_EQ(got->size(), 64u);
      EXPECT_EQ(got->find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(slurp(f), *got) << "written with no line end";
      EXPECT_EQ(mode_of(f), 0600u);
      EXPECT_EQ(*load_signing_secret(f), *got) << "a second start reads it back";
    } else {
      EXPECT_EQ(*got, "abc");
      EXPECT_EQ(slurp(f), c.content) << "left unchanged";
      EXPECT_EQ(session_key(*got), session_key("abc"));
    }
  }
}

TEST(SigningSecret, MissingDirectoriesAreMadePrivate) {
  TempDir d;
  fs::path f = d.path / "a" / "b" / "secret";
  auto got = load_signing_secret(f);
  ASSERT_TRUE(got);
  EXPECT_EQ(slurp(f), *got);
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(mode_of(d.path / "a"), 0700u);
  EXPECT_EQ(mode_of(d.path / "a" / "b"), 0700u);
  // Nothing but the secret is left behind in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path / "a" / "b"), fs::directory_iterator()), 1);
}

TEST(SigningSecret, UnreadableFilesAreRefusedAndKept) {
  TempDir d;
  fs::path bad = d.path / "bad";
  put(bad, "caf\xe9 secret");
  auto got = load_signing_secret(bad);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find(bad.string()), std::string::npos);
  EXPECT_NE(got.error().find("not UTF-8"), std::string::npos);
  EXPECT_EQ(slurp(bad), "caf\xe9 secret");

  fs::path dir = d.path / "dir";
  fs::create_directory(dir);
  auto got_dir = load_signing_secret(dir);
  ASSERT_FALSE(got_dir);
  EXPECT_NE(got_dir.error().find("cannot be read"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(SigningSecret, NeverWritesThroughALink) {
  TempDir d;
  fs::path target = d.path / "elsewhere";
  fs::path link = d.path / "secret";
  fs::create_symlink(target, link);  // dangling: counts as missing
  auto got = load_signing_secret(link);
  ASSERT_TRUE(got);
  EXPECT_FALSE(fs::exists(target)) << "the link's target must not be created";
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), *got);
}

TEST(SigningSecret, WarnsOnceForAFileOthersCanRead) {
  TempDir d;
  fs::path f = d.path / "secret";
  put(f, "abc");
  ::chmod(f.c_str(), 0644);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_signing_secret(f));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("readable by other users"), std::string::npos) << err;
  ::chmod(f.c_str(), 0600);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_signing_secret(f));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SigningSecret, AFailedWriteKeepsTheSecretInMemory) {
  TempDir d;
  put(d.path / "file", "x");
  fs::path f = d.path / "file" / "secret";  // its parent is a file: no write can work
  testing::internal::CaptureStderr();
  auto got = load_signing_secret(f);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 64u);
  EXPECT_NE(err.find("could not persist a signing secret at " + f.string()), std::string::npos) << err;
}

// --- settings ---

TEST(SessionSettingsTest, OffUnlessWantedAndNoFileTouched) {
  TempDir d;
  SessionInputs in;
  in.app_dir = d.path;
  in.app_module = "shop";
  auto got = make_session_settings(in);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_FALSE(fs::exists(d.path / ".tessaran_session_secret"));
}

TEST(SessionSettingsTest, NamesPathsAndKey) {
  struct Case {
    std::optional<std::string> name, module, subject;
    bool provider;
    std::string cookie, key;
  } cases[] = {
      {std::nullopt, "shop", std::nullopt, false, "shop_session", "user"},
      {"sid", "shop", "uid", false, "sid", "uid"},
      {std::nullopt, std::nullopt, std::nullopt, true, "tessaran_session", "user"},
  };
  for (const auto& c : cases) {
    TempDir d;
    put(d.path / ".tessaran_session_secret", "  s3cret\n");
    put(d.path / ".tessaran_session_revoked", "\"ann\"\t10\n\"ann\"\t5\n");
    SessionInputs in;
    in.wants_session = !c.provider;
    in.has_session_provider = c.provider;
    in.name = c.name;
    in.app_module = c.module;
    in.session_subject = c.subject;
    in.app_dir = d.path;
    in.insecure = c.provider;
    auto got = make_session_settings(in);
    ASSERT_TRUE(got && got->has_value());
    const SessionSettings& s = **got;
    EXPECT_EQ(s.cookie_name, c.cookie);
    EXPECT_EQ(s.subject_key, c.key);
    EXPECT_EQ(s.revocation_file, d.path / ".tessaran_session_revoked");
    EXPECT_EQ(s.cipher, session_key("s3cret"));
    EXPECT_EQ(s.secure, !c.provider);
    EXPECT_EQ(s.revocations->latest("ann"), 10);
  }
}

TEST(SessionSettingsTest, RefusalsComeBeforeTheSecretIsRead) {
  TempDir d;
  SessionInputs in;
  in.wants_session = true;
  in.app_dir = d.path;
  in.served_dir = d.path / "static";
  in.path_within = &lexical_within;
  in.secret = d.path / "static" / "key";
  in.ttl = 0;
  auto inside = make_session_settings(in);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "the session secret " + in.secret->string() + " is inside the served directory " +
                                in.served_dir->string() +
                                ": it would be downloadable, and whoever has it can sign in as anybody. Put it outside.");
  in.secret.reset();
  for (std::int64_t ttl : {0L, -5L}) {
    in.ttl = ttl;
    auto refused = make_session_settings(in);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "--session-ttl must be a positive number of seconds");
  }
  EXPECT_FALSE(fs::exists(d.path / ".tessaran_session_secret"));
  EXPECT_FALSE(fs::exists(d.path / "static"));
}

TEST(SessionSettingsTest, LabelIsTwentyOneCharacters) {
  EXPECT_EQ(kSessionKeyLabel.size(), 21u);
  EXPECT_NE(session_key("a"), session_key("b"));
  EXPECT_NE(session_key("a"), session_key("a "));
}

// --- the sealed cookie ---

TEST(SessionCookie, RoundTripsTextByteForByte) {
  auto s = settings_for("k");
  for (std::string text : {std::string("plain text, not JSON"), std::string(R"({"user":"ann","n":1})"),
                           std::string("caf\xc3\xa9 \"q\" \\ \t\n\x01"), std::string()}) {
    auto v = seal_session_at(s, text, std::nullopt, kNowMs);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), kNowS), text);
  }
  EXPECT_FALSE(seal_session_at(s, "bad \xff", std::nullopt, kNowMs)) << "not UTF-8: nothing to seal";
}

TEST(SessionCookie, EverySealHasItsOwnNonce) {
  auto s = settings_for("k");
  std::set<std::string> nonces;
  for (int i = 0; i < 1000; ++i) {  // past several refills of the thread's pool
    auto v = seal_session_at(s, "same", std::nullopt, kNowMs);
    ASSERT_TRUE(v);
    EXPECT_TRUE(nonces.insert(v->substr(0, 16)).second) << "a nonce came twice at seal " << i;
    ASSERT_EQ(read_session_cookie_at(s, cookie_of(s, *v), kNowS), "same");
  }
}

TEST(SessionCookie, PayloadLayout) {
  EXPECT_EQ(session_payload("a\"b", 5, 7, std::nullopt), R"({"d":"a\"b","exp":5,"iat":7})");
  EXPECT_EQ(session_payload("x", 5, 7, std::string("ann")), R"({"d":"x","exp":5,"iat":7,"sub":"ann"})");
  auto s = settings_for("k", 100);
  auto v = seal_session_at(s, "x", std::string("ann"), kNowMs);
  EXPECT_EQ(open_sealed(s, *v), session_payload("x", kNowS + 100, kNowMs, std::string("ann")));
}

TEST(SessionCookie, ExpiresAtTheBoundarySecond) {
  auto s = settings_for("k", 60);
  auto v = seal_session_at(s, "x", std::nullopt, kNowMs);
  std::int64_t exp = kNowS + 60;
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), exp - 1), "x");
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), exp), std::nullopt);
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), exp + 1), std::nullopt);
}

TEST(SessionCookie, HugeLifetimesSaturate) {
  auto s = settings_for("k", std::numeric_limits<std::int64_t>::max());
  auto v = seal_session_at(s, "x", std::nullopt, kNowMs);
  auto plain = open_sealed(s, *v);
  ASSERT_TRUE(plain);
  // iat/1000 + ttl stops at the largest signed 64-bit number instead of wrapping.
  EXPECT_NE(plain->find("\"exp\":9223372036854775807,"), std::string::npos) << *plain;
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), kNowS), "x");
  auto near_top = settings_for("k", std::numeric_limits<std::int64_t>::max() - kNowS + 1);
  EXPECT_NE(open_sealed(s, *seal_session_at(near_top, "x", std::nullopt, kNowMs))->find("\"exp\":9223372036854775807,"),
            std::string::npos);
  auto past_top = seal_payload(s, R"({"d":"y","exp":18446744073709551615,"iat":0})");
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *past_top), kNowS), std::nullopt) << "beyond what is ever written";
  auto cookie = session_cookie_for(s, *v, s.ttl);
  EXPECT_TRUE(cookie->ends_with("Max-Age=9223372036854775807"));
}

TEST(SessionCookie, DamagedValuesGiveNoSession) {
  auto s = settings_for("k");
  auto v = *seal_session_at(s, "x", std::nullopt, kNowMs);
  auto other = settings_for("another secret");
  std::string flipped = v;
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  std::string last = v;
  last.back() = last.back() == 'A' ? 'B' : 'A';
  std::string cases[] = {
      v + "=",                        // padding
      v + "==",                       //
      flipped,                        // a changed byte
      last,                           // a changed last character
      v.substr(0, v.size() - 1),      // cut short
      v.substr(0, 36),                // fewer than 28 bytes
      v + "*",                        // outside the alphabet
      std::string(v).replace(10, 1, "+"),
      "",
  };
  for (const auto& c : cases) EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, c), kNowS), std::nullopt) << c;
  EXPECT_EQ(read_session_cookie_at(other, cookie_of(other, v), kNowS), std::nullopt);
  // A failed open leaves this thread's cipher ready for the next cookie, under either key.
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, v), kNowS), "x");
  EXPECT_EQ(read_session_cookie_at(other, cookie_of(other, *seal_session_at(other, "o", std::nullopt, kNowMs)), kNowS), "o");
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, flipped), kNowS), std::nullopt);
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, v), kNowS), "x");
  EXPECT_EQ(read_session_cookie_at(s, std::nullopt, kNowS), std::nullopt);
}

TEST(SessionCookie, NonZeroUnusedBitsAreRefused) {
  auto s = settings_for("k");
  // A plaintext whose sealed length leaves unused bits in the last character.
  for (std::string text : {"a", "ab", "abc"}) {
    auto v = *seal_session_at(s, text, std::nullopt, kNowMs);
    if (v.size() % 4 == 0) continue;
    std::string bumped = v;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    bumped.back() = alphabet[alphabet.find(v.back()) + 1];
    ASSERT_EQ(base64url_decode(bumped), base64url_decode(v)) << "same bytes, other unused bits";
    EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, bumped), kNowS), std::nullopt);
  }
}

TEST(SessionCookie, OnlyTheFirstCookieOfTheNameIsOpened) {
  auto s = settings_for("k");
  auto good = *seal_session_at(s, "good", std::nullopt, kNowMs);
  EXPECT_EQ(read_session_cookie_at(s, "a=1; shop_session=bad; shop_session=" + good, kNowS), std::nullopt);
  EXPECT_EQ(read_session_cookie_at(s, "a=1; Shop_session=x; shop_session=\"" + good + "\"; b", kNowS), "good");
  EXPECT_EQ(read_session_cookie_at(s, "shop_sessionx=" + good, kNowS), std::nullopt);
}

TEST(SessionCookie, PayloadForms) {
  auto s = settings_for("k");
  s.revocations->note("ann", 5);
  struct Case {
    std::string plain;
    std::optional<std::string> got;
  } cases[] = {
      {R"({"iat":1,"exp":9999999999,"d":"x"})", "x"},
      {R"({"d":"x","exp":9999999999,"sub":null,"more":[1,{"d":2}]})", "x"},
      {R"( {"d":"x","exp":9999999999} )", "x"},
      {R"({"d":"x","exp":9999999999,"sub":"ann"})", std::nullopt},  // no iat: 0, revoked at 5
      {R"({"d":"x","exp":9999999999,"iat":6,"sub":"ann"})", "x"},
      {R"({"d":"x","exp":9999999999,"iat":5,"sub":"ann"})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"iat":5,"sub":"bob"})", "x"},
      {R"({"exp":9999999999})", std::nullopt},
      {R"({"d":"x"})", std::nullopt},
      {R"({"d":1,"exp":9999999999})", std::nullopt},
      {R"({"d":"x","exp":-1})", std::nullopt},
      {R"({"d":"x","exp":1.5e10})", std::nullopt},
      {R"({"d":"x","exp":"9999999999"})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"iat":-1})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"sub":7})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"sub":{"a":1}})", std::nullopt},
      {R"({"d":{"a":"b"},"exp":9999999999})", std::nullopt},
      {R"({"n":{"d":1,"exp":"x","d":[]},"d":"x","exp":9999999999})", "x"},
      {R"({"d":"x","exp":9999999999,"exp":9999999999})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"e":1,"e":2})", std::nullopt},
      {R"({"d":"x","d":"y","exp":9999999999})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"iat":6,"iat":6})", std::nullopt},
      {R"({"d":"x","exp":9999999999,"sub":null,"sub":null})", std::nullopt},
      {R"({"e":1,"d":"x","f":2,"exp":9999999999,"e":3})", std::nullopt},
      {R"({"d":"x","exp":9999999999} x)", std::nullopt},
      {R"(["x"])", std::nullopt},
      {"{\"d\":\"\xff\",\"exp\":9999999999}", std::nullopt},  // not UTF-8: the library's throw stays inside
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = seal_payload(s, c.plain);
    EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, *v), kNowS), c.got) << c.plain;
  }
}

TEST(SessionCookie, RevocationAndTheNextSession) {
  auto s = settings_for("k");
  auto before = *seal_session_at(s, "x", std::string("ann"), kNowMs);
  s.revocations->record("ann", kNowMs);
  EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, before), kNowS), std::nullopt);
  // Sealed in the very millisecond of the revocation, or with the clock stepped back.
  for (std::int64_t at : {kNowMs, kNowMs - 5000}) {
    auto after = *seal_session_at(s, "y", std::string("ann"), at);
    EXPECT_NE(open_sealed(s, after)->find("\"iat\":" + std::to_string(kNowMs + 1)), std::string::npos);
    EXPECT_EQ(read_session_cookie_at(s, cookie_of(s, after), kNowS), "y");
  }
}

TEST(SessionCookie, SetCookieText) {
  auto s = settings_for("k");
  EXPECT_EQ(session_cookie_for(s, "abc", 60), "shop_session=abc; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=60");
  s.secure = false;
  EXPECT_EQ(session_cookie_for(s, "", 0), "shop_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
  EXPECT_EQ(session_cookie_for(s, "v", -9223372036854775807 - 1),
            "shop_session=v; Path=/; HttpOnly; SameSite=Lax; Max-Age=-9223372036854775808");
  s.cookie_name = "a\tb";
  EXPECT_TRUE(session_cookie_for(s, "", 0));
  for (std::string bad : {std::string("a\nb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    s.cookie_name = bad;
    EXPECT_FALSE(session_cookie_for(s, "v", 1));
  }
}

// --- revocations ---

TEST(Revocations, FileLines) {
  struct Case {
    std::string text;
    std::map<std::string, std::int64_t> want;
  } cases[] = {
      {"\"a\"\t5\n\"a\"\t3\n", {{"a", 5}}},
      {"\"a\"\t5\r\n\"b\"\t-7\r\n\"c\"\t+8", {{"a", 5}, {"b", -7}, {"c", 8}}},
      {"a\t5\n\"b\"\t1x\n\"c\"\t\n\"d\" 5\n\"e\"\t 6\n\"f\"\t6\n", {{"f", 6}}},
      {"  \"a\" \t9\n\"b\"\"c\"\t1\n\"\\u0041\"\t2\n42\t3\n", {{"a", 9}, {"A", 2}}},
      {"\"\xff\"\t1\n\"\\x\"\t2\n\"ok\"\t3\n\n\t\n", {{"ok", 3}}},
      {"\"a\"\t99999999999999999999\n\"b\"\t-9223372036854775808\n", {{"b", std::numeric_limits<std::int64_t>::min()}}},
  };
  for (const auto& c : cases) {
    RevocationTable t;
    load_revocation_text(t, c.text);
    for (const auto& [subject, time] : c.want) EXPECT_EQ(t.latest(subject), time) << c.text;
    for (std::string absent : {"b\"\"c", "d", "e", "x", "42"})
      if (!c.want.contains(absent)) {
        EXPECT_EQ(t.latest(absent), std::nullopt) << c.text << " " << absent;
      }
  }
}

TEST(Revocations, RevokedAtOrAfterTheIssueTime) {
  RevocationTable t;
  t.record("s", 1000);
  EXPECT_TRUE(t.is_revoked("s", 999));
  EXPECT_TRUE(t.is_revoked("s", 1000));
  EXPECT_FALSE(t.is_revoked("s", 1001));
  EXPECT_FALSE(t.is_revoked("other", 0));
  t.record("s", 500);  // a record replaces, even backwards (the clock stepped back)
  EXPECT_EQ(t.latest("s"), 500);
}

TEST(Revocations, SubjectsRoundTripThroughTheFile) {
  TempDir d;
  fs::path f = d.path / ".tessaran_session_revoked";
  RevocationTable t(f);
  std::string subjects[] = {"plain", "with \"quotes\"", "tab\there", "new\nline", "cr\r", "back\\slash",
                            "caf\xc3\xa9", "\x01"};
  std::int64_t at = 100;
  for (const auto& s : subjects) t.record(s, at++);
  EXPECT_EQ(mode_of(f), 0600u);
  std::string text = slurp(f);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(subjects)));
  RevocationTable back(f);
  load_revocations(back);
  at = 100;
  for (const auto& s : subjects) EXPECT_EQ(back.latest(s), at++) << s;
}

TEST(Revocations, AFailedAppendIsReportedAndHolds) {
  TempDir d;
  put(d.path / "file", "x");
  fs::path f = d.path / "file" / ".tessaran_session_revoked";
  RevocationTable t(f);
  testing::internal::CaptureStderr();
  t.record("ann", 42);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tessaran-server: a revocation for one subject was not persisted to " + f.string() + ": "),
            std::string::npos)
      << err;
  EXPECT_TRUE(t.is_revoked("ann", 42));
}

TEST(Revocations, MissingFileIsAnEmptyTable) {
  RevocationTable t("/nonexistent/dir/file");
  load_revocations(t);
  EXPECT_EQ(t.latest("x"), std::nullopt);
}

// --- the app's session headers ---

TEST(SessionHeaders, SubjectOfTheSessionText) {
  struct Case {
    const char* text;
    std::optional<std::string> subject;
  } cases[] = {
      {R"({"user":"ann"})", "ann"}, {R"({"user":42})", "42"},       {R"({"user":-1.5})", "-1.5"},
      {R"({"user":true})", {}},     {R"({"user":null})", {}},       {R"({"user":[1]})", {}},
      {R"({"user":{}})", {}},       {R"({"other":"ann"})", {}},     {R"("ann")", {}},
      {"plain text", {}},           {"{\"user\":\"\xff\"}", {}},
      {R"({"x":{"user":"ann"},"y":[{"user":1}]})", {}},
      {R"({"user":"ann","user":"bob"})", "bob"},    {R"({"user":"ann","user":[]})", {}},
      {R"({"n":{"a":[1,{"b":2}]},"user":"ann"})", "ann"},
      {R"({"user":"ann"} trailing)", {}},
      {R"( {"user":1e2} )", "100"},       {R"({"user":0.1})", "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_subject_of(c.text, "user"), c.subject) << c.text;
  EXPECT_EQ(session_subject_of(R"({"uid":"bob","user":"ann"})", "uid"), "bob");
}

TEST(SessionHeaders, RevokeSubject) {
  EXPECT_EQ(revoke_subject_of(R"("a \"quoted\" one")"), "a \"quoted\" one");
  EXPECT_EQ(revoke_subject_of("ann"), "ann");
  EXPECT_EQ(revoke_subject_of("42"), "42");
  EXPECT_EQ(revoke_subject_of(R"("unterminated)"), "\"unterminated");
}

TEST(SessionHeaders, SetReplaceClearAndRevoke) {
  auto s = settings_for("k");
  AnswerHeaders h = {{"content-type", "text/plain"},
                     {"X-Tessaran-Session", R"({"user":"ann"})"},
                     {"x-tessaran-session", "-"},
                     {"X-TESSARAN-SESSION-REVOKE", R"("bob")"},
                     {"x-other", "kept"},
                     {"x-tessaran-session", "--"},
                     {"x-tessaran-session", R"("-")"}};
  apply_session_headers_with(&s, h);
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0].first, "content-type");
  EXPECT_EQ(h[1].first, "set-cookie");
  EXPECT_TRUE(h[1].second.ends_with("Max-Age=3600"));
  std::string first_value = h[1].second.substr(13, h[1].second.find(';') - 13);
  auto plain = open_sealed(s, first_value);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find(R"("sub":"ann")"), std::string::npos);
  EXPECT_EQ(h[2].second, "shop_session=; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=0");
  EXPECT_EQ(h[3], (std::pair<std::string, std::string>{"x-other", "kept"}));
  for (int i : {4, 5}) {
    EXPECT_EQ(h[i].first, "set-cookie");
    EXPECT_TRUE(h[i].second.ends_with("Max-Age=3600")) << "sealed, not cleared";
  }
  EXPECT_TRUE(s.revocations->latest("bob"));
}

TEST(SessionHeaders, TheLengthLimit) {
  auto s = settings_for("k");
  AnswerHeaders h = {{"x-tessaran-session", std::string(3072, 'a')}, {"x-tessaran-session", std::string(3073, 'a')}};
  testing::internal::CaptureStderr();
  apply_session_headers_with(&s, h);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].first, "set-cookie");
  EXPECT_EQ(err, "tessaran-server: a session of 3073 bytes is past the 3072-byte limit and was not set\n");
}

TEST(SessionHeaders, SessionsOffDropsBothHeaders) {
  AnswerHeaders h = {{"x-tessaran-session", "x"}, {"a", "1"}, {"x-tessaran-session-revoke", "ann"}};
  testing::internal::CaptureStderr();
  apply_session_headers_with(nullptr, h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].first, "a");
}

TEST(SessionHeaders, AnUnsettableCookieNameSetsNothing) {
  auto s = settings_for("k");
  s.cookie_name = "bad\nname";
  AnswerHeaders h = {{"x-tessaran-session", "x"}, {"x-tessaran-session", "-"}};
  apply_session_headers_with(&s, h);
  EXPECT_TRUE(h.empty());
}
