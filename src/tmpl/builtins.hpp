// The built-in functions of the template language that work on evaluated arguments
// (and/or are evaluated lazily by the executor itself).
#pragma once

#include <expected>
#include <span>
#include <string>

#include "tmpl/value.hpp"

namespace tmpl::builtin {

bool isTrue(const Value& v);  // Go's truth: false, 0, nil and empty are false

std::expected<Value, std::string> length(const Value& item);
std::expected<Value, std::string> index(const Value& item, std::span<const Value> indexes);
std::expected<Value, std::string> slice(const Value& item, std::span<const Value> indexes);
std::expected<Value, std::string> call(const Value& fn, std::span<const Value> args);
std::expected<bool, std::string> eq(const Value& a, std::span<const Value> others);
std::expected<bool, std::string> lt(const Value& a, const Value& b);
std::expected<bool, std::string> le(const Value& a, const Value& b);

// Go's assignability of a value to a declared parameter type (no conversion).
bool assignable(const Value& v, ParamType t);

}  // namespace tmpl::builtin
