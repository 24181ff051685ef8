/*
 * Wraps OpenSSL's random generator and its one-call SHA-256 digest; the two functions share no
 * state.
 */
#include "util/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace util {

std::optional<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // OpenSSL reports success as 1; on any other result the buffer is dropped, so the caller never
  // takes its zeros for random bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::nullopt;
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace util
