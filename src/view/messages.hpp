// One language's message catalog: the gettext .mo file compiled from po/<lang>.po,
// read with Boost.Locale. Built once at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace view {

class Messages {
 public:
  // Reads <dir>/<lang>/LC_MESSAGES/portal.mo. The error names the missing file.
  static std::expected<std::unique_ptr<Messages>, std::string> load(const std::string& dir,
                                                                    const std::string& lang);

  // The translation, or the text itself when the catalog lacks it.
  std::string translate(std::string_view text) const;
  std::string translate(std::string_view one, std::string_view many, std::int64_t n) const;

 private:
  std::locale locale_;
};

// The catalogs of the configured languages, by code. English needs none: its texts
// are the catalogs' keys.
class Catalogs {
 public:
  // Loads every language but English; the error names the first that fails.
  static std::expected<Catalogs, std::string> load(const std::string& dir,
                                                   const std::vector<std::string>& languages);
  const Messages* find(std::string_view lang) const;

 private:
  std::map<std::string, std::shared_ptr<const Messages>, std::less<>> byCode_;
};

}  // namespace view
