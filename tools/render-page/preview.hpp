// The render-page tool: renders one page set with data from a JSON file, so theme
// authors can preview templates without a backend.
#pragma once

#include <span>
#include <string>

namespace renderpage {

struct PreviewResult {
  int exitStatus = 0;  // 0 ok, 2 usage or data, 3 parse, 4 execution
  std::string out;     // the page, only on success
  std::string err;     // "USAGE: …", "DATA: …", "PARSE: …" or "EXEC: …"
};

// args without the program name: -files a,b,c -data file.json [-page KIND]
// (KIND: landing, overview, history, settings, purchase, help or generic, the default).
PreviewResult previewPage(std::span<const std::string> args);

}  // namespace renderpage
