#!/usr/bin/env python3
"""tools/layering.py on a small tree with each fault it must catch, and on one without."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
tool = os.path.join(here, "..", "..", "tools", "layering.py")


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, "src", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def run(root):
    r = subprocess.run([sys.executable, tool, root], capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines()


clean = {
    "backend/backend.hpp": '#include <string>\n',
    "backend/client.hpp": '#include "backend/backend.hpp"\n',
    "backend/client.cpp": '#include "backend/client.hpp"\n#include <curl/curl.h>\n',
    "pages/context.cpp": '#include "backend/client.hpp"\n',
    "pages/history.cpp": '#include "backend/backend.hpp"\n',
}
faulty = dict(clean)
faulty["backend/transfers.hpp"] = '#include <curl/curl.h>\n'
faulty["backend/backend.hpp"] = '#include "backend/transfers.hpp"\n'
faulty["pages/auth.hpp"] = '  #  include <openssl/evp.h>\n'
faulty["pages/login.cpp"] = '#include "backend/client.hpp"\n'

problems = []
code, lines = run(tree(clean))
if code != 0:
    problems.append("check failed a clean tree: " + "; ".join(lines))
code, lines = run(tree(faulty))
want = [
    "src/pages/auth.hpp: sees <openssl/evp.h> through src/pages/auth.hpp",
    "src/pages/history.cpp: sees <curl/curl.h> through "
    "src/backend/transfers.hpp <- src/backend/backend.hpp <- src/pages/history.cpp",
    "src/pages/login.cpp: includes backend/client.hpp; page code uses backend/backend.hpp",
]
if code == 0:
    problems.append("check passed a tree with faults")
problems += [f"not reported: {w}" for w in want if w not in lines]
if any(l.startswith("src/pages/context.cpp: includes") for l in lines):
    problems.append("context.cpp, which builds the client, was flagged for including it")
if problems:
    print("\n".join(problems + ["--- output:"] + lines))
    sys.exit(1)
print("ok")
