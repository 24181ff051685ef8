/*
 * Reads page data along two routes over the tree from parseJson(). readPageData() fills a typed
 * Page: decodeObject() pairs JSON keys with FieldSpec entries, whose setters call decode() for the
 * member's type, and decode() comes back to decodeObject() for nested records. For the "overview"
 * kind it then derives the usage list and the charts from the usage records. readGenericData() has
 * no target type and maps each node to a tmpl::Value by its JSON kind. Failures are returned as
 * text, and the first one ends the read.
 */
#include "render-page/page_data.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <type_traits>

#include "util/ascii.hpp"
#include "util/go_type_name.hpp"
#include "util/record.hpp"
#include "view/chart.hpp"
#include "render-page/json_reader.hpp"

namespace renderpage {

using namespace view;
namespace {

using Result = std::expected<void, std::string>;

// A number is shown with its literal, as in "cannot unmarshal number 1.5 into ...", other kinds by
// type name alone.
std::string mismatch(const JsonNode& n, std::string_view where, std::string_view goType) {
  std::string what(jsonTypeName(n.type));
  if (n.type == JsonNode::Type::Number) what += " " + n.text;
  return "cannot unmarshal " + what + " into Go struct field " + std::string(where) + " of type " +
         std::string(goType);
}

// A number literal read at the precision of its target; overflow is an error, as in
// Go's strconv (underflow to zero is not).
template <class F>
bool parseFloat(const std::string& text, F& out) {
  // strtof and strtod set errno on a range error but do not clear it on success, so an old ERANGE
  // would otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  F v;
  if constexpr (std::is_same_v<F, float>)
    v = std::strtof(text.c_str(), &end);
  else
    v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  // ERANGE is also raised for underflow, hence the test for infinity: 1e400 is refused as a
  // double, 1e-400 is not. At float precision 1e39 is already too large.
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

// Declared ahead because the setters made by field() call decode(), which for a record needs those
// setters in turn. The Record overload is the more constrained one and wins for record types.
template <class T>
Result decode(const JsonNode& n, T& out, std::string_view where);
template <util::Record R>
Result decode(const JsonNode& n, R& out, std::string_view where);

// Tells how one JSON key fills one member of T. The two views own no characters, so the names they
// point to must outlive the spec.
template <class T>
struct FieldSpec {
  std::string_view name;
  std::string_view key;  // the backend's JSON key; empty: the name
  std::function<Result(const JsonNode&, T&, std::string_view where)> set;
};

// Captures the member pointer, whose type M selects the decode() that will run.
template <class T, class M>
FieldSpec<T> field(std::string_view name, std::string_view key, M T::*member) {
  return {name, key, [member](const JsonNode& n, T& obj, std::string_view where) {
            return decode(n, obj.*member, where);
          }};
}

template <class T>
Result decodeObject(const JsonNode& n, T& out, std::string_view typeName,
                    const std::vector<FieldSpec<T>>& fields) {
  // A null object counts as success and leaves out with the values it had.
  if (n.type == JsonNode::Type::Null) return {};
  if (n.type != JsonNode::Type::Object)
    return std::unexpected("cannot unmarshal " + std::string(jsonTypeName(n.type)) +
                           " into Go value of type " + std::string(typeName));
  // Members are applied in document order, so a repeated key is decoded again over the earlier
  // result. On an error, out keeps what was set before it.
  for (const auto& [key, value] : n.members) {
    const FieldSpec<T>* match = nullptr;
    for (const auto& f : fields) {
      std::string_view k = f.key.empty() ? f.name : f.key;
      if (k == key) {
        match = &f;
        break;
      }
    }
    // Letter case is ignored only after no exact match was found in the whole table, so an exact
    // key beats a similar one listed earlier.
    if (match == nullptr) {
      for (const auto& f : fields) {
        std::string_view k = f.key.empty() ? f.name : f.key;
        if (util::equalFold(k, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;  // unknown keys are ignored
    // Errors name the member, not the key as the file spells it.
    std::string where = std::string(typeName) + "." + std::string(match->name);
    if (auto r = match->set(value, out, where); !r) return r;
  }
  return {};
}

// Members the overview builds from the reply's records; a file never sets them.
template <class R>
bool derivedOnly(std::string_view member) {
  if constexpr (std::is_same_v<R, Items>)
    return member == "Chart" || member == "MonthlyUsage" || member == "MonthlyChart";
  return false;
}

// A record's members as its description gives them, matched by wire key or name.
template <util::Record R>
const std::vector<FieldSpec<R>>& recordFields() {
  // Built once for each record type, on first use, and shared from then on.
  static const std::vector<FieldSpec<R>> fields = [] {
    std::vector<FieldSpec<R>> out;
    const auto& names = util::memberNames<R>();
    util::forEachMember<R>([&](const auto& m, std::size_t i) {
      // Derived members stay in the table with a setter that does nothing, so their keys are
      // accepted whatever value they carry.
      if (derivedOnly<R>(m.name))
        out.push_back({names[i].name, names[i].key,
                       [](const JsonNode&, R&, std::string_view) { return Result{}; }});
      else
        out.push_back(field(names[i].name, names[i].key, m.pointer));
    });
    return out;
  }();
  return fields;
}

template <util::Record R>
Result decode(const JsonNode& n, R& out, std::string_view) {
  // The path passed in is dropped: errors inside a nested record start again from that record's
  // own type name.
  return decodeObject(n, out, util::recordName<R>(), recordFields<R>());
}

template <class T>
Result decode(const JsonNode& n, T& out, std::string_view where) {
  if (n.type == JsonNode::Type::Null) return {};  // null leaves the field as it is
  if constexpr (std::is_same_v<T, bool>) {
    if (n.type != JsonNode::Type::Bool) return std::unexpected(mismatch(n, where, "bool"));
    out = n.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (n.type != JsonNode::Type::String) return std::unexpected(mismatch(n, where, "string"));
    out = n.text;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (n.type != JsonNode::Type::Number)
      return std::unexpected(mismatch(n, where, util::goTypeName<T>()));
    std::int64_t v = 0;
    // from_chars stops at the first character that is no digit, so 1.0 and 1e3 are refused for not
    // being used up, even though their values are whole. The limits then catch what does not fit
    // T, such as 3000000000 for a 32-bit signed field.
    auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc() || p != n.text.data() + n.text.size() ||
        v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
      return std::unexpected(mismatch(n, where, util::goTypeName<T>()));
    out = static_cast<T>(v);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (n.type != JsonNode::Type::Number || !parseFloat(n.text, out))
      return std::unexpected(mismatch(n, where, util::goTypeName<T>()));
    return {};
  } else if constexpr (std::is_same_v<T, std::optional<std::map<std::string, std::string>>>) {
    if (n.type != JsonNode::Type::Object)
      return std::unexpected(mismatch(n, where, "map[string]string"));
    // Entries are added to a map that is already there. An empty object still yields a map, unlike
    // null, which leaves the optional unset.
    if (!out) out.emplace();
    for (const auto& [key, value] : n.members) {
      // Fresh for each entry, so a null value is stored as an empty string.
      std::string s;
      if (auto r = decode(value, s, std::string(where) + "." + key); !r) return r;
      (*out)[key] = std::move(s);
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::optional<UsageChart>>) {
    return {};  // charts are built from the records, never read (derivedOnly)
  } else if constexpr (util::Record<typename T::value_type>) {
    // An optional record (the receipt): an object sets it.
    typename T::value_type record{};
    // Decoded into a local first, so a failure leaves out untouched, and a repeated key replaces
    // the record instead of merging into it.
    if (auto r = decode(n, record, where); !r) return r;
    out = std::move(record);
    return {};
  } else {
    // std::optional<std::vector<E>>: an array replaces the sequence.
    using E = typename T::value_type::value_type;
    if (n.type != JsonNode::Type::Array) return std::unexpected(mismatch(n, where, "[]element"));
    // Drops earlier elements, and makes an empty array differ from an absent one. A null item
    // still adds a default element.
    out.emplace();
    for (const auto& item : n.items) {
      E e{};
      if (auto r = decode(item, e, where); !r) return r;
      out->push_back(std::move(e));
    }
    return {};
  }
}

// The top level of a data file: the page itself plus the raw usage records, which are input for
// the derived parts and not members of the page.
struct PageFile {
  Page page;
  std::optional<std::vector<backend::UsageDay>> usageday;
  std::optional<std::vector<backend::UsageMTH>> usagemth;
};

}  // namespace

std::expected<Page, std::string> readPageData(std::string_view json, std::string_view kind) {
  auto doc = parseJson(json);
  if (!doc) return std::unexpected(doc.error());
  PageFile file;
  const std::vector<FieldSpec<PageFile>> fields = {
      {"LoggedIn", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.LoggedIn, w);
       }},
      {"Message", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.Message, w);
       }},
      {"PageItems", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.PageItems, w);
       }},
      {"UsageDay", "usageday",
       [](const JsonNode& n, PageFile& f, std::string_view w) { return decode(n, f.usageday, w); }},
      {"UsageMTH", "usagemth",
       [](const JsonNode& n, PageFile& f, std::string_view w) { return decode(n, f.usagemth, w); }},
  };
  if (auto r = decodeObject(*doc, file, "Page", fields); !r) return std::unexpected(r.error());
  if (kind == "overview") {
    // As the overview handler does: the usage list first, then the chart from the same
    // records (which the chart reorders).
    std::vector<backend::UsageDay> days = file.usageday.value_or(std::vector<backend::UsageDay>{});
    // Without usage records in the file, the list that came with PageItems stays. An empty array,
    // in contrast, replaces it with an empty list.
    if (file.usageday) {
      file.page.PageItems.Usage.emplace();
      for (const auto& d : days) file.page.PageItems.Usage->push_back({d.Timestamp2, d.UsageDiff});
    }
    file.page.PageItems.Chart = getUsageChart(days);
    // Must come before the monthly chart, which is built from this result and skipped when there
    // is none.
    file.page.PageItems.MonthlyUsage = monthlyUsage(file.usagemth);
    if (file.page.PageItems.MonthlyUsage)
      file.page.PageItems.MonthlyChart = getMonthlyUsageChart(*file.page.PageItems.MonthlyUsage);
  } else {
    file.page.PageItems.Chart.reset();
  }
  return file.page;
}

namespace {

// Recursion goes no deeper than the tree, whose depth parseJson() has limited. One failing number
// makes the whole conversion fail.
std::expected<tmpl::Value, std::string> toPlainValue(const JsonNode& n) {
  using tmpl::Value;
  switch (n.type) {
    case JsonNode::Type::Null:
      return Value::nil();
    case JsonNode::Type::Bool:
      return Value::boolean(n.boolean);
    case JsonNode::Type::String:
      return Value::string(n.text);
    case JsonNode::Type::Number: {
      // With no field to set the precision, numbers are read as double, so integers beyond 2^53
      // may be rounded.
      double d = 0;
      if (!parseFloat(n.text, d))
        return std::unexpected("cannot unmarshal number " + n.text +
                               " into Go value of type float64");
      return Value::float64(d);
    }
    case JsonNode::Type::Array: {
      std::vector<Value> items;
      items.reserve(n.items.size());
      for (const auto& item : n.items) {
        auto v = toPlainValue(item);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      return Value::list(std::move(items), "[]interface {}");
    }
    case JsonNode::Type::Object: {
      // A std::map orders entries by key, so the document order is lost here.
      std::map<std::string, Value> entries;
      for (const auto& [key, item] : n.members) {
        auto v = toPlainValue(item);
        if (!v) return v;
        entries[key] = std::move(*v);  // a repeated key: the last one wins
      }
      return Value::map(std::move(entries), "map[string]interface {}");
    }
  }
  return Value::nil();
}

}  // namespace

// Takes any JSON value at the top level, where readPageData() insists on an object or null.
std::expected<tmpl::Value, std::string> readGenericData(std::string_view json) {
  auto doc = parseJson(json);
  if (!doc) return std::unexpected(doc.error());
  return toPlainValue(*doc);
}

}  // namespace renderpage
