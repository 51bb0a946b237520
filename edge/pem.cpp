// PEM certificate files with OpenSSL's PEM reader, X.509 parser and key
// generator. Every function keeps its objects in owning handles, so an early
// return frees what was made.
#include "edge/pem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "vm/text.h"

namespace tessaran {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

BioPtr mem_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// One PEM section: its label and decoded contents.
struct PemSection {
  std::string name;
  std::string data;
};

// Every section of the text, in order; the error is the reader's text.
std::expected<std::vector<PemSection>, std::string> read_sections(std::string_view text) {
  std::vector<PemSection> out;
  BioPtr bio = mem_bio(text);
  if (!bio) return std::unexpected(std::string("out of memory"));
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return out;  // the end of the sections
      }
      return std::unexpected(openssl_error_text("malformed PEM"));
    }
    out.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

X509Ptr first_cert(std::string_view pem) {
  BioPtr bio = mem_bio(pem);
  X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return x;
}


}  // namespace

std::expected<std::shared_ptr<const CertKey>, std::string> load_pem_cert(std::string_view chain_pem,
                                                                        std::string_view key_pem) {
  auto sections = read_sections(chain_pem);
  if (!sections) return std::unexpected("the certificate is not PEM: " + sections.error());
  std::vector<X509Ptr> chain;
  for (const auto& s : *sections) {
    if (s.name != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(s.data.size())));
    if (!x) return std::unexpected("the certificate is not PEM: " + openssl_error_text("not an X.509 certificate"));
    chain.push_back(std::move(x));
  }
  if (chain.empty()) return std::unexpected(std::string("no certificate in the PEM"));

  auto keys = read_sections(key_pem);
  if (!keys) return std::unexpected("the private key is not PEM: " + keys.error());
  const PemSection* key_section = nullptr;
  for (const auto& s : *keys) {
    if (s.name == "RSA PRIVATE KEY" || s.name == "PRIVATE KEY" || s.name == "EC PRIVATE KEY") {
      key_section = &s;
      break;
    }
  }
  if (!key_section) return std::unexpected(std::string("the private key is not PEM: no private key section found"));
  const auto* p = reinterpret_cast<const unsigned char*>(key_section->data.data());
  long len = static_cast<long>(key_section->data.size());
  PkeyPtr key;
  if (key_section->name == "RSA PRIVATE KEY")
    key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len));
  else if (key_section->name == "EC PRIVATE KEY")
    key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len));
  else
    key.reset(d2i_AutoPrivateKey(nullptr, &p, len));
  if (!key) return std::unexpected("the private key: " + openssl_error_text("unsupported key"));

  ERR_clear_error();
  if (X509_check_private_key(chain.front().get(), key.get()) != 1)
    return std::unexpected("the key does not belong to the certificate: " + openssl_error_text("key values mismatch"));

  std::vector<X509*> raw;
  raw.reserve(chain.size());
  for (auto& x : chain) raw.push_back(x.release());
  return std::make_shared<const CertKey>(std::move(raw), key.release());
}

