/*
 * Turns a session payload into an encrypted, signed token with an expiry, and back. A token is
 * three fields joined by '|': base64url of a 16-byte random vector and the AES-CTR ciphertext, the
 * expiry as a decimal number, and an HMAC-SHA256 over the cookie name and the first two fields.
 * Decoding checks the signature before it looks at the expiry or decrypts. New tokens use the
 * current key set, and decoding falls back to the older sets, so cookies outlive a key change.
 */
#include "session/codec.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "util/base64.hpp"
#include "metrics/metrics.hpp"

namespace session {

// Owns a MAC context that makeKeySet has already keyed. Copies of a KeySet share it through a
// shared_ptr, so it serves only as a template that sign() duplicates.
struct KeySet::Mac {
  explicit Mac(EVP_MAC_CTX* c) : ctx(c, &EVP_MAC_CTX_free) {}
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx;
};

namespace {

constexpr std::size_t kIVSize = 16;

// Fetched once: an implicit fetch on every call costs more than the cryptography.
struct Algorithms {
  // A fetch that fails leaves a null pointer here; makeKeySet checks the ones it needs and reports
  // the failure.
  EVP_CIPHER* ctr128 = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  EVP_CIPHER* ctr192 = EVP_CIPHER_fetch(nullptr, "AES-192-CTR", nullptr);
  EVP_CIPHER* ctr256 = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};

const Algorithms& algorithms() {
  // The language initialises a local static once, even when several threads arrive together, so
  // the fetches are not repeated.
  static const Algorithms algs;
  return algs;
}

const EVP_CIPHER* cipherFor(const KeySet& keys) {
  switch (keys.blockKey().size()) {
    case 16:
      return algorithms().ctr128;
    case 24:
      return algorithms().ctr192;
    // Stands for 32 bytes, the one other length makeKeySet accepts.
    default:
      return algorithms().ctr256;
  }
}

// CTR mode: encryption and decryption are the same operation.
std::optional<std::string> applyCTR(const KeySet& keys, std::string_view iv, std::string_view in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || cipherFor(keys) == nullptr) return std::nullopt;
  const auto* key = reinterpret_cast<const unsigned char*>(keys.blockKey().data());
  const auto* ivp = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_EncryptInit_ex(ctx.get(), cipherFor(keys), nullptr, key, ivp) != 1) return std::nullopt;
  // CTR is a stream mode: the output is as long as the input, with no padding and no final block
  // to collect. Empty input skips the update and gives an empty string.
  std::string out(in.size(), '\0');
  int len = 0;
  if (!in.empty() && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()),
                                       &len, reinterpret_cast<const unsigned char*>(in.data()),
                                       static_cast<int>(in.size())) != 1) {
    return std::nullopt;
  }
  return out;
}

// base64url of HMAC-SHA256(name || field1 || field2).
std::optional<std::string> sign(const KeySet& keys, std::string_view name, std::string_view field1,
                                std::string_view field2) {
  // Working on a duplicate saves the key setup on each call and leaves the shared template in its
  // freshly keyed state for the next one.
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      EVP_MAC_CTX_dup(keys.macTemplate().ctx.get()), &EVP_MAC_CTX_free);
  if (!ctx) return std::nullopt;
  auto update = [&](std::string_view part) {
    return EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part.data()),
                          part.size()) == 1;
  };
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t macLen = 0;
  if (!update(name) || !update(field1) || !update(field2) ||
      EVP_MAC_final(ctx.get(), mac.data(), &macLen, mac.size()) != 1) {
    return std::nullopt;
  }
  return util::encodeBase64URL(std::string_view(reinterpret_cast<const char*>(mac.data()), macLen));
}

std::optional<std::string> decodeWith(const KeySet& keys, std::string_view name,
                                      std::string_view field1, std::string_view field2,
                                      std::string_view field3, std::int64_t nowNanos) {
  auto expected = sign(keys, name, field1, field2);
  // The sizes must match first, because CRYPTO_memcmp reads field3.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ, so timing does not tell how much
  // of a signature was right.
  if (!expected || expected->size() != field3.size() ||
      CRYPTO_memcmp(expected->data(), field3.data(), field3.size()) != 0) {
    return std::nullopt;
  }
  std::int64_t expiry = 0;
  auto [end, ec] = std::from_chars(field2.data(), field2.data() + field2.size(), expiry);
  // from_chars stops at the first character that does not fit, so "123x" parses as 123 but leaves
  // end short of the field and is refused. An empty or overflowing number sets ec.
  if (ec != std::errc{} || end != field2.data() + field2.size() || field2.empty()) {
    return std::nullopt;
  }
  // A token whose expiry equals the current time is still accepted.
  if (expiry < nowNanos) return std::nullopt;
  auto raw = util::decodeBase64URL(field1);
  // Exactly 16 bytes are enough: that is a vector followed by an empty payload. Anything shorter
  // would leave applyCTR without a full vector.
  if (!raw || raw->size() < kIVSize) return std::nullopt;
  std::string_view all(*raw);
  return applyCTR(keys, all.substr(0, kIVSize), all.substr(kIVSize));
}

}  // namespace

