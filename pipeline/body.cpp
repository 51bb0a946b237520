// Request bodies: the plain path and the multipart path.
#include "pipeline/body.h"

#include <charconv>
#include <chrono>

#include "app/upload_table.h"
#include "edge/errors.h"
#include "edge/headers.h"
#include "ops/settings.h"
#include "pipeline/multipart_form.h"

namespace tessaran {

void UploadRelease::release() {
  release_uploads(ids);
  ids.clear();
}

bool app_wants_files() {
  const auto* wants = wants_cell.get();
  if (!wants) return false;
  for (const auto& w : *wants)
    if (w == "files") return true;
  return false;
}

std::string stalled_message() {
  std::uint64_t secs = 30;
  if (const auto* t = body_timeout_cell.get(); t && *t) secs = (*t)->secs;
  return "the body stopped arriving for " + std::to_string(secs) + "s";
}

namespace {

std::string larger_than(std::uint64_t limit) { return "the body is larger than " + std::to_string(limit) + " bytes"; }

// The head's content-length when it is one plain number (the drivers have
// checked the framing; this is only a hint for the spool).
std::optional<std::uint64_t> declared_length(const HttpRequest& head) {
  const std::string* cl = head.header("content-length");
  if (!cl || cl->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, err] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
  if (err != std::errc() || end != cl->data() + cl->size()) return std::nullopt;
  return n;
}

}  // namespace

BodyIntake::BodyIntake(const HttpRequest& head, std::uint64_t limit) : limit_(limit) {
  if (!app_wants_files()) return;
  auto boundary = multipart_boundary(header_text(head.header("content-type")));
  if (!boundary) return;
  if (!usable_boundary(*boundary)) {
    bad_boundary_ = true;
    return;
  }
  form_ = std::make_unique<FormReader>(*boundary, upload_limit(), declared_length(head));
}

BodyIntake::~BodyIntake() = default;

std::optional<HttpResponse> BodyIntake::early_refusal() const {
  if (bad_boundary_) return error_response(400, "Invalid `boundary` for `multipart/form-data` request");
  return std::nullopt;
}

bool BodyIntake::feed(std::string_view bytes) {
  if (bad_boundary_ || over_) return false;
  if (form_) return form_->feed(bytes) != FormReader::Result::failed;
  if (bytes.size() > limit_ - body_.size()) {
    over_ = true;
    std::string().swap(body_);
    return false;
  }
  body_.append(bytes);
  return true;
}

std::optional<HttpResponse> BodyIntake::end(BodyReader::End how, RequestContext& ctx, UploadRelease& uploads) {
  using End = BodyReader::End;
  if (auto r = early_refusal()) return r;
  if (!form_) {
    if (how == End::stalled) return error_response(408, stalled_message());
    if (how != End::complete || over_) return error_response(413, larger_than(limit_));
    ctx.body = std::move(body_);
    return std::nullopt;
  }
  FormReader::Result r = FormReader::Result::failed;
  if (how == End::complete) r = form_->finish();
  else if (how == End::stalled) r = form_->fail_stalled();
  else if (how == End::broken) r = form_->fail_broken();
  if (r != FormReader::Result::done) {
    const std::string& why = form_->failure();
    // The disk's failure, not the client's: 507 with a plain text, and the
    // path and cause in the log under the fault id.
    if (form_->storage_failed()) return insufficient_storage("an upload could not be spooled: " + why);
    // A body that is not a well-formed form is the client's mistake (400);
    // 413 is kept for the bounds.
    if (why.find("stalled") != std::string::npos) return error_response(408, why);
    return error_response(form_->over_limit() ? 413 : 400, why);
  }
  ctx.form_fields = form_->take_fields();
  ctx.uploads = form_->take_uploads();
  for (const auto& u : ctx.uploads) uploads.ids.push_back(u.id);
  return std::nullopt;
}

std::optional<HttpResponse> read_body(HttpRequest& req, std::uint64_t limit, RequestContext& ctx,
                                      UploadRelease& uploads) {
  BodyIntake intake(req, limit);
  if (auto r = intake.early_refusal()) return r;
  bool ok = intake.feed(req.body);
  req.body.clear();
  return intake.end(ok ? BodyReader::End::complete : BodyReader::End::stopped, ctx, uploads);
}

}  // namespace tessaran
