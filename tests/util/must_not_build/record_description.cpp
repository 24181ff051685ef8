// Built by ctest with one RECORD_FAULT_* defined: each fault must stop the build with its
// message. With none defined it must build, so a failure is the fault's and nothing else.
#include "util/record.hpp"

struct Meter {
  std::string Serial;
  int Digits = 0;
  double Reading = 0;
};

#define M(m) PORTAL_MEMBER(Meter, m)
template <>
struct util::Description<Meter> {
  static constexpr std::string_view name = "Meter";
  static constexpr bool wireKeys = true;
#if defined(RECORD_FAULT_MISSING)  // a member added to the struct but not here
  static constexpr auto members = std::tuple{M(Serial), M(Digits)};
#elif defined(RECORD_FAULT_TWICE)  // as many entries as members, one of them twice
  static constexpr auto members = std::tuple{M(Serial), M(Digits), M(Digits)};
#elif defined(RECORD_FAULT_ORDER)  // all there, but not in the struct's order
  static constexpr auto members = std::tuple{M(Serial), M(Reading), M(Digits)};
#else
  static constexpr auto members = std::tuple{M(Serial), M(Digits), M(Reading)};
#endif
};
#undef M

int main() {
  Meter m{"SN-1", 5, 2.5};
  int seen = 0;
  util::forEachMember<Meter>([&](const auto& member, std::size_t) {
    (void)(m.*member.pointer);
    ++seen;
  });
  return seen == 3 ? 0 : 1;
}
