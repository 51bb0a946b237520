// prepare_sessions and the sessions cell.
#include "signin/session_settings.h"

#include <openssl/evp.h>

#include "ops/settings.h"
#include "signin/signing_secret.h"

namespace tessaran {

namespace {

SetOnce<std::optional<SessionSettings>> session_cell;

}  // namespace

std::array<unsigned char, 32> session_key(std::string_view secret) {
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const unsigned char zero = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, kSessionKeyLabel.data(), kSessionKeyLabel.size()) == 1 &&
            EVP_DigestUpdate(ctx, &zero, 1) == 1 && EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) std::abort();  // SHA-256 is always there; a key of zeros must never be used
  return out;
}

std::expected<std::optional<SessionSettings>, std::string> make_session_settings(const SessionInputs& in) {
  if (!in.wants_session && !in.has_session_provider) return std::optional<SessionSettings>();
  SessionSettings s;
  if (in.name) s.cookie_name = *in.name;
  else if (in.app_module) s.cookie_name = *in.app_module + "_session";
  else s.cookie_name = "tessaran_session";
  std::filesystem::path secret_path = in.secret ? *in.secret : in.app_dir / ".tessaran_session_secret";
  if (in.served_dir && in.path_within && in.path_within(secret_path, *in.served_dir))
    return std::unexpected("the session secret " + secret_path.string() + " is inside the served directory " +
                           in.served_dir->string() +
                           ": it would be downloadable, and whoever has it can sign in as anybody. Put it outside.");
  if (in.ttl <= 0) return std::unexpected(std::string("--session-ttl must be a positive number of seconds"));
  s.ttl = in.ttl;
  auto secret = load_signing_secret(secret_path);
  if (!secret) return std::unexpected(secret.error());
  s.revocation_file = secret_path.parent_path() / ".tessaran_session_revoked";
  s.subject_key = in.session_subject ? *in.session_subject : "user";
  s.secure = !in.insecure;
  s.revocations = std::make_shared<RevocationTable>(s.revocation_file);
  load_revocations(*s.revocations);
  s.cipher = session_key(*secret);
  return std::optional<SessionSettings>(std::move(s));
}

std::expected<void, std::string> prepare_sessions(const SessionInputs& in) {
  auto made = make_session_settings(in);
  if (!made) return std::unexpected(made.error());
  session_cell.set(std::move(*made));
  return {};
}

const SessionSettings* sessions() {
  const auto* cell = session_cell.get();
  if (!cell || !*cell) return nullptr;
  return &**cell;
}

}  // namespace tessaran
