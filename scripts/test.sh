#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test: formatting and lint, type
# check, host tests (CTest), web tests (Vitest), end-to-end tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export BUILD_DIR="${BUILD_DIR:-build}"

echo "== lint"
npx biome check
npx tsc --noEmit -p tsconfig.json
node tools/layers/check.mjs
git ls-files 'native/*.cpp' 'native/*.h' | xargs -r clang-format --dry-run --Werror

echo "== build"
scripts/build.sh

echo "== package"
# Built from the build above, then checked (lintian, desktop-file-validate, appstreamcli);
# e2e/package.test.mjs unpacks it.
QUORVA_PACKAGE_NO_BUILD=1 scripts/package.sh

echo "== host tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

echo "== fuzz"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh

echo "== web tests"
TZ=Europe/Moscow npx vitest run
# Date-sensitive tests (named *.tz.test.ts or .tsx) run once more one zone west of UTC.
TZ=Atlantic/Cape_Verde npx vitest run --passWithNoTests .tz.test.

echo "== end-to-end tests"
shopt -s nullglob
e2e_tests=(e2e/*.test.mjs)
if [ "${#e2e_tests[@]}" -gt 0 ]; then
  node --test --test-concurrency=1 "${e2e_tests[@]}"
fi

echo "== benches, smoke run"
# Every bench once at a small size, so that a bench the code broke fails here; no timing checked.
node bench/run-smoke.mjs
