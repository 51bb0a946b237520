// GeoReader over libmaxminddb. The library maps a file; handing it a sealed
// memory file instead of the database's own path means the bytes are ours
// alone: an operator editing --geo-db in place, or a truncation, cannot
// pull pages out from under a lookup (a mapped file that shrinks raises
// SIGBUS).
#include "edge/geo_reader.h"

#include <fcntl.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaran {

struct GeoReader::Impl {
  MMDB_s db{};
  ~Impl() { MMDB_close(&db); }
};

namespace {

// An anonymous file holding `bytes`, sealed against any change; -1 with
// `error` set when the system refuses.
int sealed_copy(std::string_view bytes, std::string& error) {
  int fd = ::memfd_create("tessaran-geo", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = std::string("cannot hold the database in memory: ") + std::strerror(errno);
    return -1;
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot hold the database in memory: ") + std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      return -1;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = std::string("cannot seal the database in memory: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

GeoReader::GeoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GeoReader::~GeoReader() = default;

std::shared_ptr<const GeoReader> GeoReader::open_bytes(std::string_view bytes, std::string& error) {
  if (bytes.empty()) {
    error = "the file is empty";
    return nullptr;
  }
  int fd = sealed_copy(bytes, error);
  if (fd < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &impl->db);
  int saved_errno = errno;
  ::close(fd);  // the mapping keeps the memory
  if (status != MMDB_SUCCESS) {
    error = MMDB_strerror(status);
    if (status == MMDB_IO_ERROR) error += std::string(": ") + std::strerror(saved_errno);
    // MMDB_open leaves nothing to close after a failure, but says nothing
    // about the struct: clear it so the destructor does not free twice.
    std::memset(&impl->db, 0, sizeof impl->db);
    return nullptr;
  }
  return std::shared_ptr<const GeoReader>(new GeoReader(std::move(impl)));
}

unsigned GeoReader::ip_version() const { return impl_->db.metadata.ip_version; }

CountryLookup GeoReader::country_of(std::span<const std::uint8_t> addr) const {
  CountryLookup unplaced{CountryLookup::Kind::unplaced, {}};
  sockaddr_storage ss{};
  if (addr.size() == 4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, addr.data(), 4);
  } else if (addr.size() == 16) {
    if (impl_->db.metadata.ip_version != 6) return unplaced;
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, addr.data(), 16);
  } else {
    return unplaced;
  }
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_sockaddr(&impl_->db, reinterpret_cast<const sockaddr*>(&ss), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !found.found_entry) return unplaced;
  MMDB_entry_data_s data{};
  int status = MMDB_get_value(&found.entry, &data, "country", "iso_code", nullptr);
  if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return unplaced;
  CountryLookup out{CountryLookup::Kind::code, std::string(data.utf8_string, data.data_size)};
  for (char& c : out.code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace tessaran
