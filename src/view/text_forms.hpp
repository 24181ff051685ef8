// The texts the portal builds at run time from values. Each is stored and logged in
// English, exactly as compose() writes it, and shown in the page's language: the `t`
// lookup reads the values back out of the English and fills them into the translation
// (Language::t), so a stored message needs nothing beside its text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Marks a text (or a singular and plural pair) for the catalogs without looking it up:
// tools/catalog.py extracts it, the page looks it up when it shows it.
#define N_(...) __VA_ARGS__

namespace view {

// {n} is the count that picks the plural form (digits only); any other {name} is text.
struct TextForm {
  std::string_view one;
  std::string_view many = {};  // empty: the text has no plural
};

namespace texts {
inline constexpr TextForm kSignInThrottle{
    N_("Too many failed sign-in attempts for this account. Please try again in {n} minute.",
       "Too many failed sign-in attempts for this account. Please try again in {n} minutes.")};
inline constexpr TextForm kAccountThrottle{
    N_("Too many failed attempts for this account. Please try again in {n} minute.",
       "Too many failed attempts for this account. Please try again in {n} minutes.")};
inline constexpr TextForm kPaymentWithToken{
    N_("Payment received, thank you. Your meter token: {token}")};
}  // namespace texts

// Every form a page may show, for the lookup.
inline constexpr std::array kTextForms{texts::kSignInThrottle, texts::kAccountThrottle,
                                       texts::kPaymentWithToken};

// The English text: the form by n, {n} in plain digits, the values filled in.
std::string compose(const TextForm& form, std::int64_t n,
                    const std::map<std::string, std::string>& values = {});

struct ReadBack {
  const TextForm* form = nullptr;
  std::int64_t n = 0;
  std::map<std::string, std::string> values;  // {n} not among them
};
// The form and values of a text compose() wrote; nullopt for any other text.
std::optional<ReadBack> readBack(std::string_view text);

}  // namespace view
