// The template engine: lexer, parser, contextual escaper and executor, with the page
// functions and a backend reply as data. Input: the template text.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/records.hpp"
#include "view/record_value.hpp"
#include "fuzz_check.hpp"
#include "tmpl/template.hpp"
#include "tmpl/value.hpp"
#include "view/render.hpp"

namespace {

// Every text in the data carries this marker; escaping must keep its "<" from ever
// reaching the output as markup.
constexpr std::string_view kMarker = "<q7z>";

tmpl::Value makeData() {
  backend::APIResponse r;
  std::string evil = std::string(kMarker) + "\"'`&</script><!-- javascript:alert(1) ${x}";
  r.Status = "ok";
  r.Name = evil;
  r.Message = "javascript:" + evil;
  r.Motd = std::string(kMarker) + "</style>";
  r.Email = "a@example.org";
  r.BalanceMNY = 12.5;
  r.BalanceOwed = 0.44f;
  r.NotifyDays = -3;
  r.Transactions = std::vector<backend::Transaction>(2);
  (*r.Transactions)[0].Login = evil;
  (*r.Transactions)[0].STSToken = "12345678901234567890";
  (*r.Transactions)[1].Timestamp = "2024-02-29 23:59:59.5";
  r.Readings = std::vector<backend::Reading>{};  // present but empty
  return view::toValue(r);
}

bool containsFolded(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tmpl::Value value = makeData();
  static const tmpl::FuncMap funcs = view::templateFuncs();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  tmpl::Template t("page");
  t.funcs(funcs);
  if (!t.parse("page", text)) return 0;

  // Nested ranges and templates that call themselves twice take time exponential in
  // the text's length, in this engine as in any other: not a finding.
  if (count(text, "range") > 4 || count(text, "template") + count(text, "block") > 1) return 0;

  std::string out;
  auto r = t.execute(out, value);
  if (!r) {
    FUZZ_CHECK(!r.error().empty(), "a failure says why");
    return 0;
  }
  if (!containsFolded(text, "q7z"))
    FUZZ_CHECK(!containsFolded(out, "<q7z"), "data never becomes markup");

  // A set executes the same way twice (escaping happens once, before the first run);
  // formatDate of a non-time reads the clock, which may tick in between.
  if (containsFolded(text, "formatDate")) return 0;
  std::string again;
  FUZZ_CHECK(t.execute(again, value).has_value() && again == out, "execution is repeatable");
  return 0;
}
