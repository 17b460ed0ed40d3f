#!/usr/bin/env bash
# Fuzzes the host's request readers and router with libFuzzer for a bounded time (FUZZ_SECONDS,
# default 60) in a clang build of its own (build-fuzz). A crash leaves its input in
# build-fuzz/fuzz-found/: add it to native/tests/fuzz/corpus/ once mended, where the host tests
# replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_DIR="${FUZZ_DIR:-build-fuzz}"
SECONDS_TO_RUN="${FUZZ_SECONDS:-60}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DBUILD_TESTING=OFF -DQUORVA_FUZZ=ON >/dev/null
cmake --build "$FUZZ_DIR" --target request_fuzzer
# The corpus grows in a copy; the tree keeps only the cases worth replaying.
rm -rf "$FUZZ_DIR/fuzz-corpus" && mkdir -p "$FUZZ_DIR/fuzz-corpus" "$FUZZ_DIR/fuzz-found"
cp native/tests/fuzz/corpus/* "$FUZZ_DIR/fuzz-corpus/"
if ASAN_OPTIONS=detect_leaks=0 "$FUZZ_DIR/bin/request_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/fuzz-found/" \
  -dict=native/tests/fuzz/request.dict "$FUZZ_DIR/fuzz-corpus" >"$FUZZ_DIR/fuzz.log" 2>&1; then
  grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$FUZZ_DIR/fuzz.log" || true
  echo "fuzz: the request readers and the router held for ${SECONDS_TO_RUN} s"
else
  tail -n 60 "$FUZZ_DIR/fuzz.log"
  echo "fuzz: a failing input is in $FUZZ_DIR/fuzz-found/"
  exit 1
fi
