#!/usr/bin/env bash
# Builds the web assets into dist/ and the host into build/ (the assets are embedded), each only
# when its inputs changed: a start with nothing changed rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
mkdir -p "$BUILD_DIR"

# Vite rewrites every file of dist/, after which CMake embeds the assets again and relinks each
# executable; so it runs only when a source or a setting it reads (QUORVA_*) changed, or dist/ is
# missing.
# The stamp goes with dist/, which every build folder of this checkout shares.
web_stamp=node_modules/.cache/quorva-dist.stamp
web_settings="$(env | grep '^QUORVA_' | sort || true)"
web_changed() {
  [ -f "$web_stamp" ] && [ -f dist/index.html ] && [ "$(cat "$web_stamp")" = "$web_settings" ] || return 0
  [ -n "$(find web vite.config.ts tsconfig.json package.json package-lock.json \
    -newer "$web_stamp" -not -name '*.test.ts' -not -name '*.test.tsx' -print -quit)" ]
}
if web_changed; then
  # Stamped with the time the build began: a file saved during it counts for the next one.
  mkdir -p "$(dirname "$web_stamp")"
  printf '%s' "$web_settings" >"$web_stamp.new"
  npx vite build --logLevel warn
  mv "$web_stamp.new" "$web_stamp"
fi

# Configure again only when the options changed; the build itself reruns CMake when a list does.
cmake_options="-G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-}"
cmake_stamp="$BUILD_DIR/configure.stamp"
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$(cat "$cmake_stamp" 2>/dev/null)" != "$cmake_options" ]; then
  # shellcheck disable=SC2086 # CMAKE_ARGS is a list of options
  cmake -S . -B "$BUILD_DIR" $cmake_options >/dev/null
  printf '%s' "$cmake_options" >"$cmake_stamp"
fi
cmake --build "$BUILD_DIR"
