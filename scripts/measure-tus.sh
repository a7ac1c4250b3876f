#!/usr/bin/env bash
# Compile cost of single translation units, for weighing a build lever without a whole cold build:
# each named source is compiled again with its build's own command (from compile_commands.json),
# compiler cache off, into a scratch object, and its processor time (user + system) and wall time
# are printed. Processor time moves far less than wall time on a loaded machine; compare the same
# files before and after a change, pinned to the same cores:
#
#   taskset -c 2 scripts/measure-tus.sh [-B build/test] kx-bg/src/comm/serial/mod.cpp ...
#
# A source is matched by the end of its path; the build must have been configured (and its
# precompiled headers built) first.
set -euo pipefail
build=build/test
if [ "${1:-}" = "-B" ]; then
  build="$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-B <build>] <source> ..." >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "$build/compile_commands.json: configure first" >&2; exit 2; }

CCACHE_DISABLE=1 python3 - "$build/compile_commands.json" "$@" <<'PY'
import json, os, resource, shlex, subprocess, sys, tempfile, time

commands = json.load(open(sys.argv[1]))
total_cpu = total_wall = 0.0
failed = False
print(f"{'cpu s':>8}  {'wall s':>8}  source")
with tempfile.TemporaryDirectory() as scratch:
    for wanted in sys.argv[2:]:
        matches = [c for c in commands if c["file"].endswith(wanted)]
        if not matches:
            print(f"no compile command for {wanted}", file=sys.stderr)
            failed = True
        for entry in matches:
            args = shlex.split(entry["command"])
            if os.path.basename(args[0]) == "ccache":
                args = args[1:]
            args[args.index("-o") + 1] = os.path.join(scratch, "unit.o")
            before, start = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
            result = subprocess.run(args, cwd=entry["directory"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            after, wall = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic() - start
            cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
            total_cpu, total_wall = total_cpu + cpu, total_wall + wall
            note = "" if result.returncode == 0 else "  (failed to compile)"
            failed = failed or result.returncode != 0
            print(f"{cpu:8.1f}  {wall:8.1f}  {entry['file']}{note}", flush=True)
print(f"{total_cpu:8.1f}  {total_wall:8.1f}  total")
sys.exit(1 if failed else 0)
PY
