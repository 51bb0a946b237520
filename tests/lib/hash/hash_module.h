// The _hash host module (digests, HMAC, PBKDF2, random bytes, constant-time
// comparison) over OpenSSL, as the server registers it for an app's
// runtime. Here it serves the tests of hashlib, hmac and secrets; the
// server's own host module can take this code as it stands.
#pragma once

#include "vm/result.h"
#include "vm/vm.h"

namespace tessaran {

// The ModuleInit of "_hash": sha256, sha512, hmac_sha256, pbkdf2_sha256,
// random, equal, in that order.
VmResult init_hash_module(Vm& vm);

}  // namespace tessaran
