// Router and the no-app road of the pipeline.
#include "pipeline/router.h"

#include <chrono>
#include <cstdlib>

#include "edge/errors.h"
#include "edge/headers.h"
#include "edge/target.h"
#include "ops/access_log.h"
#include "ops/metrics.h"
#include "ops/settings.h"
#include "pipeline/app_road.h"
#include "pipeline/compress.h"
#include "pipeline/guard.h"
#include "pipeline/security.h"
#include "pipeline/static_files.h"
#include "signin/sign_in_routes.h"
#include "vm/text.h"

namespace tessaran {

std::optional<std::string> request_id_of(const HttpRequest& req) {
  if (auto v = header_text(req.header("x-request-id")); v && !v->empty()) {
    std::string id;
    for (char c : *v) {
      if (c >= '!' && c <= '~') id += c;
      if (id.size() == 64) break;
    }
    if (!id.empty()) return id;
  }
  const LogFormat* form = log_format_cell.get();
  if (form && (*form == LogFormat::line || *form == LogFormat::json)) return make_request_id();
  return std::nullopt;
}

std::string version_body() {
  std::string build = "unknown";
  if (const char* b = std::getenv("BUILD_ID"); b && is_valid_utf8(b)) build = b;
  return "{\"server\":\"tessaran-server " + std::string(kServerVersion) + "\",\"build\":" + json_string(build) + "}";
}

HttpResponse handle_without_app(HttpRequest& req) {
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> id = request_id_of(req);
  std::string_view path = req.path();
  HttpResponse r;
  if (!target_is_text(req.target)) {
    r = error_response(400, kNotText);
  } else if (path == "/healthz") {
    r = plain_response(200, "ok");
  } else if (path == "/version") {
    r.headers.push_back({"content-type", "application/json"});
    r.body = version_body();
  } else if (const auto* dir = served_dir_cell.get(); dir && *dir) {
    auto found = serve_static(req, dir->value().native());
    r = found ? std::move(*found) : plain_response(404, "not found");
  } else {
    r.status = 404;
  }
  AnswerFacts facts;
  facts.status = r.status;
  // The length is only written in a record: without one it is not worked out.
  std::string length;
  if (current_log_format() != LogFormat::none) {
    if (const std::string* cl = r.header("content-length")) {
      facts.content_length = *cl;
    } else if (r.status != 304 && r.status != 204) {
      length = std::to_string(r.body_size());
      facts.content_length = length;
    }
  }
  std::optional<std::string_view> idv;
  if (id) idv = *id;
  if (auto set = write_access_log(facts, req.method, path, idv, start, "", std::nullopt))
    set_header(r.headers, "x-request-id", std::string(*set));
  return r;
}

HttpResponse handle_request(HttpRequest& req) {
  const auto* app = app_settings_cell.get();
  if (app && !*app) return handle_without_app(req);
  return handle_app_request(req);
}

namespace {

// The accept-encoding text the compression layer notes on the request.
std::optional<std::string> accept_encoding_of(const HttpRequest& req) {
  if (auto a = header_text(req.header("accept-encoding"))) return std::string(*a);
  return std::nullopt;
}

// The compression layer's work on an answer (or on the real one that comes
// after the request body).
void compress_layer(HttpResponse& r, std::optional<std::string> accept) {
  on_final_answer(r, [accept = std::move(accept)](HttpResponse& a) {
    std::optional<std::string_view> v;
    if (accept) v = *accept;
    compress_answer(a, v);
  });
}

// The guard's and the configured headers' work on an answer, outermost last.
void outer_layers(HttpResponse& r, const std::string& addr, const HeaderList& extra) {
  on_final_answer(r, [&extra, addr](HttpResponse& a) {
    guard_after(addr, a);
    add_response_headers(a, extra);
  });
}

}  // namespace

AsyncService build_router(std::shared_ptr<const SignInSettings> sign_in) {
  const bool* c = compression_cell.get();
  bool compress = c && *c;
  static const HeaderList kNone;
  const HeaderList* extra = response_headers_cell.get();
  if (!extra) extra = &kNone;
  // Innermost: the pipeline, its answers compressed with --compress.
  AsyncService inner = [compress](HttpRequest& req, Reply reply) -> Abandon {
    if (compress) {
      reply = [accept = accept_encoding_of(req), reply = std::move(reply)](HttpResponse&& r) mutable {
        compress_layer(r, std::move(accept));
        reply(std::move(r));
      };
    }
    const auto* app = app_settings_cell.get();
    if (app && !*app) {
      reply(handle_without_app(req));
      return {};
    }
    return handle_app_request_async(req, std::move(reply));
  };
  auto refuse = [extra](HttpResponse refused, Reply& reply) -> Abandon {
    add_response_headers(refused, *extra);
    reply(std::move(refused));
    return {};
  };
  // The sign-in routes and gate sit inside the guard and outside compression.
  if (sign_in) {
    inner = auth_router(std::move(inner), std::move(sign_in));
    // Outermost: the configured response headers, then the guard.
    return [inner = std::move(inner), extra, refuse](HttpRequest& req, Reply reply) -> Abandon {
      std::string addr;
      if (auto refused = guard_check(req, addr)) return refuse(std::move(*refused), reply);
      return inner(req, [extra, addr = std::move(addr), reply = std::move(reply)](HttpResponse&& r) {
        outer_layers(r, addr, *extra);
        reply(std::move(r));
      });
    };
  }
  // Without sign-in the layers are one step. The road without an app answers
  // at once, so its answer passes the layers here, with no reply wrapped
  // around the caller's.
  return [inner = std::move(inner), extra, refuse, compress](HttpRequest& req, Reply reply) -> Abandon {
    std::string addr;
    if (auto refused = guard_check(req, addr)) return refuse(std::move(*refused), reply);
    const auto* app = app_settings_cell.get();
    if (!(app && !*app))
      return inner(req, [extra, addr = std::move(addr), reply = std::move(reply)](HttpResponse&& r) {
        outer_layers(r, addr, *extra);
        reply(std::move(r));
      });
    std::optional<std::string> accept;
    if (compress) accept = accept_encoding_of(req);
    HttpResponse r = handle_without_app(req);
    if (compress) compress_layer(r, std::move(accept));
    outer_layers(r, addr, *extra);
    reply(std::move(r));
    return {};
  };
}

}  // namespace tessaran
