#!/usr/bin/env bash
# Sets up, builds the hub optimised, installs `app` into the run folder (run/, not tracked) and
# starts it there with its defaults. The first run gives the folder the built-in settings with
# `root` = the run folder and `python_path` = the host's python3; later runs keep the folder's
# settings, database and files.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Clones on one machine share the compiler cache; KX_JOBS caps the build's parallel jobs.
source scripts/ccache-env.sh "$PWD"
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "${KX_JOBS:-$(nproc)}" --target app
run_dir="$PWD/run"
mkdir -p -m 0750 "$run_dir"
install -m 0750 "$build/kx-app/app" "$run_dir/app.new"
mv -f "$run_dir/app.new" "$run_dir/app"
if [ ! -e "$run_dir/settings.toml" ]; then
  python="$(command -v python3 || echo /usr/bin/python3)"
  umask 077
  sed -e "s|@ROOT@|$run_dir|g" -e "s|@PYTHON@|$python|g" scripts/settings.template.toml > "$run_dir/settings.toml"
fi
cd "$run_dir"
exec ./app "$@"
