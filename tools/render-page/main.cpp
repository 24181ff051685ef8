// render-page: previews a page set with sample data (see view/preview.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "view/preview.hpp"
#include "view/render.hpp"

int main(int argc, char** argv) {
  view::fillFuncMap();
  std::vector<std::string> args(argv + 1, argv + argc);
  view::PreviewResult r = view::previewPage(args);
  std::cout << r.out << std::flush;
  std::cerr << r.err << std::flush;
  return r.exitStatus;
}
