// A message marked with N_("only named in a comment") is no text of the page.
constexpr std::string_view kStored = N_("Marked, never "
                                        "translated");
constexpr TextForm kCounted{N_("One {n} try left", "{n} tries left")};
constexpr std::string_view kDone = N_("Marked and translated");
