// `_upload`. An id is good only while its request is in flight; the table
// lookup copies the path so file work happens outside the table's lock.
#include "app/upload_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/host_glue.h"
#include "app/upload_table.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGone = "this upload is no longer available: it belongs to the request that carried it";

// Reads the first argument as an id; the error side holds a script exception ready to return. A
// negative int wraps, so -1 becomes the largest 64-bit id.
std::expected<std::uint64_t, Value> upload_id(Vm& vm, std::span<const Value> args, std::string_view fn) {
  auto v = required_arg(vm, args, 0, fn);
  if (!v) return std::unexpected(v.error());
  auto id = vm.expect_int(*v, fn);
  if (!id) return std::unexpected(id.error());
  return static_cast<std::uint64_t>(*id);
}

Value value_error(Vm& vm, std::string_view message) {
  return vm.new_error(ExceptionClass::value_error, std::string(message));
}

VmResult upload_read(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto id = upload_id(vm, args, "read");
  if (!id) return VmResult::err(id.error());
  auto path = with_upload(*id);
  if (!path) return VmResult::err(value_error(vm, kGone));
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs the process executes.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::vector<std::uint8_t> data;
  if (fd >= 0) {
    std::uint8_t buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) {
          // close() may overwrite errno, so the read's error is kept across it for the message
          // below. Setting fd to -1 then sends a failed read down the same path as a failed open,
          // and the bytes gathered so far are dropped.
          int e = errno;
          ::close(fd);
          errno = e;
          fd = -1;
        }
        break;
      }
      data.insert(data.end(), buf, buf + n);
    }
  }
  if (fd < 0) return VmResult::err(value_error(vm, path->string() + ": " + std::strerror(errno)));
  ::close(fd);
  return VmResult::ok(host_alloc_bytes(vm, std::move(data)));
}

// Moves the upload to the given path and returns its size in bytes. A rename is tried first, and a
// copy followed by removal of the source takes over when it fails.
VmResult upload_save(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto id = upload_id(vm, args, "save");
  if (!id) return VmResult::err(id.error());
  std::optional<std::string_view> dest_text;
  // A missing path and one that is not a str end in the same type error, before the table is
  // consulted.
  if (args.size() >= 2) dest_text = vm.heap.as_str(args[1]);
  if (!dest_text) return VmResult::err(vm.new_error(ExceptionClass::type_error, "save() needs a path"));
  fs::path dest(*dest_text);
  auto path = with_upload(*id);
  if (!path) return VmResult::err(value_error(vm, kGone));
  std::error_code ec;
  // For "out/a.txt" this makes "out"; a bare "a.txt" has no parent to make. An error here is
  // dropped, since the rename and copy then fail and report the cause.
  if (dest.has_parent_path() && !dest.parent_path().empty()) fs::create_directories(dest.parent_path(), ec);
  ec.clear();
  // Measured before the rename, after which the old path no longer names the file. A failed
  // measurement reports 0 instead of stopping the save.
  std::uintmax_t size = fs::file_size(*path, ec);
  if (ec) size = 0;
  ec.clear();
  fs::rename(*path, dest, ec);
  if (!ec) return VmResult::ok(vm.new_int(static_cast<std::int64_t>(size)));
  ec.clear();
  // Rename cannot cross file systems, but a copy can. Overwriting matches rename, which also
  // replaces an existing file.
  fs::copy_file(*path, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return VmResult::err(value_error(vm, dest.string() + ": " + ec.message()));
  std::uintmax_t copied = fs::file_size(dest, ec);
  if (ec) copied = 0;
  ::unlink(path->c_str());
  return VmResult::ok(vm.new_int(static_cast<std::int64_t>(copied)));
}

VmResult upload_discard(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto id = upload_id(vm, args, "discard");
  if (!id) return VmResult::err(id.error());
  std::uint64_t one = *id;
  release_uploads(std::span<const std::uint64_t>(&one, 1));
  return VmResult::ok(Value::none());
}

VmResult init_upload(Vm& vm) {
  Value m = new_native_module(vm, "_upload");
  add_module_function(vm, m, "read", upload_read);
  add_module_function(vm, m, "save", upload_save);
  add_module_function(vm, m, "discard", upload_discard);
  return VmResult::ok(m);
}

}  // namespace

void register_upload_module(Vm& vm) { register_module(vm.modules, "_upload", init_upload); }

}  // namespace tessaran
