/*
 * Loads one gettext catalog per language through Boost.Locale and answers text lookups from it.
 * Catalogs::load calls Messages::load for each language that needs a file and keeps the results by
 * code; find then hands out a pointer on which translate is called.
 */
#include "view/messages.hpp"

#include <boost/locale/generator.hpp>
#include <boost/locale/message.hpp>
#include <filesystem>
#include <vector>

namespace view {

std::expected<std::unique_ptr<Messages>, std::string> Messages::load(const std::string& dir,
                                                                     const std::string& lang) {
  std::string file = dir + "/" + lang + "/LC_MESSAGES/portal.mo";
  std::error_code ec;
  // Checked first because Boost.Locale builds a locale even without a catalog, which would leave
  // the texts silently in English. With ec, a file system error also counts as not found instead
  // of throwing.
  if (!std::filesystem::is_regular_file(file, ec))
    return std::unexpected("message catalog " + file + " not found");
  boost::locale::generator gen;
  gen.add_messages_path(dir);
  gen.add_messages_domain("portal");
  auto m = std::unique_ptr<Messages>(new Messages);
  try {
    m->locale_ = gen(lang + ".UTF-8");
  } catch (const std::exception& e) {
    return std::unexpected("message catalog " + file + ": " + e.what());
  }
  return m;
}

std::string Messages::translate(std::string_view text) const {
  if (text.empty()) return {};  // "" is the catalog's header, never a text
  return boost::locale::translate(std::string(text)).str(locale_);
}

std::string Messages::translate(std::string_view one, std::string_view many,
                                std::int64_t n) const {
  return boost::locale::translate(std::string(one), std::string(many), n).str(locale_);
}

std::expected<Catalogs, std::string> Catalogs::load(const std::string& dir,
                                                    const std::vector<std::string>& languages) {
  Catalogs out;
  for (const auto& lang : languages) {
    // A repeated code is loaded once: "en", "de", "de" reads one catalog.
    if (lang == "en" || out.byCode_.contains(lang)) continue;
    auto m = Messages::load(dir, lang);
    if (!m) return std::unexpected(m.error());
    out.byCode_.emplace(lang, std::move(*m));
  }
  return out;
}

// Null for English and for a code that was not loaded. The catalog stays owned by the map.
const Messages* Catalogs::find(std::string_view lang) const {
  auto it = byCode_.find(lang);
  return it == byCode_.end() ? nullptr : it->second.get();
}

}  // namespace view
