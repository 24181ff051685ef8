/*
 * Runs core::parseCommandLine on made-up argument lists and checks the options it returns, or the
 * output and exit status it fails with. parse() puts a program name in front, calls the parser and
 * sorts its answer into a Parsed, which the table tests compare. The rules are those of Go's flag
 * package: one or two dashes, a value after = or, for string flags, in the next argument, and an
 * end at the first argument that is not a flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.hpp"

namespace {

// result starts out as success, and opts keeps its defaults when parsing fails, so check result
// before reading opts.
struct Parsed {
  std::expected<void, core::CommandLineError> result;
  core::options opts;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prepaid-portal");
  Parsed p;
  // Unlike the argv of main, this array has no closing null pointer; the count alone marks its
  // end.
  auto r = core::parseCommandLine(static_cast<int>(args.size()), args.data());
  if (r)
    p.opts = std::move(*r);
  else
    p.result = std::unexpected(std::move(r.error()));
  return p;
}

// Printed after every error and compared exactly, so a new flag or a changed help text has to be
// repeated here, in alphabetical order.
const std::string kUsage =
    "Usage of prepaid-portal:\n"
    "  -admin-listen string\n"
    "    \tListen for the admin listener on this address instead of AdminPort\n"
    "  -check\n"
    "    \tCheck the configuration and every page's templates, then exit\n"
    "  -config string\n"
    "    \tRun with an alternative configuration file (default \"config.toml\")\n"
    "  -listen string\n"
    "    \tListen on this address instead of Port\n"
    "  -version\n"
    "    \tPrint the version and the source revision, then exit\n";

// A value is split off at the first =, so --config=d=e.toml gives d=e.toml. An empty value
// replaces the default, and the last of several wins. A lone dash counts as a non-option, so the
// -bogus after it is not looked at.
TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    std::string confFile;
  } cases[] = {
      {{}, "config.toml"},
      {{"-config", "a.toml"}, "a.toml"},
      {{"--config", "b.toml"}, "b.toml"},
      {{"-config=c.toml"}, "c.toml"},
      {{"--config=d=e.toml"}, "d=e.toml"},
      {{"-config="}, ""},
      {{"-config", "a.toml", "-config", "f.toml"}, "f.toml"},
      // Parsing stops at the first non-option and after "--".
      {{"extra", "-config", "x.toml"}, "config.toml"},
      {{"--", "-config", "x.toml"}, "config.toml"},
      {{"-config", "g.toml", "rest", "-bogus"}, "g.toml"},
      {{"-", "-bogus"}, "config.toml"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_TRUE(p.result) << p.result.error().output;
    EXPECT_EQ(p.opts.confFile, c.confFile);
  }
}

TEST(CommandLine, CheckIsABooleanFlag) {
  struct Case {
    std::vector<const char*> args;
    bool check;
    std::string confFile;
  } cases[] = {
      {{}, false, "config.toml"},
      {{"-check"}, true, "config.toml"},
      {{"--check", "-config", "a.toml"}, true, "a.toml"},
      {{"-config=a.toml", "-check=true"}, true, "a.toml"},
      {{"-check=false"}, false, "config.toml"},
      {{"-check=T"}, true, "config.toml"},
      {{"-check=0"}, false, "config.toml"},
      // A boolean flag never takes the next argument: parsing stops at "true".
      {{"-check", "true", "-config", "x.toml"}, true, "config.toml"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.result) << p.result.error().output;
    EXPECT_EQ(p.opts.check, c.check) << c.args.size();
    EXPECT_EQ(p.opts.confFile, c.confFile);
  }
}

TEST(CommandLine, ListenFlagsOverrideOnlyWhenGiven) {
  struct Case {
    std::vector<const char*> args;
    // Optional, so that -listen= (given, but empty) stays distinct from a flag that was not given.
    std::optional<std::string> listen, adminListen;
    // -version does not cut parsing short: the -listen after it is still read.
    bool version;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, false},
      {{"-listen", "127.0.0.1:8081"}, "127.0.0.1:8081", std::nullopt, false},
      {{"--admin-listen=127.0.0.1:9081", "-listen="}, "", "127.0.0.1:9081", false},
      {{"-version", "-listen", ":1"}, ":1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.result) << p.result.error().output;
    EXPECT_EQ(p.opts.listen, c.listen) << c.args.size();
    EXPECT_EQ(p.opts.adminListen, c.adminListen) << c.args.size();
    EXPECT_EQ(p.opts.version, c.version) << c.args.size();
  }
}

TEST(CommandLine, ErrorsPrintMessageAndUsageWithStatus2) {
  struct Case {
    std::vector<const char*> args;
    // What precedes the usage text; empty for the help flags, which nevertheless exit with 2. An
    // unknown --verbose is reported with one dash, but ---config is echoed as typed.
    std::string message;
  } cases[] = {
      {{"-port", "80"}, "flag provided but not defined: -port\n"},
      {{"--verbose"}, "flag provided but not defined: -verbose\n"},
      {{"-config"}, "flag needs an argument: -config\n"},
      {{"--config"}, "flag needs an argument: -config\n"},
      {{"---config"}, "bad flag syntax: ---config\n"},
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-check=yes"}, "invalid boolean value \"yes\" for -check: parse error\n"},
      {{"-version=2"}, "invalid boolean value \"2\" for -version: parse error\n"},
      {{"-listen"}, "flag needs an argument: -listen\n"},
      {{"-config", "a.toml", "--admin-listen"}, "flag needs an argument: -admin-listen\n"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_FALSE(p.result);
    EXPECT_EQ(p.result.error().exitStatus, 2);
    // args[0] exists because each case here passes at least one argument.
    EXPECT_EQ(p.result.error().output, c.message + kUsage) << c.args[0];
  }
}

}  // namespace
