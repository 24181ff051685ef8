// The command line follows the conventions of Go's flag package: one or two dashes,
// "-name=value" or "-name value", parsing stops at the first non-option or at "--".
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace core {
namespace {

std::string usage(std::string_view program) {
  std::string u = "Usage of ";
  u.append(program).append(":\n");
  u.append("  -admin-listen string\n");
  u.append("    \tListen for the admin listener on this address instead of AdminPort\n");
  u.append("  -check\n");
  u.append("    \tCheck the configuration and every page's templates, then exit\n");
  u.append("  -config string\n");
  u.append("    \tRun with an alternative configuration file (default \"config.toml\")\n");
  u.append("  -listen string\n");
  u.append("    \tListen on this address instead of Port\n");
  u.append("  -version\n");
  u.append("    \tPrint the version and the source revision, then exit\n");
  return u;
}

// With an empty message the output is the usage text alone, which is how a request for help is
// answered.
std::unexpected<CommandLineError> fail(std::string_view program, std::string message) {
  CommandLineError e;
  if (!message.empty()) e.output = std::move(message) + "\n";
  e.output += usage(program);
  return std::unexpected(std::move(e));
}

// Go's strconv.ParseBool.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  return std::nullopt;
}

}  // namespace

// Walks the arguments once, left to right, and returns at the first error. A repeated option
// overwrites the earlier one, so "-check -check=false" leaves check off.
std::expected<options, CommandLineError> parseCommandLine(int argc, const char* const* argv) {
  options out;
  std::string_view program = argc > 0 ? argv[0] : "prepaid-portal";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An empty argument or a single "-" counts as a non-option and ends the parsing without an
    // error.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    // Strips one or two dashes; a third is caught just below, so "---check" is bad syntax.
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(program, "bad flag syntax: " + std::string(arg));

    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=" only: "-config=a=b" gives the value "a=b". "-config=" has a value
    // too, an empty one, and so does not take the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "check" || name == "version") {
      bool& flag = name == "check" ? out.check : out.version;
      // A boolean flag takes no separate argument: "-check" or "-check=false".
      if (!hasValue) {
        // The next argument is left alone, so in "-check false" the word false is a non-option and
        // stops the parsing.
        flag = true;
        continue;
      }
      auto b = parseBool(value);
      if (!b)
        return fail(program, "invalid boolean value \"" + std::string(value) + "\" for -" +
                                 std::string(name) + ": parse error");
      flag = *b;
      continue;
    }
    if (name != "config" && name != "listen" && name != "admin-listen") {
      if (name == "help" || name == "h") return fail(program, "");
      return fail(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 >= argc) return fail(program, "flag needs an argument: -" + std::string(name));
      // Takes the next argument whatever it looks like: "-config -check" names a file called
      // "-check". Advancing i keeps it from being parsed again as an option.
      value = argv[++i];
    }
    if (name == "listen") {
      out.listen = std::string(value);
      continue;
    }
    if (name == "admin-listen") {
      out.adminListen = std::string(value);
      continue;
    }
    // Only "config" can reach this point; the other names have been handled or refused above.
    out.confFile = std::string(value);
  }
  return out;
}

}  // namespace core
