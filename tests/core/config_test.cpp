/*
 * Checks how configuration text becomes a core::config, through decodeConfig on strings and
 * loadConfig on files, including secrets kept in files of their own. keep() and decode() reduce
 * both to success or an error text and hand over the settings only on success, so a test can look
 * at the message and at the untouched target. The SecretFiles fixture works in a scratch directory
 * and touches state shared by the whole process, the CREDENTIALS_DIRECTORY variable and the log
 * sink, which it resets after each test.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.hpp"

namespace {

// The error text of a result, empty on success.
std::string errorOf(const std::expected<void, std::string>& r) {
  return r ? std::string() : r.error();
}

// The decoded settings go to out; a failure leaves it as it was.
std::expected<void, std::string> keep(std::expected<core::config, std::string> r,
                                      core::config& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  // Replaces the whole struct; nothing that out held before is merged in.
  out = std::move(*r);
  return {};
}

std::expected<void, std::string> decode(const std::string& text, core::config& out) {
  // The messages expected below give a line number but not this file name.
  return keep(core::decodeConfig(text, "test.toml"), out);
}

TEST(Config, EmptyFileGivesEmptySettings) {
  core::config c;
  // Set beforehand to show that a successful decode starts from the defaults: Port must come back
  // empty, not stale.
  c.Port = "stale";
  ASSERT_TRUE(decode("", c).has_value());
  EXPECT_EQ(c.Port, "");
  EXPECT_FALSE(c.Debug);
  EXPECT_TRUE(c.Portals.empty());
  EXPECT_TRUE(c.HMACKey.empty());
}

TEST(Config, KeysMatchIgnoringCaseAndUnderscores) {
  core::config c;
  ASSERT_TRUE(decode(R"(PORT = ":8080"
base_dir = "/srv/portal/"
debug = true
Quick_Pay = true
plenx_cards = true
SYSTEM_USER = "sys"
systempass = "secret"
HMAC_Key = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"
blockkey = "000102030405060708090a0b0c0d0e0f"
header_timeout = 5
)",
                     c)
                  .has_value());
  EXPECT_EQ(c.Port, ":8080");
  EXPECT_EQ(c.BaseDir, "/srv/portal/");
  EXPECT_TRUE(c.Debug);
  EXPECT_TRUE(c.QuickPay);
  EXPECT_TRUE(c.PlenxCards);
  EXPECT_EQ(c.SystemUser, "sys");
  EXPECT_EQ(c.SystemPass, "secret");
  // Two hex digits make one byte, so the 64 digits give 32 bytes. Upper and lower case digits are
  // mixed in the value on purpose.
  ASSERT_EQ(c.HMACKey.size(), 32u);
  // Where char is signed, the byte ff reads as -1, so it is cast before the comparison with 0xffu.
  EXPECT_EQ(static_cast<unsigned char>(c.HMACKey[31]), 0xffu);
  ASSERT_EQ(c.BlockKey.size(), 16u);
  EXPECT_EQ(c.BlockKey[15], '\x0f');
  EXPECT_EQ(c.HeaderTimeout, 5);
  EXPECT_EQ(c.IdleTimeout, 75);  // untouched defaults stay
}

TEST(Config, PortalsInBothTableFormsKeepTheirKeysExactly) {
  core::config c;
  ASSERT_TRUE(decode(R"(
[Portals.North]
display_name = "North Power"
Name = "North"
url = "north.example:8443"

[portals]
south_1 = { DisplayName = "South", NAME = "south_1", WebRoot = "sth", URL = "s" }
)",
                     c)
                  .has_value());
  // The [Portals.North] table and the inline entry under [portals] must end up in the same map,
  // although the two headings differ in case.
  ASSERT_EQ(c.Portals.size(), 2u);
  ASSERT_TRUE(c.Portals.contains("North"));
  // Setting names ignore case, but portal names are data and keep theirs, as well as their
  // underscores.
  EXPECT_FALSE(c.Portals.contains("north"));
  // On the standard maps operator[] adds an empty entry for a missing name, so the size and
  // presence checks have to come first.
  EXPECT_EQ(c.Portals["North"].DisplayName, "North Power");
  EXPECT_EQ(c.Portals["North"].URL, "north.example:8443");
  EXPECT_EQ(c.Portals["south_1"].Name, "south_1");
  EXPECT_EQ(c.Portals["south_1"].WebRoot, "sth");
}

TEST(Config, DecodingErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string prefix;
    // May stand anywhere in the message. An empty string is found in any text, so the syntax error
    // case checks the prefix alone.
    std::string mentions;
  } cases[] = {
      {"port = \":80\"\npo-rt = \"x\"\n", "error parsing config file: line 2: ", "po-rt"},
      {"\n\nDebug = \"true\"\n", "error parsing config file: line 3: ", "Debug"},
      {"Port = 8080\n", "error parsing config file: line 1: ", "Port"},
      {"HMACKey = \"zz\"\n", "error parsing config file: line 1: ", "HMACKey"},
      {"BlockKey = \"abc\"\n", "error parsing config file: line 1: ", "BlockKey"},
      {"Portals = \"north\"\n", "error parsing config file: line 1: ", "Portals"},
      {"[Portals]\nnorth = 1\n", "error parsing config file: line 2: ", "north"},
      {"[Portals.north]\nURL = \"h\"\nColour = \"red\"\n",
       "error parsing config file: line 3: ", "Colour"},
      {"[Portals.north]\nURL = true\n", "error parsing config file: line 2: ", "URL"},
      {"a = = 1\n", "error parsing config file: line 1: ", ""},
      {"WorkerThreads = 0\n", "error parsing config file: line 1: ", "WorkerThreads"},
      {"ShutdownTimeout = -1\n", "error parsing config file: line 1: ", "ShutdownTimeout"},
      {"MaxConnections = 0\n", "error parsing config file: line 1: ", "MaxConnections"},
      {"MaxQueuedRequests = -1\n", "error parsing config file: line 1: ", "MaxQueuedRequests"},
      {"TrustedOrigins = \"https://a.example\"\n", "error parsing config file: line 1: ",
       "TrustedOrigins"},
      {"\nTrustedOrigins = [1]\n", "error parsing config file: line 2: ", "TrustedOrigins"},
      {"BackendMaxRecords = 0\n", "error parsing config file: line 1: ", "BackendMaxRecords"},
      // A portal without a backend host could only make requests that go nowhere.
      {"[Portals.north]\nName = \"n\"\n", "error parsing config file: line 1: ",
       "portal \"north\": URL is empty"},
      {"[Portals]\nnorth = { URL = \"h\" }\nsouth = { URL = \"\" }\n",
       "error parsing config file: line 3: ", "portal \"south\": URL is empty"},
      {"LogFormat = \"JSON\"\n", "error parsing config file: line 1: ",
       "\"JSON\" is not one of \"text\", \"json\""},
      {"LogFormat = true\n", "error parsing config file: line 1: ", "LogFormat"},
      {"TrustedProxies = [\"10.0.0.0/33\"]\n", "error parsing config file: line 1: ",
       "\"10.0.0.0/33\" is not an IP address or CIDR range"},
      {"TrustedProxies = [\"proxy.local\"]\n", "error parsing config file: line 1: ",
       "TrustedProxies"},
      {"TrustedProxies = \"10.0.0.1\"\n", "error parsing config file: line 1: ",
       "TrustedProxies"},
      {"ErrorPages = \"yes\"\n", "error parsing config file: line 1: ", "ErrorPages"},
  };
  for (const auto& c : cases) {
    core::config out;
    auto r = decode(c.text, out);
    EXPECT_FALSE(r.has_value()) << c.text;
    // With a start position of 0, rfind tries only the beginning of the text, which makes this a
    // test for a prefix: 0 on a match, npos otherwise.
    EXPECT_EQ(errorOf(r).rfind(c.prefix, 0), 0u) << errorOf(r);
    EXPECT_NE(errorOf(r).find(c.mentions), std::string::npos) << errorOf(r);
  }
}

TEST(Config, TrustedOriginsAreOriginsAsBrowsersSendThem) {
  struct Case {
    std::string origin;
    // The rule is scheme, host and an optional numeric port, with IPv6 hosts in brackets. The word
    // null, which browsers send for pages without a usable origin, cannot be listed.
    bool valid;
  } cases[] = {
      {"https://www.utility.example", true},
      {"http://127.0.0.1:8080", true},
      {"https://[::1]:8443", true},
      {"https://www.utility.example/", false},  // a browser never sends the slash
      {"https://www.utility.example/pay", false},
      {"https://www.utility.example?x=1", false},
      {"https://user@www.utility.example", false},
      {"www.utility.example", false},
      {"https://", false},
      {"https://host:", false},
      {"https://host:80x", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    core::config out;
    auto r = decode("ShutdownTimeout = 5\nTrustedOrigins = [\"" + c.origin + "\"]\n", out);
    EXPECT_EQ(r.has_value(), c.valid) << c.origin << ": " << errorOf(r);
    if (c.valid) {
      EXPECT_EQ(out.TrustedOrigins, std::vector<std::string>{c.origin});
      EXPECT_EQ(out.ShutdownTimeout, 5);
    } else {
      EXPECT_EQ(errorOf(r), "error parsing config file: line 2: key \"TrustedOrigins\": \"" +
                             c.origin + "\" is not an origin (scheme://host[:port])");
    }
  }
  core::config defaults;
  ASSERT_TRUE(decode("", defaults).has_value());
  // No fixed number but the result of 2 * 30 + 30 + 5, as the next test spells out.
  EXPECT_EQ(defaults.ShutdownTimeout, 95);
  EXPECT_TRUE(defaults.TrustedOrigins.empty());
}

TEST(Config, MemoryBoundsAndTheStopTimeDerivedFromTheTimeOuts) {
  core::config defaults;
  ASSERT_TRUE(decode("", defaults).has_value());
  EXPECT_EQ(defaults.MaxConnections, 10000);
  EXPECT_EQ(defaults.MaxQueuedRequests, 256);
  EXPECT_EQ(defaults.MaxBufferedBodyBytes, 64 * 1024 * 1024);
  // Twice BackendTimeout plus WriteTimeout plus 5. Changing the default of either time-out
  // therefore moves this value too.
  EXPECT_EQ(defaults.ShutdownTimeout, 2 * 30 + 30 + 5);
  core::config derived;
  ASSERT_TRUE(decode("BackendTimeout = 10\nWriteTimeout = 7\n", derived).has_value());
  // 2 * 10 + 7 + 5 = 32: the time-outs given in the file are used, not their defaults.
  EXPECT_EQ(derived.ShutdownTimeout, 2 * 10 + 7 + 5);
  core::config given;
  ASSERT_TRUE(decode("ShutdownTimeout = 40\nBackendTimeout = 100\nMaxQueuedRequests = 0\n", given)
                  .has_value());
  // A value given in the file wins over the derived one, which would be 2 * 100 + 30 + 5 = 235
  // here.
  EXPECT_EQ(given.ShutdownTimeout, 40);
  // 0 is a legal queue length, unlike MaxConnections, where 0 is refused.
  EXPECT_EQ(given.MaxQueuedRequests, 0);

  core::config out;
  auto r = decode("MaxBodyBytes = 1000\n\nMaxBufferedBodyBytes = 1999\n", out);
  EXPECT_EQ(errorOf(r),
            "error parsing config file: line 3: MaxBufferedBodyBytes (1999) must be at least "
            "twice MaxBodyBytes (1000)");
  // Exactly twice is enough.
  EXPECT_TRUE(decode("MaxBodyBytes = 1000\nMaxBufferedBodyBytes = 2000\n", out).has_value());
  // Twice 40000000 is 80000000, more than the default of 64 * 1024 * 1024 = 67108864. The buffer
  // setting is not in the text, so the error points at the line of MaxBodyBytes instead.
  r = decode("MaxBodyBytes = 40000000\n", out);  // past the default bound
  EXPECT_EQ(errorOf(r).rfind("error parsing config file: line 1: MaxBufferedBodyBytes", 0), 0u)
      << errorOf(r);
}

TEST(Config, OldKeysAreHexPairsInTablesOfTheirOwn) {
  core::config c;
  // AdminPort has to precede the first [[OldKeys]]: in TOML, a key after a table heading belongs
  // to that table.
  auto r = decode(R"(AdminPort = "127.0.0.1:9090"
[[OldKeys]]
HMACKey = "00ff"
block_key = "0a0b"
[[OldKeys]]
hmackey = "11"
)",
                  c);
  ASSERT_TRUE(r.has_value()) << errorOf(r);
  EXPECT_EQ(c.AdminPort, "127.0.0.1:9090");
  ASSERT_EQ(c.OldKeys.size(), 2u);
  // The length is given because the key begins with a zero byte; built from the bare literal, the
  // string would be empty.
  EXPECT_EQ(c.OldKeys[0].HMACKey, std::string("\x00\xff", 2));
  EXPECT_EQ(c.OldKeys[0].BlockKey, "\x0a\x0b");
  EXPECT_EQ(c.OldKeys[1].HMACKey, "\x11");
  // A pair may leave out its block key, which then stays empty; the value of the pair before it is
  // not carried over.
  EXPECT_EQ(c.OldKeys[1].BlockKey, "");

  struct Case {
    std::string text, error;
  } bad[] = {
      {"[[OldKeys]]\nHMACKey = \"zz\"\n",
       "error parsing config file: line 2: key \"HMACKey\": value is not valid hexadecimal"},
      {"[[OldKeys]]\nColour = \"00\"\n",
       "error parsing config file: line 2: unknown key \"Colour\" in OldKeys"},
      {"OldKeys = \"00\"\n",
       "error parsing config file: line 1: key \"OldKeys\": expected a list of tables, found "
       "string"},
  };
  for (const auto& b : bad) {
    core::config out;
    // On an unexpected success errorOf gives an empty text, which differs from each expected
    // error, so one comparison covers both outcomes.
    EXPECT_EQ(errorOf(decode(b.text, out)), b.error) << b.text;
  }
}

TEST(Config, SharedStateSettings) {
  // A second config, decoded from empty text, pins the defaults; changing one of them in the code
  // has to be matched here.
  core::config defaults;
  ASSERT_TRUE(decode("", defaults).has_value());
  EXPECT_EQ(defaults.Redis, "");
  EXPECT_EQ(defaults.RedisPrefix, "portal:");
  EXPECT_EQ(defaults.LoginAttempts, 5);
  EXPECT_EQ(defaults.LoginWindow, 900);
  EXPECT_EQ(defaults.LowCreditDays, 3);
  EXPECT_EQ(defaults.StoreCapacity, 200'000);
  EXPECT_EQ(defaults.RevocationCapacity, 100'000);
  EXPECT_FALSE(defaults.RequireSessionID);

  core::config c;
  ASSERT_TRUE(decode("Redis = \"redis://:pw@r:6379/1\"\nredis_prefix = \"a:\"\n"
                     "LoginAttempts = 0\nLoginWindow = 60\nLowCreditDays = 0\n"
                     "StoreCapacity = 10\nRevocationCapacity = 20\nRequireSessionID = true\n",
                     c)
                  .has_value());
  EXPECT_EQ(c.Redis, "redis://:pw@r:6379/1");
  EXPECT_EQ(c.RedisPrefix, "a:");
  EXPECT_EQ(c.LoginAttempts, 0);  // throttling off
  EXPECT_EQ(c.LoginWindow, 60);
  EXPECT_EQ(c.LowCreditDays, 0);
  EXPECT_EQ(c.StoreCapacity, 10);
  EXPECT_EQ(c.RevocationCapacity, 20);
  EXPECT_TRUE(c.RequireSessionID);
  // Each text breaks one lower bound or type. LoginAttempts and LowCreditDays accept 0 and refuse
  // -1, while LoginWindow and StoreCapacity need at least 1.
  for (const char* bad : {"LoginAttempts = -1\n", "LoginWindow = 0\n", "Redis = 6379\n",
                          "LowCreditDays = -1\n", "StoreCapacity = 0\n",
                          "RevocationCapacity = -5\n"}) {
    core::config out;
    auto r = decode(bad, out);
    EXPECT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(errorOf(r).rfind("error parsing config file: line 1: ", 0), 0u) << errorOf(r);
  }
}

TEST(Config, FailedDecodeLeavesTargetUntouched) {
  core::config c;
  c.Port = ":9";
  // The first line is valid and the failure comes on the second, so settings applied while reading
  // would leave ":1" in Port.
  EXPECT_FALSE(decode("Port = \":1\"\nbogus = 1\n", c).has_value());
  EXPECT_EQ(c.Port, ":9");
}

TEST(Config, FileErrors) {
  core::config c;
  auto missing = keep(core::loadConfig("/nonexistent/dir/config.toml"), c);
  EXPECT_FALSE(missing.has_value());
  // The verb after this prefix tells which step failed: open for the missing file, read for the
  // directory below.
  EXPECT_EQ(errorOf(missing).rfind("error reading config file: ", 0), 0u);
  EXPECT_EQ(errorOf(missing),
            "error reading config file: open /nonexistent/dir/config.toml: no such file or "
            "directory");

  // A directory can be opened for reading on Linux and fails only when it is read, so this reaches
  // a different error path from the missing file.
  auto dir = keep(core::loadConfig("/tmp"), c);
  EXPECT_FALSE(dir.has_value());
  EXPECT_EQ(errorOf(dir), "error reading config file: read /tmp: is a directory");

  auto path = std::filesystem::temp_directory_path() / "portal-config-test.toml";
  {
    // The stream lives in a block of its own so that it is flushed and closed before loadConfig
    // opens the file.
    std::ofstream f(path);
    f << "Port = \"127.0.0.1:1\"\n";
  }
  auto ok = keep(core::loadConfig(path.string()), c);
  EXPECT_TRUE(ok.has_value()) << errorOf(ok);
  EXPECT_EQ(c.Port, "127.0.0.1:1");
  std::filesystem::remove(path);
}

TEST(Config, BackendURLIsHostAndPortOnly) {
  struct Case {
    // Empty where the URL is accepted, which is what errorOf returns on success. A query counts as
    // a path in the message.
    std::string url, error;
  } cases[] = {
      {"vending.example:443", ""},
      {"10.0.0.5", ""},
      {"https://vending.example",
       "error parsing config file: line 3: portal \"north\": URL \"https://vending.example\" has "
       "a scheme; give the backend as host[:port]"},
      {"vending.example:443/api",
       "error parsing config file: line 3: portal \"north\": URL \"vending.example:443/api\" has "
       "a path; give the backend as host[:port]"},
      {"vending.example?x=1",
       "error parsing config file: line 3: portal \"north\": URL \"vending.example?x=1\" has a "
       "path; give the backend as host[:port]"},
  };
  for (const auto& c : cases) {
    core::config cfg;
    EXPECT_EQ(errorOf(decode("[Portals.north]\nName = \"north\"\nURL = \"" + c.url + "\"\n", cfg)),
              c.error)
        << c.url;
  }
}

// Secrets in files: a scratch directory with the files, and loadConfig over a
// configuration that names them.
class SecretFiles : public ::testing::Test {
 protected:
  // The process id in the directory name keeps test programs running at the same time apart. The
  // variable is cleared as well, since a value inherited from the environment would change where
  // relative names are looked up.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("secrets-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    unsetenv("CREDENTIALS_DIRECTORY");
  }
  void TearDown() override {
    unsetenv("CREDENTIALS_DIRECTORY");
    // The sink set by load() captures this fixture, so it must not outlive it. load() removes it
    // on a normal return; this also covers leaving early through an exception.
    core::setLogSink(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Writes a file into the scratch directory and returns its full path. The default mode 0600
  // keeps the warning about readable files out of tests that are not about it.
  std::string file(const std::string& name, const std::string& content, int mode = 0600) {
    auto p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode is set.
    std::ofstream(p) << content;
    // Set explicitly because the umask decides the mode of a newly created file, while chmod is
    // not affected by it.
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p.string();
  }
  // Loads the configuration text; the log lines it wrote go to logged.
  std::expected<void, std::string> load(const std::string& text, core::config& out) {
    // Lines are appended, so logged gathers the output of several load() calls within one test.
    core::setLogSink([this](std::string_view line) { logged += std::string(line); });
    // The text replaces config.toml in the scratch directory on each call, which lets a test load
    // several configurations in turn.
    auto r = keep(core::loadConfig(file("config.toml", text)), out);
    core::setLogSink(nullptr);
    return r;
  }
  std::filesystem::path dir_;
  std::string logged;
};

// 128 digits for 64 bytes: 32 times aa, then 32 times 11. The two different halves would show a
// key that was cut short or swapped.
const std::string kHmacHex = std::string(64, 'a') + std::string(64, '1');
const std::string kBlockHex = std::string(64, 'b');

TEST_F(SecretFiles, EachFileSettingGivesItsSecret) {
  std::string hmac = file("hmac", kHmacHex + "\n");
  std::string block = file("block", kBlockHex);  // no final newline
  std::string pass = file("pass", "s3cret pass\n\n");  // only one newline goes
  // The @ would end the user information of a URL too early, so it has to become %40 when the
  // password is put into Redis; the colon may stay as it is.
  std::string redis = file("redis", "p@ss:word\n");
  core::config c;
  ASSERT_TRUE(load("HMACKeyFile = \"" + hmac + "\"\nBlockKeyFile = \"" + block +
                       "\"\nSystemPassFile = \"" + pass + "\"\nRedis = \"redis://cache:6380/2\"\n" +
                       "RedisPasswordFile = \"" + redis + "\"\n",
                   c))
      << errorOf(load("", c));
  EXPECT_EQ(c.HMACKey, std::string(32, '\xaa') + std::string(32, '\x11'));
  EXPECT_EQ(c.BlockKey, std::string(32, '\xbb'));
  EXPECT_EQ(c.SystemPass, "s3cret pass\n");
  // Encoded into the URL, so that the store reads it back as it was.
  EXPECT_EQ(c.Redis, "redis://:p%40ss:word@cache:6380/2");
  // With mode 0600 on the files, loading secrets writes nothing to the log.
  EXPECT_EQ(logged, "");
}

TEST_F(SecretFiles, RelativeNamesComeFromTheCredentialsDirectory) {
  // Written to the scratch directory, but named in the configuration without a path, so it is
  // found only through the variable set next.
  file("hmac-key", kHmacHex);
  setenv("CREDENTIALS_DIRECTORY", dir_.c_str(), 1);
  core::config c;
  ASSERT_TRUE(load("HMACKeyFile = \"hmac-key\"\n", c));
  EXPECT_EQ(c.HMACKey.size(), 64u);
  // Without it, a relative name is taken from the working directory.
  unsetenv("CREDENTIALS_DIRECTORY");
  // The same configuration now fails, and the message shows the bare name, which proves that the
  // directory is no longer put in front.
  auto missing = load("HMACKeyFile = \"hmac-key\"\n", c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "error reading secret file: HMACKeyFile: open hmac-key: no such file or directory");
}

TEST_F(SecretFiles, ErrorsNameTheSettingAndTheFileNeverTheContent) {
  // These paths are absolute, so CREDENTIALS_DIRECTORY plays no part in this test.
  std::string hmac = file("hmac", kHmacHex);
  std::string notHex = file("nothex", "zz-secret-zz");
  std::string pass = file("pass", "hunter2");
  std::filesystem::create_directories(dir_ / "adir");
  std::string dirPath = (dir_ / "adir").string();
  // The messages fall into two groups: conflicting or unusable settings are errors in the config
  // file, whereas a file that cannot be opened, read or decoded is reported with its setting and
  // path.
  struct Case {
    std::string config, error;
  } cases[] = {
      {"HMACKey = \"" + kHmacHex + "\"\nHMACKeyFile = \"" + hmac + "\"\n",
       "error in config file: both HMACKey and HMACKeyFile are set; keep one"},
      {"SystemPass = \"x\"\nSystemPassFile = \"" + pass + "\"\n",
       "error in config file: both SystemPass and SystemPassFile are set; keep one"},
      {"Redis = \"redis://:pw@cache:6379\"\nRedisPasswordFile = \"" + pass + "\"\n",
       "error in config file: both a password in Redis and RedisPasswordFile are set; keep one"},
      {"RedisPasswordFile = \"" + pass + "\"\n",
       "error in config file: RedisPasswordFile is set but Redis is not a redis:// URL"},
      {"BlockKeyFile = \"" + (dir_ / "none").string() + "\"\n",
       "error reading secret file: BlockKeyFile: open " + (dir_ / "none").string() +
           ": no such file or directory"},
      // A file that opens but cannot be read.
      {"SystemPassFile = \"" + dirPath + "\"\n",
       "error reading secret file: SystemPassFile: read " + dirPath + ": is a directory"},
      {"HMACKeyFile = \"" + notHex + "\"\n",
       "error reading secret file: HMACKeyFile: " + notHex + ": content is not valid hexadecimal"},
  };
  for (const auto& c : cases) {
    core::config cfg;
    // A marker: secrets are read after the text has parsed, and a failure at that late point must
    // still leave the target alone.
    cfg.Port = "untouched";
    auto r = load(c.config, cfg);
    ASSERT_FALSE(r) << c.config;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(cfg.Port, "untouched");
    // Each message is searched for all three secrets, not just the one its case uses. The first
    // case even has the key in the configuration text itself, so quoting the offending line would
    // be caught.
    for (const std::string& secret : {std::string("hunter2"), std::string("zz-secret-zz"), kHmacHex})
      EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
  }
}

TEST_F(SecretFiles, AFileOthersCanReadIsWarnedAbout) {
  // 0644 lets other users read the file and brings a warning; 0640 below lets only the group read
  // it and stays silent.
  std::string open = file("open", kHmacHex, 0644);
  std::string group = file("group", kBlockHex, 0640);
  core::config c;
  // The permissions bring a warning, not a failure: both keys still load.
  ASSERT_TRUE(load("HMACKeyFile = \"" + open + "\"\nBlockKeyFile = \"" + group + "\"\n", c));
  EXPECT_NE(logged.find("warning: HMACKeyFile " + open +
                        " is readable by other users; make it mode 0640 or stricter"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("BlockKeyFile"), std::string::npos) << logged;
  // The warning gives the setting and the path, and must not repeat the content of the file.
  EXPECT_EQ(logged.find(kHmacHex), std::string::npos);
}

}  // namespace
