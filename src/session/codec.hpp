// The signed, encrypted cookie token: "iv+ciphertext | expiry | signature".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The signing key and the AES key of one generation of cookies.
class KeySet {
 public:
  const std::string& hmacKey() const { return hmacKey_; }
  const std::string& blockKey() const { return blockKey_; }
  // HMAC-SHA256 already keyed; callers work on a copy. Defined beside OpenSSL, so
  // that what includes this header does not see it.
  struct Mac;
  const Mac& macTemplate() const { return *mac_; }

 private:
  // Only makeKeySet builds one, so a key set always has usable key lengths.
  KeySet() = default;
  friend std::expected<KeySet, std::string> makeKeySet(std::string_view, std::string_view);
  std::string hmacKey_;
  std::string blockKey_;
  std::shared_ptr<Mac> mac_;
};

// Checks the signing key first: "hmacKey length must be at least 32 bytes", then
// "blockKey length must be 16, 24 or 32 bytes"; fails too when OpenSSL lacks HMAC-SHA256.
std::expected<KeySet, std::string> makeKeySet(std::string_view hmacKey, std::string_view blockKey);

inline constexpr std::size_t kMaxTokenLength = 4096;

class CookieStore {
 public:
  // Tokens are issued with `current`; `older` key sets are only tried when reading.
  explicit CookieStore(KeySet current, std::vector<KeySet> older = {});

  // Encrypts and signs payload for the cookie called name. Fails when no random bytes
  // are available or the token would exceed 4096 characters.
  std::expected<std::string, std::string> encode(std::string_view name, std::string_view payload,
                                                 std::int64_t expiryNanos) const;

  // The payload of a token that verifies under one of the key sets and has not expired
  // at nowNanos; nullopt for anything else (the caller starts a new session).
  std::optional<std::string> decode(std::string_view name, std::string_view token,
                                    std::int64_t nowNanos) const;

 private:
  KeySet current_;
  std::vector<KeySet> older_;
};

}  // namespace session
