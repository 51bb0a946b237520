// The sign-in page, the error document, login_page and logout.
#include "signin/sign_in_pages.h"

#include "app/request.h"
#include "edge/errors.h"
#include "signin/sign_in_gate.h"
#include "signin/sign_in_paths.h"
#include "signin/sign_in_token.h"

namespace tessaran {

namespace {

constexpr std::string_view kStyle =
    "*{box-sizing:border-box}body{margin:0;min-height:100vh;display:grid;place-items:center;font:16px/1.5 "
    "system-ui,-apple-system,'Segoe UI',sans-serif;background:#fff;color:#18181b}main{max-width:24rem;padding:2rem;"
    "text-align:center}h1{font-size:1.25rem;font-weight:600;margin:0 0 .5rem}p{color:#71717a;margin:0 0 1.5rem}"
    "a.button{display:inline-flex;align-items:center;gap:.625rem;padding:.625rem 1.25rem;border:1px solid "
    "#d4d4d8;border-radius:.5rem;text-decoration:none;color:inherit;font-weight:500}a.button:hover{background:"
    "#f4f4f5}a.quiet{color:#71717a;font-size:.875rem}@media(prefers-color-scheme:dark){body{background:#09090b;"
    "color:#fafafa}p{color:#a1a1aa}a.button{border-color:#3f3f46}a.button:hover{background:#18181b}}";

// The provider's four colours as four quarters of a ring.
constexpr std::string_view kLogo =
    "<svg width=\"18\" height=\"18\" viewBox=\"0 0 48 48\" aria-hidden=\"true\">"
    "<path fill=\"#4285F4\" d=\"M44 24a20 20 0 0 0-20-20v8a12 12 0 0 1 12 12z\"/>"
    "<path fill=\"#34A853\" d=\"M24 44a20 20 0 0 0 20-20h-8a12 12 0 0 1-12 12z\"/>"
    "<path fill=\"#FBBC05\" d=\"M4 24a20 20 0 0 0 20 20v-8a12 12 0 0 1-12-12z\"/>"
    "<path fill=\"#EA4335\" d=\"M24 4A20 20 0 0 0 4 24h8a12 12 0 0 1 12-12z\"/>"
    "</svg>";

std::string login_location(const SignInSettings& s) { return s.login_page.value_or("/login"); }

}  // namespace

HttpResponse html_answer(std::string document) {
  HttpResponse r;
  r.status = 200;
  r.headers.push_back({"content-type", "text/html; charset=utf-8"});
  r.body = std::move(document);
  return r;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string page_document(std::string_view title, std::string_view body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><meta name=\"color-scheme\" content=\"light dark\"><meta "
         "name=\"robots\" content=\"noindex\"><title>" +
         html_escape(title) + "</title><style>" + std::string(kStyle) + "</style></head><body><main>" +
         std::string(body) + "</main></body></html>";
}

std::string error_document(std::string_view title, std::string_view message_html) {
  return page_document(title, "<h1>" + html_escape(title) + "</h1><p>" + std::string(message_html) +
                                  "</p><a class=\"quiet\" href=\"/login\">\u2190 Back to sign in</a>");
}

HttpResponse sign_in_error_page(const OAuthError& e) {
  return html_answer(error_document(error_title(e), html_escape(error_text(e))));
}

std::string_view query_of(const HttpRequest& req) {
  std::size_t q = req.target.find('?');
  return q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
}

std::optional<std::string> query_member(std::string_view query, std::string_view name, bool& twice) {
  twice = false;
  std::optional<std::string> out;
  for (auto& [key, value] : parse_urlencoded(query)) {
    if (key != name) continue;
    if (out) twice = true;
    out = std::move(value);
  }
  return out;
}

HttpResponse duplicate_field(std::string_view name) {
  return plain_response(400, "Failed to deserialize query string: duplicate field `" + std::string(name) + "`");
}

HttpResponse login_page(const SignInSettings& s, const HttpRequest& req, std::int64_t now_s) {
  bool twice = false;
  auto requested = query_member(query_of(req), "return_to", twice);
  if (twice) return duplicate_field("return_to");
  std::string back = safe_return_path(requested, "/");
  if (decode_session_token_at(s.cookie, req.headers, now_s)) return redirect_response(back);
  if (s.login_page) return redirect_response(requested ? back : *s.login_page);
  std::string start = "/auth/google/start?return_to=" + percent_encode(back);
  std::string label = s.label.empty() ? "tessaran" : s.label;
  std::string heading = s.label.empty() ? "This site" : html_escape(s.label);
  return html_answer(page_document("Sign in \u2014 " + label,
                                   "<h1>" + heading + "</h1><p>This site is private. Sign in to continue.</p>"
                                   "<a class=\"button\" href=\"" + html_escape(start) + "\">" + std::string(kLogo) +
                                   " Sign in with Google</a>"));
}

HttpResponse logout(const SignInSettings& s) {
  HttpResponse r = redirect_response(login_location(s));
  if (auto gone = sign_in_cookie(s.cookie, "", 0)) r.headers.push_back({"set-cookie", std::move(*gone)});
  return r;
}

}  // namespace tessaran