std::expected<PemPair, std::string> placeholder_cert(const std::vector<std::string>& names, std::uint32_t days) {
  ERR_clear_error();
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected("placeholder key: " + openssl_error_text("key generation failed"));
  auto fail = [](std::string_view what) { return std::unexpected("placeholder: " + openssl_error_text(what)); };

  X509Ptr x(X509_new());
  if (!x || X509_set_version(x.get(), 2) != 1) return fail("cannot make a certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail("no random serial");
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()))) {
    BN_free(bn);
    return fail("no serial");
  }
  BN_free(bn);
  std::time_t now = std::time(nullptr);
  if (!X509_time_adj_ex(X509_getm_notBefore(x.get()), 0, 0, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(x.get()), static_cast<int>(days), 0, &now))
    return fail("validity");
  X509_NAME* subject = X509_get_subject_name(x.get());
  const auto* cn = reinterpret_cast<const unsigned char*>("tessaran placeholder");
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), subject) != 1)
    return fail("subject");
  if (X509_set_pubkey(x.get(), key.get()) != 1) return fail("public key");

  GENERAL_NAMES* sans = sk_GENERAL_NAME_new_null();
  if (!sans) return fail("subjectAltName");
  auto free_sans = [&] { GENERAL_NAMES_free(sans); };
  for (const auto& n : names) {
    unsigned char ip[16];
    int iplen = 0;
    if (inet_pton(AF_INET, n.c_str(), ip) == 1) iplen = 4;
    else if (inet_pton(AF_INET6, n.c_str(), ip) == 1) iplen = 16;
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (!g) {
      free_sans();
      return fail("subjectAltName");
    }
    if (iplen) {
      ASN1_OCTET_STRING* o = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(o, ip, iplen);
      GENERAL_NAME_set0_value(g, GEN_IPADD, o);
    } else {
      bool ascii = !n.empty();
      for (unsigned char c : n) ascii = ascii && c > 0x20 && c < 0x7f;
      if (!ascii) {
        GENERAL_NAME_free(g);
        free_sans();
        return std::unexpected("placeholder: the name " + n + " is neither an address nor ASCII text");
      }
      ASN1_IA5STRING* s = ASN1_IA5STRING_new();
      ASN1_STRING_set(s, n.data(), static_cast<int>(n.size()));
      GENERAL_NAME_set0_value(g, GEN_DNS, s);
    }
    sk_GENERAL_NAME_push(sans, g);
  }
  int added = X509_add1_ext_i2d(x.get(), NID_subject_alt_name, sans, 0, X509V3_ADD_DEFAULT);
  free_sans();
  if (added != 1) return fail("subjectAltName");
  if (X509_sign(x.get(), key.get(), EVP_sha256()) == 0) return fail("signing");

  BioPtr cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), x.get()) != 1 ||
      PEM_write_bio_PKCS8PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("PEM output");
  auto text_of = [](BIO* b) {
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<std::size_t>(n));
  };
  return PemPair{text_of(cb.get()), text_of(kb.get())};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("read error"));
  return s.str();
}

std::expected<std::filesystem::path, std::string> write_sibling_synced(const std::filesystem::path& path,
                                                                      std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("new");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(tmp.string() + ": " + std::strerror(errno));
  // An older sibling may have other bits: the contents may be a key.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(tmp.string() + ": " + std::strerror(e));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(tmp.string() + ": " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(tmp.string() + ": " + std::strerror(e));
  }
  return tmp;
}

std::expected<void, std::string> write_file_checked(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = write_sibling_synced(path, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  return {};
}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = make_private_dir(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(dir.string() + ": " + std::strerror(errno));
  return {};
}

std::optional<std::int64_t> cert_days_left(std::string_view cert_pem) {
  return cert_days_left_at(cert_pem, std::time(nullptr));
}

std::optional<std::int64_t> cert_days_left_at(std::string_view cert_pem, std::time_t now) {
  X509Ptr x = first_cert(cert_pem);
  if (!x) return std::nullopt;
  ASN1_TIME* from = ASN1_TIME_set(nullptr, now);
  if (!from) return std::nullopt;
  int days = 0, secs = 0;
  int ok = ASN1_TIME_diff(&days, &secs, from, X509_get0_notAfter(x.get()));
  ASN1_TIME_free(from);
  if (ok != 1) return std::nullopt;
  std::int64_t total = static_cast<std::int64_t>(days) * 86400 + secs;
  return total / 86400;  // C++ division truncates toward zero
}

std::optional<std::int64_t> cert_seconds_until_valid(std::string_view cert_pem) {
  X509Ptr x = first_cert(cert_pem);
  if (!x) return std::nullopt;
  int days = 0, secs = 0;
  if (ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notBefore(x.get())) != 1) return std::nullopt;
  return static_cast<std::int64_t>(days) * 86400 + secs;
}

std::optional<std::vector<std::string>> cert_names_host(std::string_view cert_pem,
                                                        const std::vector<std::string>& names) {
  X509Ptr x = first_cert(cert_pem);
  if (!x) return std::nullopt;
  std::vector<std::string> dns;
  int crit = 0;
  // NULL with crit -2 when the extension occurs more than once: names nothing.
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, &crit, nullptr));
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
      if (g->type != GEN_DNS) continue;
      const ASN1_IA5STRING* s = g->d.dNSName;
      dns.push_back(ascii_lower(
          std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s))));
    }
    GENERAL_NAMES_free(sans);
  }
  std::vector<std::string> missing;
  for (const auto& n : names) {
    std::string l = ascii_lower(n);
    bool found = false;
    for (const auto& d : dns) found = found || d == l;
    if (!found) missing.push_back(n);
  }
  if (missing.empty()) return std::nullopt;
  return missing;
}

}  // namespace tessaran
