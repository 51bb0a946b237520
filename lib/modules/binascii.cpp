// The binascii module: hexadecimal and base64 between bytes and ASCII, and
// CRC-32 (the ISO-HDLC CRC zlib computes). Data is bytes, bytearray or str
// (its UTF-8 form); results are bytes. binascii.Error is ValueError itself.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult err(Value e) { return VmResult::err(e); }

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// The data rule: the bytes of a bytes, bytearray or str value. The view lives
// as long as the value does and no script code runs meanwhile.
std::expected<std::string_view, Value> data_bytes(Vm& vm, Value v, std::string_view fn) {
  if (std::optional<std::string_view> s = vm.heap.as_str(v)) return *s;
  if (vm.heap.is_kind(v, ObjectKind::Bytes) || vm.heap.is_kind(v, ObjectKind::ByteArray)) {
    const std::vector<uint8_t>& b = vm.heap.get(v).bytes();
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return std::unexpected(vm.new_error(
      ExceptionClass::type_error, fmt::format("{}() argument must be bytes or str, not '{}'", fn, vm.type_name(v))));
}

std::expected<std::string_view, Value> data_arg(Vm& vm, std::span<const Value> args, size_t i, std::string_view fn) {
  std::expected<Value, Value> v = required_arg(vm, args, i, fn);
  if (!v) return std::unexpected(v.error());
  return data_bytes(vm, *v, fn);
}

Value new_bytes(Vm& vm, std::vector<uint8_t> b) { return vm.heap.alloc(HeapObject::make_bytes(std::move(b))); }

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

VmResult b_hexlify(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<std::string_view, Value> data = data_arg(vm, args, 0, "hexlify");
  if (!data) return err(data.error());
  std::optional<char> sep;
  if (args.size() >= 2 && !args[1].is_none()) {
    std::expected<std::string_view, Value> s = data_bytes(vm, args[1], "hexlify");
    if (!s) return err(s.error());
    if (!s->empty()) sep = (*s)[0];
  }
  std::vector<uint8_t> out;
  out.reserve(data->size() * (sep ? 3 : 2));
  for (size_t i = 0; i < data->size(); ++i) {
    if (sep && i > 0) out.push_back(uint8_t(*sep));
    unsigned char c = (*data)[i];
    out.push_back(uint8_t(kHexDigits[c >> 4]));
    out.push_back(uint8_t(kHexDigits[c & 15]));
  }
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult b_unhexlify(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<std::string_view, Value> data = data_arg(vm, args, 0, "unhexlify");
  if (!data) return err(data.error());
  if (data->size() % 2 != 0) return err(vm.new_error(ExceptionClass::value_error, "Odd-length string"));
  std::vector<uint8_t> out;
  out.reserve(data->size() / 2);
  for (size_t i = 0; i < data->size(); i += 2) {
    int hi = hex_value((*data)[i]), lo = hex_value((*data)[i + 1]);
    if (hi < 0 || lo < 0) return err(vm.new_error(ExceptionClass::value_error, "Non-hexadecimal digit found"));
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult b_a2b_base64(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<std::string_view, Value> data = data_arg(vm, args, 0, "a2b_base64");
  if (!data) return err(data.error());
  std::vector<uint8_t> out;
  out.reserve(data->size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : *data) {
    if (c == '=') break;  // the fill ends the data, whatever follows it
    int v = base64_value(c);
    if (v < 0) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
      return err(vm.new_error(ExceptionClass::value_error, "Invalid base64-encoded string"));
    }
    acc = (acc << 6 | uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult b_b2a_base64(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  std::expected<std::string_view, Value> data = data_arg(vm, args, 0, "b2a_base64");
  if (!data) return err(data.error());
  bool newline = true;
  if (std::optional<Value> nl = find_kwarg(vm, kwargs, "newline")) {
    // The truth test may run script code; the data is re-read afterwards.
    VmResult t = vm.truth(*nl);
    if (t.is_err()) return t;
    newline = t.value.is_true();
    data = data_bytes(vm, args[0], "b2a_base64");
    if (!data) return err(data.error());
  }
  std::vector<uint8_t> out;
  out.reserve((data->size() + 2) / 3 * 4 + 1);
  size_t i = 0;
  for (; i + 3 <= data->size(); i += 3) {
    uint32_t n = uint32_t(uint8_t((*data)[i])) << 16 | uint32_t(uint8_t((*data)[i + 1])) << 8 |
                 uint32_t(uint8_t((*data)[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(uint8_t(kBase64Alphabet[(n >> shift) & 63]));
  }
  size_t rest = data->size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t((*data)[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t((*data)[i + 1])) << 8;
    out.push_back(uint8_t(kBase64Alphabet[(n >> 18) & 63]));
    out.push_back(uint8_t(kBase64Alphabet[(n >> 12) & 63]));
    out.push_back(rest == 2 ? uint8_t(kBase64Alphabet[(n >> 6) & 63]) : uint8_t('='));
    out.push_back('=');
  }
  if (newline) out.push_back('\n');
  return VmResult::ok(new_bytes(vm, std::move(out)));
}

VmResult b_crc32(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<std::string_view, Value> data = data_arg(vm, args, 0, "crc32");
  if (!data) return err(data.error());
  uint32_t start = 0;
  // Only an int or bool sets the start; any other second argument is ignored.
  if (args.size() >= 2)
    if (std::optional<int64_t> v = vm.as_i64(args[1])) start = uint32_t(uint64_t(*v));
  uint32_t c = ~start;
  for (unsigned char b : *data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return VmResult::ok(vm.new_int(int64_t(~c)));
}

}  // namespace

VmResult init_binascii_module(Vm& vm) {
  Value m = new_native_module(vm, "binascii");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "a2b_base64", b_a2b_base64);
  add_module_function(vm, m, "b2a_base64", b_b2a_base64);
  add_module_function(vm, m, "hexlify", b_hexlify);
  add_module_function(vm, m, "unhexlify", b_unhexlify);
  // The second names share the functions and their messages.
  add_module_function(vm, m, "b2a_hex", b_hexlify);
  add_module_function(vm, m, "a2b_hex", b_unhexlify);
  add_module_function(vm, m, "crc32", b_crc32);
  add_module_value(vm, m, "Error", vm.exception_class(ExceptionClass::value_error));
  return VmResult::ok(m);
}

}  // namespace tessaran
