// `_hash`. Arguments are converted left to right and a missing one is
// reported only after the earlier ones were accepted. PBKDF2 rounds above
// 2^32 - 1 are refused rather than cut to 32 bits.
#include "app/hash_module.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/host_glue.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

using Bytes = std::vector<std::uint8_t>;

VmResult raise(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(host_error(vm, vm.exception_class(cls), message));
}

// bytes_or_str_arg: a str's UTF-8 bytes, bytes or bytearray as they are.
std::expected<Bytes, Value> bytes_arg(Vm& vm, std::span<const Value> args, std::size_t i, std::string_view fn,
                                      std::string_view label) {
  auto v = required_arg(vm, args, i, fn);
  if (!v) return std::unexpected(v.error());
  if (auto s = vm.heap.as_str(*v)) return Bytes(s->begin(), s->end());
  if (vm.heap.is_kind(*v, ObjectKind::Bytes) || vm.heap.is_kind(*v, ObjectKind::ByteArray))
    return vm.heap.get(*v).bytes();
  return std::unexpected(
      host_error(vm, vm.exception_class(ExceptionClass::type_error), "_hash: " + std::string(label) + " is bytes or str"));
}

// PBKDF2-HMAC-SHA-256 through EVP_KDF, whose iteration count is 64-bit
// (PKCS5_PBKDF2_HMAC takes an int).
bool pbkdf2(const Bytes& password, const Bytes& salt, std::uint64_t rounds, Bytes& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  int no_checks = 1;  // 1 turns off the SP 800-132 lower bounds, which are not this module's rules
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &no_checks),
      OSSL_PARAM_construct_end()};
  bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

Value new_bytes(Vm& vm, Bytes b) { return host_alloc(vm, HeapObject::make_bytes(std::move(b))); }

VmResult hash_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto data = bytes_arg(vm, args, 0, "sha256", "the message");
  if (!data) return VmResult::err(data.error());
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(data->data(), data->size(), out.data());
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult hash_sha512(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto data = bytes_arg(vm, args, 0, "sha512", "the message");
  if (!data) return VmResult::err(data.error());
  Bytes out(SHA512_DIGEST_LENGTH);
  SHA512(data->data(), data->size(), out.data());
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult hash_hmac_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto key = bytes_arg(vm, args, 0, "hmac_sha256", "the key");
  if (!key) return VmResult::err(key.error());
  auto msg = bytes_arg(vm, args, 1, "hmac_sha256", "the message");
  if (!msg) return VmResult::err(msg.error());
  Bytes out(32);
  unsigned int len = 32;
  HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()), msg->data(), msg->size(), out.data(), &len);
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult hash_pbkdf2_sha256(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto password = bytes_arg(vm, args, 0, "pbkdf2_sha256", "the password");
  if (!password) return VmResult::err(password.error());
  auto salt = bytes_arg(vm, args, 1, "pbkdf2_sha256", "the salt");
  if (!salt) return VmResult::err(salt.error());
  auto r = required_arg(vm, args, 2, "pbkdf2_sha256");
  if (!r) return VmResult::err(r.error());
  std::optional<std::int64_t> rounds;
  if (!r->is_double()) rounds = vm.as_i64(*r);
  if (!rounds) return raise(vm, ExceptionClass::type_error, "pbkdf2_sha256(..., rounds): rounds is an int");
  if (*rounds <= 0) return raise(vm, ExceptionClass::value_error, "pbkdf2_sha256(): rounds must be positive");
  if (*rounds > 0xFFFFFFFFLL)
    return raise(vm, ExceptionClass::value_error, "pbkdf2_sha256(): rounds must be at most 4294967295");
  std::int64_t length = 32;
  if (args.size() > 3 && !args[3].is_double())
    if (auto l = vm.as_i64(args[3])) {
      if (*l < 1 || *l > 1024) return raise(vm, ExceptionClass::value_error, "pbkdf2_sha256(): length is between 1 and 1024");
      length = *l;
    }
  Bytes out(static_cast<std::size_t>(length));
  if (!pbkdf2(*password, *salt, static_cast<std::uint64_t>(*rounds), out))
    return raise(vm, ExceptionClass::value_error, "pbkdf2_sha256(): the key derivation failed");
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult hash_random(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto a = required_arg(vm, args, 0, "random");
  if (!a) return VmResult::err(a.error());
  std::optional<std::int64_t> n;
  if (!a->is_double()) n = vm.as_i64(*a);
  if (!n) return raise(vm, ExceptionClass::type_error, "random(n): n is an int");
  if (*n < 0 || *n > 4096) return raise(vm, ExceptionClass::value_error, "random(n): n is between 0 and 4096");
  Bytes out(static_cast<std::size_t>(*n));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult hash_equal(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto a = bytes_arg(vm, args, 0, "equal", "the first value");
  if (!a) return VmResult::err(a.error());
  auto b = bytes_arg(vm, args, 1, "equal", "the second value");
  if (!b) return VmResult::err(b.error());
  return VmResult::ok(Value::boolean(constant_time_equal(*a, *b)));
}

VmResult init_hash(Vm& vm) {
  Value m = new_native_module(vm, "_hash");
  add_module_function(vm, m, "sha256", hash_sha256);
  add_module_function(vm, m, "sha512", hash_sha512);
  add_module_function(vm, m, "hmac_sha256", hash_hmac_sha256);
  add_module_function(vm, m, "pbkdf2_sha256", hash_pbkdf2_sha256);
  add_module_function(vm, m, "random", hash_random);
  add_module_function(vm, m, "equal", hash_equal);
  return VmResult::ok(m);
}

}  // namespace

void register_hash_module(Vm& vm) { register_module(vm.modules, "_hash", init_hash); }

bool constant_time_equal(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc = acc | static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

}  // namespace tessaran
