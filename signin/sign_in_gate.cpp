// sign_in_gate and the pieces of its decision.
#include "signin/sign_in_gate.h"

#include <chrono>
#include <vector>

#include "app/request.h"
#include "edge/headers.h"
#include "ops/access_log.h"
#include "ops/log.h"
#include "signin/session_json.h"
#include "signin/revocations.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::string_view kGrantHeader = "x-tessaran-auth-grant";

bool under_prefix(std::string_view path, std::string_view p) {
  if (p == "/" || path == p) return true;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return path.size() > p.size() && path.starts_with(p) && path[p.size()] == '/';
}

// Paths the gate always lets through, so that signing in stays possible.
bool always_open(std::string_view path) {
  return path == "/healthz" || path == "/version" || path == "/logout" || path == "/login" || path.starts_with("/auth/");
}


void drop_grant(HttpResponse& r) { remove_header(r.headers, kGrantHeader); }

}  // namespace

std::optional<Grant> read_grant(std::string_view value) {
  if (!is_visible_text(value)) return std::nullopt;
  Grant g;
  bool has_email = false;
  std::vector<std::string> seen;
  bool ok = for_each_member(value, [&](const std::string& key, JsonMember& v) {
    for (const auto& k : seen)
      if (k == key) return false;
    seen.push_back(key);
    std::string* slot = key == "email" ? &g.email : key == "subject" ? &g.subject : key == "name" ? &g.name : nullptr;
    if (!slot) return true;
    if (v.kind != JsonMember::Kind::text) return false;
    *slot = std::move(v.text);
    has_email = has_email || key == "email";
    return true;
  });
  if (!ok || !has_email) return std::nullopt;
  return g;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string resolved_path(std::string_view path) {
  std::string decoded = percent_decode(path, false);
  for (char& c : decoded)
    if (c == '\\') c = '/';
  std::vector<std::string_view> kept;
  std::string_view rest = decoded;
  bool trailing = !rest.empty() && rest.back() == '/';
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

bool is_protected(const SignInSettings& s, std::string_view path) {
  // "/%61dmin", "//admin" and "/x/../admin" reach what "/admin" names in
  // the file service or a route: either form under a prefix needs a sign-in.
  std::string resolved = resolved_path(path);
  for (const auto& p : s.protect)
    if (under_prefix(path, p) || under_prefix(resolved, p)) return true;
  return false;
}

HttpResponse redirect_response(std::string_view location) {
  HttpResponse r;
  if (!is_valid_header_value(location)) {
    r.status = 500;
    return r;
  }
  r.status = 303;
  r.headers.push_back({"location", std::string(location)});
  return r;
}

GateStep gate_request(const SignInSettings& s, HttpRequest& req, std::int64_t now_s) {
  std::erase_if(req.headers, [](const Header& h) { return h.name.starts_with("x-tessaran-auth-"); });
  // Only the first Cookie header is read: an HTTP/2 browser's crumbs are one.
  if (req.version >= 20) join_cookie_crumbs(req.headers);
  if (auto claims = decode_session_token_at(s.cookie, req.headers, now_s)) {
    auto set = [&](const char* name, std::string value) {
      if (is_valid_header_value(value)) req.headers.push_back({name, std::move(value)});
    };
    set("x-tessaran-auth-email", claims->sub);
    set("x-tessaran-auth-subject", claims->gsub);
    set("x-tessaran-auth-name", percent_encode(claims->name));
    return {};
  }
  std::string_view path = req.path();
  if (path.empty()) path = "/";
  if (s.app_signin && path == *s.app_signin) return {GateStep::Kind::app_signin, {}};
  // Open only when the form the router and the files see is open too.
  std::string resolved = resolved_path(path);
  if (always_open(path) && always_open(resolved)) return {};
  if (!is_protected(s, path)) return {};
  if (path.starts_with("/api/") || resolved.starts_with("/api/")) {
    HttpResponse r;
    r.status = 401;
    return {GateStep::Kind::answered, std::move(r)};
  }
  std::string_view target = req.target.empty() ? std::string_view("/") : std::string_view(req.target);
  std::string location = s.login_page.value_or("/login") + "?return_to=" + percent_encode(target);
  return {GateStep::Kind::answered, redirect_response(location)};
}

void finish_app_signin(const SignInSettings& s, HttpResponse& answer, std::int64_t now_s) {
  const std::string* raw = answer.header(kGrantHeader);
  if (!raw) return;
  std::string value = *raw;
  drop_grant(answer);
  auto grant = read_grant(value);
  if (!grant) {
    write_stderr_line("tessaran-server: an app sign-in grant did not parse; no session");
    return;
  }
  std::string email = ascii_lower(trim_white_space(grant->email));
  if (email.empty() || !email_allowed(s, email)) {
    write_stderr_line("tessaran-server: app sign-in refused for " + email);
    return;
  }
  write_stdout_line("tessaran-server: app sign-in for " + email);
  if (auto cookie = mint_session_token_at(s.cookie, email, grant->subject, grant->name, now_s))
    answer.headers.push_back({"set-cookie", std::move(*cookie)});
}

AsyncService sign_in_gate(std::shared_ptr<const SignInSettings> s, AsyncService inner) {
  return [s = std::move(s), inner = std::move(inner)](HttpRequest& req, Reply reply) -> Abandon {
    std::int64_t now = unix_seconds();
    GateStep step = gate_request(*s, req, now);
    if (step.kind == GateStep::Kind::answered) {
      reply(std::move(step.answer));
      return {};
    }
    bool app_signin = step.kind == GateStep::Kind::app_signin;
    // Only an anonymous request to the app's sign-in path is signed in;
    // on every other answer the grant is dropped unread.
    auto after = [s, app_signin, now](HttpResponse& r) {
      if (app_signin) finish_app_signin(*s, r, now);
      else drop_grant(r);
    };
    return inner(req, [after = std::move(after), reply = std::move(reply)](HttpResponse&& r) {
      // An answer that waits for the request body brings its grant later.
      on_final_answer(r, after);
      reply(std::move(r));
    });
  };
}

}  // namespace tessaran
