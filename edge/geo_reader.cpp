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

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tessaran {

struct GeoReader::Impl {
  MMDB_s db{};
  std::uint64_t id = 0;  // unique per opened reader, never reused: the decode cache's key
  ~Impl() { MMDB_close(&db); }
};

namespace {

std::atomic<std::uint64_t> next_reader_id{1};

// Each thread's answers for the records it decoded last, by (reader, data
// offset): a database has a few hundred distinct records (one per country),
// and a record never changes once its reader is open, so most lookups skip
// the decoding of the record's map.
struct DecodeCache {
  struct Entry {
    std::uint64_t reader = 0;  // 0: empty
    std::uint32_t offset = 0;
    CountryLookup answer;
  };
  static constexpr std::size_t kSize = 1024;
  Entry entries[kSize];
  Entry& slot(std::uint32_t offset) { return entries[(offset * 2654435761u) >> 22 & (kSize - 1)]; }
};
thread_local DecodeCache decode_cache;

CountryLookup decode_country(MMDB_entry_s entry) {
  CountryLookup unplaced{CountryLookup::Kind::unplaced, {}};
  MMDB_entry_data_s data{};
  int status = MMDB_get_value(&entry, &data, "country", "iso_code", nullptr);
  if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return unplaced;
  CountryLookup out{CountryLookup::Kind::code, std::string(data.utf8_string, data.data_size)};
  for (char& c : out.code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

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
  impl->id = next_reader_id.fetch_add(1);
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
  // Only the address's own form is cleared, not a 128-byte sockaddr_storage
  // per lookup.
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } sa;
  if (addr.size() == 4) {
    sa.v4 = sockaddr_in{};
    sa.v4.sin_family = AF_INET;
    std::memcpy(&sa.v4.sin_addr, addr.data(), 4);
  } else if (addr.size() == 16) {
    if (impl_->db.metadata.ip_version != 6) return unplaced;
    sa.v6 = sockaddr_in6{};
    sa.v6.sin6_family = AF_INET6;
    std::memcpy(&sa.v6.sin6_addr, addr.data(), 16);
  } else {
    return unplaced;
  }
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_sockaddr(&impl_->db, reinterpret_cast<const sockaddr*>(&sa), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !found.found_entry) return unplaced;
  DecodeCache::Entry& e = decode_cache.slot(found.entry.offset);
  if (e.reader != impl_->id || e.offset != found.entry.offset) {
    e.answer = decode_country(found.entry);
    e.reader = impl_->id;
    e.offset = found.entry.offset;
  }
  return e.answer;
}

}  // namespace tessaran
