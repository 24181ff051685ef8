#include "pages/language.hpp"

#include "pages/context.hpp"

namespace pages {

view::Language pageLanguage(const Context&, const http::Request&, std::string_view) {
  return view::Language{};
}

}  // namespace pages
