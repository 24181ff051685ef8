// Go's spelling of the type of a template value or of a declared parameter, as error
// texts and the printer's %T and %#v show it.
#pragma once

#include <string>

#include "tmpl/value.hpp"

namespace tmpl {

std::string goTypeName(const Value& v);
std::string goTypeName(ParamType t);

}  // namespace tmpl
