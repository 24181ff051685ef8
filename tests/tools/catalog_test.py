#!/usr/bin/env python3
"""tools/catalog.py check on a fixture with each fault it must catch."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
tool = os.path.join(here, "..", "..", "tools", "catalog.py")
env = dict(os.environ, CATALOG_ROOT=os.path.join(here, "catalog_fixture"))
run = subprocess.run([sys.executable, tool, "check"], env=env, capture_output=True, text=True)
want = [
    "site/static/page.html: text not wrapped in t: 'A bare sentence'",
    "site/static/page.html: text not wrapped in t: 'A bare picture'",
    "site/static/page.html: text not wrapped in t: 'Forgotten title'",
    "po/de.po: no translation of 'Wrapped, never translated' (site/static/page.html)",
    # A message stored in English and looked up when shown, and a form's plural.
    "po/de.po: no translation of 'Marked, never translated' (src/pages/sample.cpp)",
    "po/de.po: no translation of 'One {n} try left' (src/pages/sample.cpp)",
]
lines = run.stdout.splitlines()
problems = [w for w in want if w not in lines]
if run.returncode == 0:
    problems.append("check passed a site with faults")
if any("Wrapped and translated" in l or "kWh" in l or "Marked and translated" in l
       or "only named in a comment" in l for l in lines):
    problems.append("check flagged a wrapped text or a unit")
if problems:
    print("\n".join(problems + ["--- output:"] + lines))
    sys.exit(1)
print("ok")
