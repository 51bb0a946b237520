// What one request of bench/server/session_run.py's /count costs the
// server's session code, step by step, on one core: reading the session
// from the Cookie header (split, base64url, AES-256-GCM open, the payload's
// JSON, the revocation check) and turning the app's x-tessaran-session
// header into Set-Cookie (the subject, the seal, the cookie text). Each
// step runs for about a second and prints "<step> <ns per call>".
// Usage: bench_session [subject revocations=0]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "signin/revocations.h"
#include "signin/session_cookie.h"
#include "signin/session_headers.h"

using namespace tessaran;

namespace {

template <class F>
double ns_per_call(F&& body) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t n = 0, sink = 0;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(1))
    for (int i = 0; i < 256; ++i, ++n) sink += body();
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (sink == 1) std::printf("\n");
  return ns / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  int others = argc > 1 ? std::atoi(argv[1]) : 0;
  SessionSettings s;
  s.cipher = session_key("a secret of the benchmark");
  s.ttl = 1'209'600;
  s.cookie_name = "session_app_session";
  s.secure = false;
  s.revocations = std::make_shared<RevocationTable>();
  // Revocations of other subjects: the table is then not empty, as on a
  // site where people sign out everywhere now and then.
  for (int i = 0; i < others; ++i) s.revocations->note("someone-" + std::to_string(i), 1);

  const std::string text = R"({"user":"bench","n":41})";
  std::string value = *seal_session_at(s, text, std::string("bench"), unix_millis());
  std::string header = s.cookie_name + "=" + value;
  std::int64_t now = unix_seconds();

  double read = ns_per_call([&] { return read_session_cookie_at(s, header, now)->size(); });
  double open = ns_per_call([&] { return open_sealed(s, value)->size(); });
  double subject = ns_per_call([&] { return session_subject_of(text, s.subject_key)->size(); });
  double seal = ns_per_call([&] { return seal_session_at(s, text, std::string("bench"), unix_millis())->size(); });
  double cookie = ns_per_call([&] { return session_cookie_for(s, value, s.ttl)->size(); });
  double whole = ns_per_call([&] {
    AnswerHeaders h = {{"content-type", "text/plain; charset=utf-8"}, {"x-tessaran-session", text}};
    apply_session_headers_with(&s, h);
    return h.size();
  });
  std::printf("read_session_cookie %.0f\n", read);
  std::printf("  of which open_sealed %.0f\n", open);
  std::printf("apply_session_headers %.0f\n", whole);
  std::printf("  of which session_subject_of %.0f\n", subject);
  std::printf("  of which seal_session %.0f\n", seal);
  std::printf("  of which session_cookie %.0f\n", cookie);
  std::printf("per request, read and write %.0f\n", read + whole);
  return 0;
}
