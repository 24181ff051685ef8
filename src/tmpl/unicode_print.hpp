// Go's unicode.IsPrint (and strconv.IsPrint, its twin): letters, marks, numbers,
// punctuation, symbols and the ASCII space, from the Unicode table Go uses. The js
// builtin, %q, %#U and the parser's messages escape whatever it rejects.
#pragma once

namespace tmpl {

bool isPrint(char32_t r);

}  // namespace tmpl
