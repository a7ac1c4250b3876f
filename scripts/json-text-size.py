#!/usr/bin/env python3
# Text bytes of the JSON record layer's code over every object of a build, grouped by template
# family (template arguments and parameter lists collapsed), largest first:
#
#   scripts/json-text-size.py build/test [pattern]     # pattern: a regex on the demangled name
#
# Weak (comdat) functions are counted once per object that holds them, as the compiler made them:
# that is the work a change saves in compile time, not the size of the linked programs.
import collections, os, re, subprocess, sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
pattern = re.compile(sys.argv[2] if len(sys.argv) > 2 else r"kx_json::")

def collapse(name, open_, close):
    out, depth = [], 0
    for c in name:
        if c == open_:
            if depth == 0: out.append(open_)
            depth += 1
        elif c == close and depth > 0:
            depth -= 1
            if depth == 0: out.append(close)
        elif depth == 0:
            out.append(c)
    return "".join(out)

objects = [os.path.join(d, f) for d, _, fs in os.walk(build) for f in fs if f.endswith(".o")]
families, counts = collections.Counter(), collections.Counter()
total = 0
for start in range(0, len(objects), 200):
    out = subprocess.run(["nm", "-C", "--size-sort", "-S", *objects[start:start + 200]],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 3)
        if len(parts) != 4 or parts[2] not in ("t", "T", "w", "W"): continue
        size = int(parts[1], 16)
        total += size
        if not pattern.search(parts[3]): continue
        family = collapse(collapse(parts[3], "<", ">"), "(", ")")
        families[family] += size
        counts[family] += 1
matched = sum(families.values())
print(f"{len(objects)} objects, text {total / 1e6:.1f} MB, matching {matched / 1e6:.2f} MB")
for family, size in families.most_common(40):
    print(f"{size / 1e6:8.3f} MB {counts[family]:6d}  {family[:150]}")
