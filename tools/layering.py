#!/usr/bin/env python3
"""Checks what page code can see, from the include graph of src/.

  tools/layering.py [ROOT]   fails when a file under src/pages reaches a libcurl or
                             OpenSSL header through its includes, or when one other
                             than pages/context.cpp (which builds the client) includes
                             the concrete backend client instead of backend/backend.hpp

Quoted includes are resolved against ROOT/src (the repository by default); system
headers are not followed, so a libcurl or OpenSSL header counts where it is named.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
FORBIDDEN = ("curl/", "openssl/")
CLIENT = "backend/client.hpp"
CLIENT_BUILDERS = {"pages/context.cpp"}


def includes(src, rel):
    try:
        with open(os.path.join(src, rel), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    return INCLUDE.findall(text)


def check(root):
    src = os.path.join(root, "src")
    problems = []
    pages = sorted(
        os.path.relpath(os.path.join(d, n), src)
        for d, _, names in os.walk(os.path.join(src, "pages"))
        for n in names
        if n.endswith((".hpp", ".cpp")))
    for page in pages:
        if page not in CLIENT_BUILDERS and any(
                name == CLIENT for _, name in includes(src, page)):
            problems.append(f"src/{page}: includes {CLIENT}; page code uses backend/backend.hpp")
        # Breadth first, so the path reported is the shortest.
        seen = {page: None}
        queue = [page]
        while queue:
            here = queue.pop(0)
            for kind, name in includes(src, here):
                if name.startswith(FORBIDDEN):
                    chain = [here]
                    while seen[chain[-1]] is not None:
                        chain.append(seen[chain[-1]])
                    path = " <- ".join(f"src/{c}" for c in chain)
                    problems.append(f"src/{page}: sees <{name}> through {path}")
                elif kind == '"' and name not in seen and os.path.isfile(os.path.join(src, name)):
                    seen[name] = here
                    queue.append(name)
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if not problems:
        print("ok: page code sees neither libcurl nor OpenSSL, and the backend only by its interface")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
