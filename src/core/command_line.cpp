// The command line follows the conventions of Go's flag package: one or two dashes,
// "-name=value" or "-name value", parsing stops at the first non-option or at "--".
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace core {
namespace {

std::string usage(std::string_view program) {
  std::string u = "Usage of ";
  u.append(program).append(":\n");
  u.append("  -config string\n");
  u.append("    \tRun with an alternative configuration file (default \"config.toml\")\n");
  return u;
}

CommandLineResult fail(std::string_view program, std::string message) {
  CommandLineResult r;
  r.exitStatus = 2;
  if (!message.empty()) r.output = std::move(message) + "\n";
  r.output += usage(program);
  return r;
}

}  // namespace

CommandLineResult parseCommandLine(int argc, const char* const* argv, options& out) {
  std::string_view program = argc > 0 ? argv[0] : "prepaid-portal";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(program, "bad flag syntax: " + std::string(arg));

    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "config") {
      if (name == "help" || name == "h") return fail(program, "");
      return fail(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 >= argc) return fail(program, "flag needs an argument: -" + std::string(name));
      value = argv[++i];
    }
    out.confFile = std::string(value);
  }
  CommandLineResult r;
  r.ok = true;
  return r;
}

}  // namespace core
