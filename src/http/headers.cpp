/*
 * Holds header fields as an ordered list and compares names without regard to case. add may leave
 * several fields with one name, get returns the first of them, and set reduces them to one. The
 * views that get and values return point into the stored strings, so a later change to the fields
 * can invalidate them.
 */
#include <algorithm>

#include "http/message.hpp"
#include "util/ascii.hpp"

namespace http {

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (util::equalFold(k, name)) return v;
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_)
    if (util::equalFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return util::equalFold(f.first, name); });
}

void Headers::set(std::string name, std::string value) {
  auto same = [&](const auto& f) { return util::equalFold(f.first, name); };
  auto it = std::find_if(fields_.begin(), fields_.end(), same);
  if (it == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  // Keep the first field's position so the order on the wire stays stable.
  it->second = std::move(value);
  // it is the first match, so duplicates can only follow it. same still compares against name,
  // which is moved from only in the branch that returns.
  fields_.erase(std::remove_if(std::next(it), fields_.end(), same), fields_.end());
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return util::equalFold(f.first, name); });
}

}  // namespace http
