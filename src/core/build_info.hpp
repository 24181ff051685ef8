// What this program was built from: the project's version and the source revision
// (the git commit, "-dirty" when the tree had changes; "unknown" outside a checkout).
#pragma once

#include <string_view>

namespace core {

std::string_view buildVersion();
std::string_view buildRevision();

}  // namespace core
