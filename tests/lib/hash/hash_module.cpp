// _hash over OpenSSL. Every function is synchronous and keeps no state; byte
// arguments are bytes, bytearray or str (as UTF-8), converted left to right
// so that a bad earlier argument is reported before a missing later one.
#include "hash_module.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"

namespace tessaran {

namespace {

using Bytes = std::vector<uint8_t>;

Value bytes_value(Vm& vm, Bytes b) { return vm.heap.alloc(HeapObject::make_bytes(std::move(b))); }

VmResult fail(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(vm.new_error(cls, message));
}

// args[index] as bytes: str as its UTF-8 text; label names it in the refusal.
std::expected<Bytes, Value> bytes_or_str_arg(Vm& vm, std::span<const Value> args, size_t index,
                                             std::string_view fn, std::string_view label) {
  std::expected<Value, Value> v = required_arg(vm, args, index, fn);
  if (!v) return std::unexpected(v.error());
  if (std::optional<std::string_view> s = vm.heap.as_str(*v)) return Bytes(s->begin(), s->end());
  if (vm.heap.is_kind(*v, ObjectKind::Bytes) || vm.heap.is_kind(*v, ObjectKind::ByteArray))
    return vm.heap.get(*v).bytes();
  return std::unexpected(vm.new_error(ExceptionClass::type_error, "_hash: " + std::string(label) + " is bytes or str"));
}

VmResult digest(Vm& vm, std::span<const Value> args, std::string_view fn, const EVP_MD* md) {
  std::expected<Bytes, Value> data = bytes_or_str_arg(vm, args, 0, fn, "the message");
  if (!data) return VmResult::err(data.error());
  Bytes out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EVP_Digest(data->data(), data->size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return VmResult::ok(bytes_value(vm, std::move(out)));
}

VmResult hash_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return digest(vm, args, "sha256", EVP_sha256());
}

VmResult hash_sha512(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return digest(vm, args, "sha512", EVP_sha512());
}

VmResult hash_hmac_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Bytes, Value> key = bytes_or_str_arg(vm, args, 0, "hmac_sha256", "the key");
  if (!key) return VmResult::err(key.error());
  std::expected<Bytes, Value> msg = bytes_or_str_arg(vm, args, 1, "hmac_sha256", "the message");
  if (!msg) return VmResult::err(msg.error());
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key->data(), int(key->size()), msg->data(), msg->size(), out.data(), &len);
  out.resize(len);
  return VmResult::ok(bytes_value(vm, std::move(out)));
}

bool pbkdf2(const Bytes& password, const Bytes& salt, uint64_t rounds, Bytes& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest_name[] = "SHA256";
  int pkcs5 = 1;  // RFC 8018 as written: no SP 800-132 minimums on salt or rounds
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<uint8_t*>(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end(),
  };
  bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

VmResult hash_pbkdf2_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Bytes, Value> password = bytes_or_str_arg(vm, args, 0, "pbkdf2_sha256", "the password");
  if (!password) return VmResult::err(password.error());
  std::expected<Bytes, Value> salt = bytes_or_str_arg(vm, args, 1, "pbkdf2_sha256", "the salt");
  if (!salt) return VmResult::err(salt.error());
  std::expected<Value, Value> rounds_arg = required_arg(vm, args, 2, "pbkdf2_sha256");
  if (!rounds_arg) return VmResult::err(rounds_arg.error());
  std::optional<int64_t> rounds = vm.as_i64(*rounds_arg);
  if (!rounds) return fail(vm, ExceptionClass::type_error, "pbkdf2_sha256(..., rounds): rounds is an int");
  if (*rounds <= 0) return fail(vm, ExceptionClass::value_error, "pbkdf2_sha256(): rounds must be positive");
  // The count is an unsigned 32-bit number: a larger one is refused rather
  // than cut to its low bits.
  if (*rounds > int64_t(UINT32_MAX))
    return fail(vm, ExceptionClass::value_error, "pbkdf2_sha256(): rounds must be at most 4294967295");
  int64_t length = 32;
  if (args.size() > 3) {
    if (std::optional<int64_t> l = vm.as_i64(args[3])) {
      if (*l < 1 || *l > 1024)
        return fail(vm, ExceptionClass::value_error, "pbkdf2_sha256(): length is between 1 and 1024");
      length = *l;
    }
  }
  Bytes out(static_cast<size_t>(length));
  if (!pbkdf2(*password, *salt, uint64_t(*rounds), out))
    return fail(vm, ExceptionClass::runtime_error, "pbkdf2_sha256(): the key derivation failed");
  return VmResult::ok(bytes_value(vm, std::move(out)));
}

VmResult hash_random(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> n_arg = required_arg(vm, args, 0, "random");
  if (!n_arg) return VmResult::err(n_arg.error());
  std::optional<int64_t> n = vm.as_i64(*n_arg);
  if (!n) return fail(vm, ExceptionClass::type_error, "random(n): n is an int");
  if (*n < 0 || *n > 4096) return fail(vm, ExceptionClass::value_error, "random(n): n is between 0 and 4096");
  Bytes out(static_cast<size_t>(*n));
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got > 0) {
      filled += size_t(got);
    } else if (got < 0 && errno != EINTR) {
      // Never hand out bytes that did not come from the source.
      return fail(vm, ExceptionClass::runtime_error, "random(n): the system's random source failed");
    }
  }
  return VmResult::ok(bytes_value(vm, std::move(out)));
}

VmResult hash_equal(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Bytes, Value> a = bytes_or_str_arg(vm, args, 0, "equal", "the first value");
  if (!a) return VmResult::err(a.error());
  std::expected<Bytes, Value> b = bytes_or_str_arg(vm, args, 1, "equal", "the second value");
  if (!b) return VmResult::err(b.error());
  if (a->size() != b->size()) return VmResult::ok(Value::boolean(false));
  uint8_t diff = 0;
  for (size_t i = 0; i < a->size(); ++i) diff |= uint8_t((*a)[i] ^ (*b)[i]);
  return VmResult::ok(Value::boolean(diff == 0));
}

}  // namespace

VmResult init_hash_module(Vm& vm) {
  Value m = new_native_module(vm, "_hash");
  add_module_function(vm, m, "sha256", hash_sha256);
  add_module_function(vm, m, "sha512", hash_sha512);
  add_module_function(vm, m, "hmac_sha256", hash_hmac_sha256);
  add_module_function(vm, m, "pbkdf2_sha256", hash_pbkdf2_sha256);
  add_module_function(vm, m, "random", hash_random);
  add_module_function(vm, m, "equal", hash_equal);
  return VmResult::ok(m);
}

}  // namespace tessaran
