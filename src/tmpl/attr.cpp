/*
 * Decides from an attribute's name alone what kind of content its value holds. attrType first
 * strips a "data-" or namespace prefix, then asks the table of known names, and only for a name
 * the table lacks does it guess from the spelling. The order matters: a table entry wins over the
 * guesses, and Plain is what remains when nothing matches. No state is kept between calls.
 */
#include "tmpl/attr.hpp"

#include <utility>

namespace tmpl::esc {

namespace {

// Finds an exact, case-sensitive match, so names must arrive in lower case: "href" is URL, but
// "HREF" misses the table and ends up Plain in attrType. found is needed besides the result
// because Plain is both a real entry and the value for a miss.
ContentType attrTypeLookup(std::string_view name, bool& found) {
  // Names are stored without a prefix, since attrType has removed it by then. The scan takes the
  // first match and does not rely on sorting, so a new row may go anywhere as long as its name is
  // not there yet.
  static constexpr std::pair<std::string_view, ContentType> kTable[] = {
      {"accept", ContentType::Plain},       {"accept-charset", ContentType::Unsafe},
      {"action", ContentType::URL},         {"alt", ContentType::Plain},
      {"archive", ContentType::URL},        {"async", ContentType::Unsafe},
      {"autocomplete", ContentType::Plain}, {"autofocus", ContentType::Plain},
      {"autoplay", ContentType::Plain},     {"background", ContentType::URL},
      {"border", ContentType::Plain},       {"checked", ContentType::Plain},
      {"cite", ContentType::URL},           {"challenge", ContentType::Unsafe},
      {"charset", ContentType::Unsafe},     {"class", ContentType::Plain},
      {"classid", ContentType::URL},        {"codebase", ContentType::URL},
      {"cols", ContentType::Plain},         {"colspan", ContentType::Plain},
      {"content", ContentType::Unsafe},     {"contenteditable", ContentType::Plain},
      {"contextmenu", ContentType::Plain},  {"controls", ContentType::Plain},
      {"coords", ContentType::Plain},       {"crossorigin", ContentType::Unsafe},
      {"data", ContentType::URL},           {"datetime", ContentType::Plain},
      {"default", ContentType::Plain},      {"defer", ContentType::Unsafe},
      {"dir", ContentType::Plain},          {"dirname", ContentType::Plain},
      {"disabled", ContentType::Plain},     {"draggable", ContentType::Plain},
      {"dropzone", ContentType::Plain},     {"enctype", ContentType::Unsafe},
      {"for", ContentType::Plain},          {"form", ContentType::Unsafe},
      {"formaction", ContentType::URL},     {"formenctype", ContentType::Unsafe},
      {"formmethod", ContentType::Unsafe},  {"formnovalidate", ContentType::Unsafe},
      {"formtarget", ContentType::Plain},   {"headers", ContentType::Plain},
      {"height", ContentType::Plain},       {"hidden", ContentType::Plain},
      {"high", ContentType::Plain},         {"href", ContentType::URL},
      {"hreflang", ContentType::Plain},     {"http-equiv", ContentType::Unsafe},
      {"icon", ContentType::URL},           {"id", ContentType::Plain},
      {"ismap", ContentType::Plain},        {"keytype", ContentType::Unsafe},
      {"kind", ContentType::Plain},         {"label", ContentType::Plain},
      {"lang", ContentType::Plain},         {"language", ContentType::Unsafe},
      {"list", ContentType::Plain},         {"longdesc", ContentType::URL},
      {"loop", ContentType::Plain},         {"low", ContentType::Plain},
      {"manifest", ContentType::URL},       {"max", ContentType::Plain},
      {"maxlength", ContentType::Plain},    {"media", ContentType::Plain},
      {"mediagroup", ContentType::Plain},   {"method", ContentType::Unsafe},
      {"min", ContentType::Plain},          {"multiple", ContentType::Plain},
      {"name", ContentType::Plain},         {"novalidate", ContentType::Unsafe},
      {"open", ContentType::Plain},         {"optimum", ContentType::Plain},
      {"pattern", ContentType::Unsafe},     {"placeholder", ContentType::Plain},
      {"poster", ContentType::URL},         {"profile", ContentType::URL},
      {"preload", ContentType::Plain},      {"pubdate", ContentType::Plain},
      {"radiogroup", ContentType::Plain},   {"readonly", ContentType::Plain},
      {"rel", ContentType::Unsafe},         {"required", ContentType::Plain},
      {"reversed", ContentType::Plain},     {"rows", ContentType::Plain},
      {"rowspan", ContentType::Plain},      {"sandbox", ContentType::Unsafe},
      {"spellcheck", ContentType::Plain},   {"scope", ContentType::Plain},
      {"scoped", ContentType::Plain},       {"seamless", ContentType::Plain},
      {"selected", ContentType::Plain},     {"shape", ContentType::Plain},
      {"size", ContentType::Plain},         {"sizes", ContentType::Plain},
      {"span", ContentType::Plain},         {"src", ContentType::URL},
      {"srcdoc", ContentType::HTML},        {"srclang", ContentType::Plain},
      {"srcset", ContentType::Srcset},      {"start", ContentType::Plain},
      {"step", ContentType::Plain},         {"style", ContentType::CSS},
      {"tabindex", ContentType::Plain},     {"target", ContentType::Plain},
      {"title", ContentType::Plain},        {"type", ContentType::Unsafe},
      {"usemap", ContentType::URL},         {"value", ContentType::Unsafe},
      {"width", ContentType::Plain},        {"wrap", ContentType::Plain},
      {"xmlns", ContentType::URL},
  };
  for (const auto& [k, v] : kTable)
    if (k == name) {
      found = true;
      return v;
    }
  // Set on a miss as well, because the caller passes the flag in uninitialised.
  found = false;
  return ContentType::Plain;
}

}  // namespace

// Examples: "title" is Plain from the table, "xlink:href" becomes "href" and so URL, and "onclick"
// is not in the table and is JS by its first two letters.
ContentType attrType(std::string_view name) {
  // A custom attribute is judged by the rest of its name: "data-href" is treated like "href" and
  // gives URL, and "data-onclick" gives JS. The bare name "data" lacks the hyphen and is left for
  // the table.
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
    // A namespace declaration such as "xmlns:svg" has a URL as its value whatever follows the
    // colon, so it must return before the prefix is dropped; "svg" alone would come out Plain. The
    // form without a colon is in the table.
    if (name.substr(0, colon) == "xmlns") return ContentType::URL;
    // Only the part up to the first colon goes, so "my:onclick" is looked up as "onclick".
    name.remove_prefix(colon + 1);
  }
  bool found;
  ContentType t = attrTypeLookup(name, found);
  // A listed name must stop here even when it is Plain: "srclang" contains "src" and would be
  // taken for a URL by the test further down.
  if (found) return t;
  // Covers event handlers without listing them. It comes before the URL test, so a name like
  // "onurlchange" is JS and not URL; any other unlisted name beginning with "on" is JS too.
  if (name.starts_with("on")) return ContentType::JS;
  // Guesses from a fragment anywhere in the name, which catches custom names: "data-imgsrc"
  // arrives as "imgsrc" and gives URL.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos)
    return ContentType::URL;
  return ContentType::Plain;
}

}  // namespace tmpl::esc
