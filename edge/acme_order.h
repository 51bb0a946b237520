// acme_order: one certificate for the names, proved with http-01: the
// order, its authorizations (tokens published in the ChallengeStore before
// the CA is told to validate and withdrawn however the flow ends), polling,
// finalize with a fresh P-256 key and its CSR, and the chain's download.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "edge/acme_clock.h"
#include "edge/acme_proto.h"
#include "edge/challenge.h"

#include <openssl/types.h>

namespace tessaran {

struct IssuedCert {
  std::string chain_pem;  // exactly as downloaded
  std::string key_pem;    // PKCS#8 "PRIVATE KEY"
};

// First wait 250 ms, each further wait doubled, 30 s from the start.
struct PollSchedule {
  std::chrono::milliseconds first{250};
  double factor = 2.0;
  std::chrono::milliseconds timeout{30000};
};

// Errors begin with the step: "new order: ", "authorization: ", "the CA
// offered no Http01 challenge", "an identifier that is not a name: ",
// "challenge: ", "validation: ", "finalize: ", "certificate: ".
[[nodiscard]] std::expected<IssuedCert, std::string> acme_order(AcmeAccount& account,
                                                                const std::vector<std::string>& names,
                                                                ChallengeStore& store, AcmeClock& clock,
                                                                PollSchedule schedule = {});

// A DER certificate signing request naming every name (as subjectAltName
// DNS entries, the first also as CN), signed by key_pem's key.
[[nodiscard]] std::expected<std::string, std::string> make_csr(const std::vector<std::string>& names,
                                                               EVP_PKEY* key);

}  // namespace tessaran
