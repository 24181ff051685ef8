// render-page: previews a page set with sample data (see preview.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "render-page/preview.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  renderpage::PreviewResult r = renderpage::previewPage(args);
  std::cout << r.out << std::flush;
  std::cerr << r.err << std::flush;
  return r.exitStatus;
}
