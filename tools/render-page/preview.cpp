/*
 * Turns command-line arguments into one rendered page or one tagged error. Arguments are parsed
 * and checked before the file system is touched, then the JSON data is read, then the templates
 * are parsed and executed. Both data paths, plain values and typed page records, end in one
 * tmpl::Value, so the template steps don't depend on the page kind. The first failure ends the
 * run, and its exit status tells which stage stopped.
 */
#include "render-page/preview.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "tmpl/template.hpp"
#include "render-page/page_data.hpp"
#include "view/render.hpp"

namespace renderpage {

using namespace view;
namespace {

constexpr std::string_view kUsage =
    "render-page -files a.html,b.html,c.tpl -data data.json "
    "[-page landing|overview|history|settings|purchase|help|generic]";

constexpr std::array<std::string_view, 7> kKinds = {"landing",  "overview", "history", "settings",
                                                    "purchase", "help",     "generic"};

PreviewResult fail(int status, std::string_view tag, std::string_view msg) {
  PreviewResult r;
  r.exitStatus = status;
  r.err = std::string(tag) + ": " + std::string(msg) + "\n";
  return r;
}

PreviewResult usage(std::string_view msg) {
  return fail(2, "USAGE", std::string(msg) + "\nusage: " + std::string(kUsage));
}

// Keeps empty pieces and does not trim: "a,,b" gives "a", "" and "b", and an empty string gives
// one empty piece.
std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    auto comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

PreviewResult previewPage(std::span<const std::string> args) {
  std::string files, data, page = "generic";
  bool haveFiles = false, haveData = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Go's flag syntax: -name value, -name=value, one or two dashes.
    if (a.size() < 2 || a[0] != '-') return usage("unexpected argument: " + std::string(a));
    // The size check above guarantees that a[1] exists. A bare "--" leaves an empty name, which
    // the name check below rejects.
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    std::string name(a.substr(0, a.find('=')));
    std::optional<std::string> value;
    // Splits at the first '=' only, so "-data=a=b.json" yields "a=b.json". "-data=" counts as a
    // given but empty value and doesn't consume the next argument.
    if (auto eq = a.find('='); eq != std::string_view::npos) value = std::string(a.substr(eq + 1));
    if (name != "files" && name != "data" && name != "page")
      return usage("flag provided but not defined: -" + name);
    if (!value) {
      if (i + 1 >= args.size()) return usage("flag needs an argument: -" + name);
      // Takes the next argument even if it starts with a dash: in "-files -data x", "-data"
      // becomes the file list and "x" is then rejected as unexpected.
      value = args[++i];
    }
    if (name == "files") {
      files = *value;
      haveFiles = true;
    } else if (name == "data") {
      data = *value;
      haveData = true;
    } else {
      page = *value;
    }
  }
  if (!haveFiles || files.empty()) return usage("-files is required");
  if (!haveData || data.empty()) return usage("-data is required");
  if (std::find(kKinds.begin(), kKinds.end(), page) == kKinds.end())
    return usage("unknown page kind: " + page);

  std::ifstream in(data, std::ios::binary);
  if (!in) return fail(2, "DATA", "open " + data + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(2, "DATA", "read " + data + ": read error");

  tmpl::Value value;
  if (page == "generic") {
    auto v = readGenericData(text.str());
    if (!v) return fail(2, "DATA", data + ": " + v.error());
    value = std::move(*v);
  } else {
    auto p = readPageData(text.str(), page);
    if (!p) return fail(2, "DATA", data + ": " + p.error());
    value = toValue(*p);
  }

  std::vector<std::string> paths = splitComma(files);
  tmpl::Template set("_base.html");
  // Functions are registered before parsing, as in Go's templates, where function names are
  // resolved at parse time.
  set.funcs(view::templateFuncs());
  if (auto parsed = set.parseFiles(paths); !parsed) return fail(3, "PARSE", parsed.error());
  PreviewResult result;
  // On failure, fail() builds a fresh result, so output written before the error is dropped.
  if (auto done = set.execute(result.out, value); !done) return fail(4, "EXEC", done.error());
  return result;
}

}  // namespace renderpage
