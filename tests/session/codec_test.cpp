/*
 * Tests the key length rules and the CookieStore that seals a payload into a cookie token and
 * opens it again. encode encrypts the payload under a fresh vector, adds the expiry and signs both
 * together with the cookie name; decode gives the payload back if the signature, expiry and format
 * hold for the time passed in. Tokens are written with the current key pair but may be read with
 * older ones, which a metric counts. Times are fixed constants handed to decode, so results do not
 * depend on the clock. Two tests share one store between threads.
 */
#include "session/codec.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics.hpp"
#include "util/base64.hpp"

namespace session {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000'000'000;
// Times are in nanoseconds, so this is 1800 seconds, or 30 minutes, after kNow. Both values have
// 19 digits, which the token length test relies on.
constexpr std::int64_t kExpiry = kNow + 1'800'000'000'000;
const std::string kName = "portal_session";

// Signing and block keys get neighbouring letters: keys('a') signs with 64 times 'a' and encrypts
// with 'b'. The same letter and length give the same pair again, so a test can rebuild a store's
// keys. blockLen must be 16, 24 or 32.
KeySet keys(char fill, std::size_t blockLen = 32) {
  auto k = makeKeySet(std::string(64, fill), std::string(blockLen, static_cast<char>(fill + 1)));
  EXPECT_TRUE(k);
  return *k;
}

std::vector<std::string> splitFields(const std::string& token) {
  // Starts with one empty field and keeps empty ones, so "a||" gives three fields and an empty
  // token gives one.
  std::vector<std::string> out(1);
  for (char c : token) {
    if (c == '|') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(KeySet, LengthRulesSigningKeyFirst) {
  struct Case {
    std::size_t hmac, block;
    std::string error;  // empty: accepted
  };
  // With both lengths wrong, as in 31/20, the signing key's error is the one reported. 33 shows
  // that the signing key may have any length from 32 up, while the block key must match an AES key
  // size.
  const Case cases[] = {
      {64, 16, ""},
      {32, 24, ""},
      {33, 32, ""},
      {31, 32, "hmacKey length must be at least 32 bytes"},
      {0, 0, "hmacKey length must be at least 32 bytes"},
      {31, 20, "hmacKey length must be at least 32 bytes"},
      {64, 20, "blockKey length must be 16, 24 or 32 bytes"},
      {64, 0, "blockKey length must be 16, 24 or 32 bytes"},
      {64, 64, "blockKey length must be 16, 24 or 32 bytes"},
  };
  for (const auto& c : cases) {
    auto k = makeKeySet(std::string(c.hmac, 'h'), std::string(c.block, 'b'));
    if (c.error.empty()) {
      EXPECT_TRUE(k) << c.hmac << "/" << c.block;
    } else {
      ASSERT_FALSE(k) << c.hmac << "/" << c.block;
      EXPECT_EQ(k.error(), c.error);
    }
  }
}

TEST(CookieStore, RoundTripWithEveryAESKeySize) {
  for (std::size_t blockLen : {16u, 24u, 32u}) {
    CookieStore store(keys('a', blockLen));
    std::string payload = "{\"data\":{},\"deadline\":1}" + std::string(blockLen * 3, 'x');
    auto token = store.encode(kName, payload, kExpiry);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(store.decode(kName, *token, kNow), payload);
    EXPECT_EQ(store.decode(kName, *token, kExpiry), payload) << "valid up to its expiry";
    EXPECT_FALSE(store.decode(kName, *token, kExpiry + 1)) << "expired";
  }
}

// Checks the token against the format with OpenSSL directly, not through the codec.
TEST(CookieStore, TokenFormat) {
  KeySet k = keys('k', 16);
  CookieStore store(k);
  const std::string payload = "hello, payload";
  auto token = store.encode(kName, payload, kExpiry);
  ASSERT_TRUE(token);
  auto fields = splitFields(*token);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1], std::to_string(kExpiry));

  unsigned char mac[32];
  unsigned int macLen = 0;
  // The signed text is the cookie name, field 1 and the expiry joined without separators; the '|'
  // characters are not part of it.
  std::string signed_ = kName + fields[0] + fields[1];
  HMAC(EVP_sha256(), k.hmacKey().data(), static_cast<int>(k.hmacKey().size()),
       reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(), mac, &macLen);
  EXPECT_EQ(fields[2], util::encodeBase64URL(std::string(reinterpret_cast<char*>(mac), macLen)));

  auto raw = util::decodeBase64URL(fields[0]);
  ASSERT_TRUE(raw);
  // Field 1 holds the 16-byte vector followed by the ciphertext. CTR mode adds no padding, so the
  // 14-byte payload makes 30 bytes.
  ASSERT_EQ(raw->size(), 16 + payload.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                     reinterpret_cast<const unsigned char*>(k.blockKey().data()),
                     reinterpret_cast<const unsigned char*>(raw->data()));
  std::string plain(payload.size(), '\0');
  int len = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                    reinterpret_cast<const unsigned char*>(raw->data() + 16),
                    static_cast<int>(payload.size()));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(plain, payload);

