// Step 16 of the request road: the request body read under its limit into
// the RequestContext, or, for an app that takes files and a multipart form,
// the form's text fields and spooled uploads. The body may come whole (the
// driver buffered it) or in pieces as it arrives; memory stays bounded by
// the body limit on the plain path and by the form's caps on the multipart
// path, whose files go straight to disk. Refusals are answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/request.h"
#include "edge/http.h"

namespace tessaran {

class FormReader;

// The uploads of one request, released when it ends, whichever way.
struct UploadRelease {
  std::vector<std::uint64_t> ids;
  UploadRelease() = default;
  UploadRelease(UploadRelease&& o) noexcept : ids(std::move(o.ids)) { o.ids.clear(); }
  UploadRelease(const UploadRelease&) = delete;
  UploadRelease& operator=(const UploadRelease&) = delete;
  ~UploadRelease() { release(); }
  void release();
};

// Whether the published wants list holds "files".
[[nodiscard]] bool app_wants_files();

// "the body stopped arriving for <n>s", n the whole seconds of --body-timeout.
[[nodiscard]] std::string stalled_message();

class BodyIntake {
 public:
  // Chooses the plain or the multipart path from the request's head.
  BodyIntake(const HttpRequest& head, std::uint64_t limit);
  ~BodyIntake();
  BodyIntake(const BodyIntake&) = delete;
  BodyIntake& operator=(const BodyIntake&) = delete;

  // A refusal known from the head alone (no usable boundary: 400).
  [[nodiscard]] std::optional<HttpResponse> early_refusal() const;
  // False once the body is refused; end() then gives the refusal.
  [[nodiscard]] bool feed(std::string_view bytes);
  // The body ended: fills ctx.body, or ctx.form_fields and ctx.uploads
  // (their ids also in `uploads`), or gives the refusal (400, 408, 413).
  [[nodiscard]] std::optional<HttpResponse> end(BodyReader::End how, RequestContext& ctx, UploadRelease& uploads);

 private:
  std::uint64_t limit_;
  std::string body_;
  bool over_ = false;
  bool bad_boundary_ = false;
  std::unique_ptr<FormReader> form_;
};

// The whole body at once (as the driver buffered it).
[[nodiscard]] std::optional<HttpResponse> read_body(HttpRequest& req, std::uint64_t limit, RequestContext& ctx,
                                                    UploadRelease& uploads);

}  // namespace tessaran