std::expected<KeySet, std::string> makeKeySet(std::string_view hmacKey, std::string_view blockKey) {
  if (hmacKey.size() < 32) return std::unexpected("hmacKey length must be at least 32 bytes");
  if (blockKey.size() != 16 && blockKey.size() != 24 && blockKey.size() != 32) {
    return std::unexpected("blockKey length must be 16, 24 or 32 bytes");
  }
  KeySet keys;
  keys.hmacKey_ = std::string(hmacKey);
  keys.blockKey_ = std::string(blockKey);
  const char* noKeyText = "failed to set up HMAC-SHA256 for the session cookie";
  if (algorithms().hmac == nullptr || cipherFor(keys) == nullptr) {
    return std::unexpected(noKeyText);
  }
  // The new context may be null, which is why ctx is tested before it is keyed below.
  keys.mac_ = std::make_shared<KeySet::Mac>(EVP_MAC_CTX_new(algorithms().hmac));
  // A writable array because the OpenSSL call takes a char*; the size 0 passed with it makes
  // OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!keys.mac_->ctx ||
      EVP_MAC_init(keys.mac_->ctx.get(), reinterpret_cast<const unsigned char*>(keys.hmacKey_.data()),
                   keys.hmacKey_.size(), params) != 1) {
    return std::unexpected(noKeyText);
  }
  return keys;
}

namespace {

// Initialisation vectors from the system's generator, drawn a page at a time per thread:
// one call per 256 cookies instead of one each. The vectors are sent in the clear, so
// holding them in memory first hides nothing that needs hiding.
std::optional<std::array<unsigned char, kIVSize>> randomIV() {
  thread_local std::array<unsigned char, 4096> pool{};
  // Starting at the end makes the first call on each thread fill the pool; starting at 0 would
  // hand out the zeros it was created with.
  thread_local std::size_t used = pool.size();
  std::array<unsigned char, kIVSize> iv{};
  // With used at 4080 the last vector still fits, as 4080 + 16 = 4096; the call after it refills
  // the pool.
  if (used + iv.size() > pool.size()) {
    // On failure used stays as it is, so the next call tries to refill again instead of handing
    // out old bytes.
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return std::nullopt;
    used = 0;
  }
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), iv.size(), iv.begin());
  // Moves past the vector so that it is not handed out twice: two payloads encrypted with the same
  // key and vector would share one key stream, and their ciphertexts would reveal the XOR of the
  // two texts.
  used += iv.size();
  return iv;
}

}  // namespace

CookieStore::CookieStore(KeySet current, std::vector<KeySet> older)
    : current_(std::move(current)), older_(std::move(older)) {}

std::expected<std::string, std::string> CookieStore::encode(std::string_view name,
                                                            std::string_view payload,
                                                            std::int64_t expiryNanos) const {
  auto iv = randomIV();
  if (!iv) return std::unexpected("failed to generate a random initialisation vector");
  std::string_view ivText(reinterpret_cast<const char*>(iv->data()), iv->size());
  auto cipher = applyCTR(current_, ivText, payload);
  if (!cipher) return std::unexpected("failed to encrypt the session payload");
  std::string raw;
  raw.reserve(kIVSize + cipher->size());
  raw.append(ivText).append(*cipher);
  std::string field1 = util::encodeBase64URL(raw);
  // A 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  std::array<char, 24> digits{};
  auto res = std::to_chars(digits.data(), digits.data() + digits.size(), expiryNanos);
  std::string_view field2(digits.data(), static_cast<std::size_t>(res.ptr - digits.data()));
  auto field3 = sign(current_, name, field1, field2);
  if (!field3) return std::unexpected("failed to sign the session cookie");
  std::string token;
  token.reserve(field1.size() + field2.size() + field3->size() + 2);
  // Neither base64url nor a decimal number contains '|', so decode can split the token at its two
  // bars.
  token.append(field1).append("|").append(field2).append("|").append(*field3);
  // The same limit as in decode, so no token is issued that would be turned away for its length.
  // Base64 makes 4 characters of 3 bytes, so the largest payload is under three quarters of the
  // limit.
  if (token.size() > kMaxTokenLength) {
    return std::unexpected("encoded token length exceeded 4096 characters");
  }
  return token;
}

std::optional<std::string> CookieStore::decode(std::string_view name, std::string_view token,
                                               std::int64_t nowNanos) const {
  // Never issued, so never worth the work of verifying.
  if (token.size() > kMaxTokenLength) return std::nullopt;
  auto bar1 = token.find('|');
  if (bar1 == std::string_view::npos) return std::nullopt;
  auto bar2 = token.find('|', bar1 + 1);
  // Exactly two bars are required: "a|b" and "a|b|c|d" are both refused before any cryptography
  // runs.
  if (bar2 == std::string_view::npos || token.find('|', bar2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view field1 = token.substr(0, bar1);
  std::string_view field2 = token.substr(bar1 + 1, bar2 - bar1 - 1);
  std::string_view field3 = token.substr(bar2 + 1);
  if (auto payload = decodeWith(current_, name, field1, field2, field3, nowNanos)) return payload;
  // An empty result does not tell a wrong key from an expired token, so either one goes on to the
  // older sets. Only a token that one of these accepts is counted.
  for (const auto& keys : older_) {
    if (auto payload = decodeWith(keys, name, field1, field2, field3, nowNanos)) {
      metrics::countOldKeyCookie();
      return payload;
    }
  }
  return std::nullopt;
}

}  // namespace session
