// JSON output with plain decimal numbers (Boost.JSON's serializer writes 0.5 as 5E-1).
#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace demo {

std::string toJsonText(const boost::json::value& v);

}  // namespace demo
