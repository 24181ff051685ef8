// Template values of described records (util/record.hpp): each member under its Go field
// name and wire key, with the width of its type, in the record's order. The records stay
// plain data; only this adapter knows the template engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tmpl/value.hpp"
#include "util/record.hpp"

namespace view {

template <class T>
tmpl::Value fieldValue(const T& v);

template <util::Record R>
tmpl::Value toValue(const R& record) {
  const auto& names = util::memberNames<R>();
  std::vector<tmpl::Field> fields;
  fields.reserve(names.size());
  util::forEachMember<R>([&](const auto& m, std::size_t i) {
    fields.push_back(tmpl::Field{names[i].name, names[i].key, fieldValue(record.*m.pointer)});
  });
  return tmpl::Value::record(std::string(util::recordName<R>()), std::move(fields));
}

// A sequence of records; an absent one is nil ("[]" with %v, "nil" with %#v), unlike an
// empty one.
template <util::Record R>
tmpl::Value toValue(const std::optional<std::vector<R>>& items) {
  std::string typeName = "[]" + std::string(util::recordName<R>());
  if (!items) return tmpl::Value::nilList(std::move(typeName));
  std::vector<tmpl::Value> values;
  values.reserve(items->size());
  for (const auto& item : *items) values.push_back(toValue(item));
  return tmpl::Value::list(std::move(values), std::move(typeName));
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
tmpl::Value fieldValue(const T& v) {
  using tmpl::Value;
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::integer(v, static_cast<int>(sizeof(T) * 8));
  } else if constexpr (std::is_same_v<T, float>) {
    return Value::float32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return Value::float64(v);
  } else if constexpr (std::is_same_v<T, std::optional<std::map<std::string, std::string>>>) {
    if (!v) return Value::nilMap("map[string]string");
    std::map<std::string, Value> entries;
    for (const auto& [key, text] : *v) entries.emplace(key, Value::string(text));
    return Value::map(std::move(entries), "map[string]string");
  } else if constexpr (detail::IsOptional<T>::value) {
    // A sequence of records, or an interface or pointer field: nil when absent.
    if constexpr (requires { toValue(v); })
      return toValue(v);
    else
      return v ? fieldValue(*v) : Value::nil();
  } else {
    return toValue(v);  // a described record, or one with a conversion of its own
  }
}

}  // namespace view
