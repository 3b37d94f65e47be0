/*
 * Calls OpenSSL's crypto initialisation with configuration loading switched off, and ends the
 * program through fatal if it fails.
 */
#include "core/base/crypto_library.h"

#include <openssl/crypto.h>

#include "core/base/fatal.h"

namespace tonvik {

void init_crypto_library() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) fatal("crypto library initialisation failed");
}

}  // namespace tonvik