  // A fresh vector every time: the same payload never gives the same field 1.
  auto again = store.encode(kName, payload, kExpiry);
  ASSERT_TRUE(again);
  // In CTR mode, two payloads under the same key and vector share a keystream, and XORing their
  // ciphertexts would give the XOR of the payloads.
  EXPECT_NE(splitFields(*again)[0], fields[0]);
}

TEST(CookieStore, VectorsNeverRepeatAcrossManyCookiesAndThreads) {
  // Vectors come from a per-thread pool refilled from the system's generator: across
  // several refills and threads, no two cookies share one.
  CookieStore store(keys('k', 16));
  std::mutex mu;
  std::set<std::string> seen;
  std::size_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < 1000; ++i) {
        auto token = store.encode(kName, "same payload", kExpiry);
        // A failed ASSERT returns from this thread's lambda alone, before its vectors are added,
        // so the total below would fall short of 4000.
        ASSERT_TRUE(token);
        auto raw = util::decodeBase64URL(splitFields(*token)[0]);
        ASSERT_TRUE(raw);
        mine.push_back(raw->substr(0, 16));
      }
      // Taken once, after the loop, so that the lock does not keep the threads from encoding at
      // the same time.
      std::lock_guard lock(mu);
      total += mine.size();
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 4000u);
  EXPECT_EQ(seen.size(), total);
}

// The result always differs from the input and stays within the base64url alphabet, so a flipped
// field is damaged without changing its length. i must be inside the string.
std::string flip(std::string s, std::size_t i) {
  s[i] = s[i] == 'A' ? 'B' : 'A';
  return s;
}

TEST(CookieStore, RejectsEveryDamagedOrForeignToken) {
  CookieStore store(keys('a'));
  auto token = store.encode(kName, "payload", kExpiry);
  ASSERT_TRUE(token);
  auto f = splitFields(*token);
  auto join = [](const std::string& a, const std::string& b, const std::string& c) {
    return a + "|" + b + "|" + c;
  };
  // Uses the same keys as the store, so the signature check passes and a rejection has to come
  // from the later checks of the expiry or of field 1. The control at the end of the test confirms
  // that these signatures are accepted.
  auto resigned = [&](const std::string& f1, const std::string& f2) {
    // A token with a valid signature over chosen fields, as only a key holder could make.
    KeySet k = keys('a');
    std::string msg = kName + f1 + f2;
    unsigned char mac[32];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), k.hmacKey().data(), static_cast<int>(k.hmacKey().size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &macLen);
    return join(f1, f2, util::encodeBase64URL(std::string(reinterpret_cast<char*>(mac), macLen)));
  };
  CookieStore otherKeys(keys('z'));
  auto foreign = otherKeys.encode(kName, "payload", kExpiry);
  ASSERT_TRUE(foreign);
  // encode accepts an expiry already in the past; it is decode that turns the token down.
  auto expired = store.encode(kName, "payload", kNow - 1);
  ASSERT_TRUE(expired);

  struct Case {
    std::string what, token;
  };
  // The overflow case has 20 digits, more than a signed 64-bit number can hold. "short" decodes to
  // 5 bytes, fewer than the 16 of a vector. The four-field case adds just an empty field to an
  // otherwise good token.
  const Case cases[] = {
      {"empty", ""},
      {"one field", f[0]},
      {"two fields", f[0] + "|" + f[1]},
      {"four fields", *token + "|"},
      {"field 1 first char", join(flip(f[0], 0), f[1], f[2])},
      {"field 1 last char", join(flip(f[0], f[0].size() - 1), f[1], f[2])},
      {"field 1 truncated", join(f[0].substr(0, f[0].size() - 1), f[1], f[2])},
      {"field 2 changed", join(f[0], std::to_string(kExpiry + 1), f[2])},
      {"field 3 first char", join(f[0], f[1], flip(f[2], 0))},
      {"field 3 last char", join(f[0], f[1], flip(f[2], f[2].size() - 1))},
      {"field 3 empty", join(f[0], f[1], "")},
      {"field 3 padded", join(f[0], f[1], f[2] + "=")},
      {"too long", *token + std::string(4096, 'A')},
      {"other keys", *foreign},
      {"expired", *expired},
      {"signed, expiry not a number", resigned(f[0], "soon")},
      {"signed, expiry with junk", resigned(f[0], f[1] + "x")},
      {"signed, expiry empty", resigned(f[0], "")},
      {"signed, expiry overflows", resigned(f[0], "99999999999999999999")},
      {"signed, expiry with plus", resigned(f[0], "+" + f[1])},
      {"signed, field 1 not base64url", resigned("!!!!", f[1])},
      {"signed, field 1 shorter than a vector", resigned(util::encodeBase64URL("short"), f[1])},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(store.decode(kName, c.token, kNow)) << c.what;
  }
  EXPECT_FALSE(store.decode("other_name", *token, kNow)) << "name is part of the signature";
  EXPECT_TRUE(store.decode(kName, resigned(f[0], f[1]), kNow)) << "control: resigning works";
}

