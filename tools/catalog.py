#!/usr/bin/env python3
"""The site's message catalogs (gettext, po/<lang>.po).

  tools/catalog.py extract   writes po/portal.pot: every text the templates wrap in
                             t/tn and every text the C++ code shows a customer (looked
                             up with .t/.tn, or marked N_ where it is stored to be
                             looked up when shown)
  tools/catalog.py check     fails on a visible template text that is not wrapped in
                             t/tn, and on a text that a po/<lang>.po lacks or leaves
                             untranslated (every language must be complete)

Update a language after changing texts with gettext's own tools:
  tools/catalog.py extract && msgmerge --update --no-fuzzy-matching po/de.po po/portal.pot
"""
import glob
import html
import os
import re
import sys

ROOT = os.environ.get("CATALOG_ROOT") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TEMPLATES = ["site/static/*.html", "site/static/portal/*/theme.tpl"]
# C++ files whose texts reach a customer: through Language::t / tn, or marked with N_
# (a one-time message stored in English and looked up by the page that shows it; a
# form built at run time, view/text_forms.hpp).
CPP_TEXTS = ["src/view/*.cpp", "src/view/*.hpp", "src/pages/*.cpp", "src/pages/*.hpp"]
# Texts that read the same in every language.
NEUTRAL = {"kWh"}

ACTION = re.compile(r"\{\{.*?\}\}", re.S)
GO_STRING = r'"((?:[^"\\]|\\.)*)"'
C_STRING = r'"((?:[^"\\]|\\.)*)"'


def unquote(s):
    return s.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8") \
        if "\\" in s else s


def files(patterns):
    out = []
    for p in patterns:
        out += sorted(glob.glob(os.path.join(ROOT, p)))
    return out


def rel(path):
    return os.path.relpath(path, ROOT)


def template_texts(path):
    """msgids of t/tn calls, as (msgid, plural or None)."""
    s = open(path, encoding="utf-8").read()
    out = []
    for m in re.finditer(r"\btn\s+" + GO_STRING + r"\s+" + GO_STRING, s):
        out.append((unquote(m.group(1)), unquote(m.group(2))))
    for m in re.finditer(r"[{(]\s*-?\s*t\s+" + GO_STRING, s):
        out.append((unquote(m.group(1)), None))
    return out


def bare_texts(path):
    """Visible texts of a template that no t/tn wraps: text between tags, the bodies of
    plain define/block texts, and the attributes people read."""
    s = open(path, encoding="utf-8").read()
    s = re.sub(r"\{\{-?\s*/\*.*?\*/\s*-?\}\}", "", s, flags=re.S)  # comments
    s = re.sub(r"<script\b.*?</script>", "", s, flags=re.S)
    # The plain-text bodies of define/block, such as {{define "pageTitle"}}Overview{{end}},
    # before the actions go.
    bodies = re.findall(r'\{\{-?\s*(?:define|block)\s+"[^"]+"[^}]*\}\}([^{}<>]+?)\{\{-?\s*end', s)
    s = ACTION.sub(" ", s)
    found = []

    def visible(text):
        text = html.unescape(ACTION.sub(" ", text)).strip()
        words = re.sub(r"\b(?:" + "|".join(NEUTRAL) + r")\b", " ", text)
        return text if re.search(r"[^\W\d_]", words) else None

    for m in re.finditer(r">([^<>]*)<", s):
        t = visible(m.group(1))
        if t:
            found.append(t)
    for m in re.finditer(r'\b(?:aria-label|alt|title|placeholder|data-label|data-copied|data-done|data-failed)="([^"]*)"', s):
        t = visible(m.group(1))
        if t:
            found.append(t)
    for body in bodies:
        t = visible(body)
        if t and t not in found:
            found.append(t)
    return found


def literal(text):
    """The value of adjacent C string literals ("a" "b")."""
    return unquote("".join(re.findall(C_STRING, text)))


LITERALS = r'((?:\s*' + C_STRING + r')+)'


def cpp_texts(path):
    s = open(path, encoding="utf-8").read()
    s = re.sub(r"^\s*//.*$", "", s, flags=re.M)  # comments name N_ and .t( in prose
    out = []
    for m in re.finditer(r"\.tn\(\s*" + C_STRING + r"\s*,\s*" + C_STRING, s):
        out.append((unquote(m.group(1)), unquote(m.group(2))))
    for m in re.finditer(r"\.t\(\s*" + C_STRING, s):
        out.append((unquote(m.group(1)), None))
    for m in re.finditer(r"\bN_\(" + LITERALS + r"\s*(?:," + LITERALS + r"\s*)?\)", s):
        out.append((literal(m.group(1)), literal(m.group(3)) if m.group(3) else None))
    return out


def all_texts():
    texts = {}
    for path in files(TEMPLATES):
        for t in template_texts(path):
            texts.setdefault(t, rel(path))
    for path in files(CPP_TEXTS):
        for t in cpp_texts(path):
            texts.setdefault(t, rel(path))
    return texts


def po_quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def read_po(path):
    """{(msgid, plural or None): [msgstr...]} of a .po file (fuzzy entries count as missing)."""
    entries, cur, field, fuzzy = {}, {}, None, False

    def flush():
        nonlocal cur, fuzzy
        if "msgid" in cur and cur["msgid"] != "" and not fuzzy:
            strs = [cur[k] for k in sorted(k for k in cur if k.startswith("msgstr"))]
            entries[(cur["msgid"], cur.get("msgid_plural"))] = strs
        cur, fuzzy = {}, False

    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        if not line or line.startswith("#"):
            if not line and cur:
                flush()
            continue
        m = re.match(r'(msgid|msgid_plural|msgstr(?:\[\d+\])?)\s+"(.*)"$', line)
        if m:
            if m.group(1) == "msgid" and cur.get("msgid") is not None and any(k.startswith("msgstr") for k in cur):
                flush()
            field = m.group(1)
            cur[field] = unquote_po(m.group(2))
        elif line.startswith('"') and field:
            cur[field] += unquote_po(line[1:-1])
    flush()
    return entries


def unquote_po(s):
    return s.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")


def extract():
    texts = all_texts()
    out = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for (msgid, plural), where in sorted(texts.items(), key=lambda kv: (kv[1], kv[0][0])):
        out.append(f"#: {where}")
        out.append(f"msgid {po_quote(msgid)}")
        if plural is not None:
            out.append(f"msgid_plural {po_quote(plural)}")
            out += ['msgstr[0] ""', 'msgstr[1] ""']
        else:
            out.append('msgstr ""')
        out.append("")
    with open(os.path.join(ROOT, "po", "portal.pot"), "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print(f"po/portal.pot: {len(texts)} texts")


def check():
    problems = []
    for path in files(TEMPLATES):
        for text in bare_texts(path):
            problems.append(f"{rel(path)}: text not wrapped in t: {text!r}")
    texts = all_texts()
    for po in sorted(glob.glob(os.path.join(ROOT, "po", "*.po"))):
        entries = read_po(po)
        for (msgid, plural), where in sorted(texts.items(), key=lambda kv: kv[0][0]):
            strs = entries.get((msgid, plural))
            if not strs or any(not s for s in strs):
                problems.append(f"{rel(po)}: no translation of {msgid!r} ({where})")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problems", file=sys.stderr)
        return 1
    print(f"{len(texts)} texts, every one wrapped and translated")
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else "check"
    if cmd == "extract":
        extract()
    elif cmd == "check":
        sys.exit(check())
    else:
        print(__doc__)
        sys.exit(2)