TEST(CookieStore, OlderKeySetsAreReadNotWritten) {
  CookieStore old(keys('o'));
  auto oldToken = old.encode(kName, "from before", kExpiry);
  ASSERT_TRUE(oldToken);

  // The matching pair is second among the older ones, so decode has to go on past a pair that
  // fails.
  CookieStore rotated(keys('n'), {keys('x'), keys('o')});
  EXPECT_EQ(rotated.decode(kName, *oldToken, kNow), "from before");
  auto fresh = rotated.encode(kName, "now", kExpiry);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(old.decode(kName, *fresh, kNow)) << "new tokens use the current keys";
  EXPECT_EQ(CookieStore(keys('n')).decode(kName, *fresh, kNow), "now");
  EXPECT_FALSE(CookieStore(keys('n')).decode(kName, *oldToken, kNow));
}

// portal_session_old_key_total, read from the exposition.
double oldKeyCount() {
  std::string text = metrics::exposition({});
  // The leading newline and trailing space match the sample line itself, not the "# HELP" and "#
  // TYPE" lines that also hold the name. Returns -1 if there is no such line.
  std::string name = "\nportal_session_old_key_total ";
  auto at = text.find(name);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size()));
}

TEST(CookieStore, CookiesOpenedWithAnOldPairAreCounted) {
  CookieStore old(keys('o'));
  auto oldToken = old.encode(kName, "from before", kExpiry);
  CookieStore rotated(keys('n'), {keys('o')});
  auto fresh = rotated.encode(kName, "now", kExpiry);
  ASSERT_TRUE(oldToken && fresh);
  // The counter belongs to the process and other tests may have raised it, so differences are
  // compared. It must be exposed even before the first old cookie is read.
  double before = oldKeyCount();
  ASSERT_GE(before, 0);
  EXPECT_TRUE(rotated.decode(kName, *fresh, kNow));
  EXPECT_FALSE(rotated.decode(kName, "x|y|z", kNow));
  EXPECT_EQ(oldKeyCount(), before) << "current pair and failures are not counted";
  EXPECT_TRUE(rotated.decode(kName, *oldToken, kNow));
  EXPECT_TRUE(rotated.decode(kName, *oldToken, kNow));
  // Openings are counted, not distinct cookies: the same token read twice adds two.
  EXPECT_EQ(oldKeyCount(), before + 2);
}

TEST(CookieStore, TokenLengthLimit) {
  CookieStore store(keys('a'));
  // 19 expiry digits + 43 signature characters + 2 separators leave 4032 for field 1,
  // which is the base64url of exactly 3024 bytes: a 16-byte vector and 3008 payload bytes.
  auto fits = store.encode(kName, std::string(3008, 'p'), kExpiry);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 4096u);
  EXPECT_EQ(store.decode(kName, *fits, kNow), std::string(3008, 'p'));

  // One more payload byte makes 3025 bytes, or 4034 base64url characters, and with the other 64
  // the token would have 4098. encode reports an error instead of returning a token too long for
  // decode.
  auto over = store.encode(kName, std::string(3009, 'p'), kExpiry);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "encoded token length exceeded 4096 characters");
}

// One store serves every request thread; the keyed HMAC state is shared between them.
TEST(CookieStore, SharedAcrossThreads) {
  CookieStore store(keys('a'));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Thread and index make each payload unique, such as "2/17", so state mixed up between
        // threads shows as a wrong payload or a failed decode.
        std::string payload = std::to_string(t) + "/" + std::to_string(i);
        auto token = store.encode(kName, payload, kExpiry);
        if (!token || store.decode(kName, *token, kNow) != payload) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace session
