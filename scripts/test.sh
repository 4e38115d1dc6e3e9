#!/usr/bin/env bash
# Builds Lumora and runs every test layer: unit (simulated platform), x11 (virtual desktop), ui
# (Qt offscreen), e2e (the real binary on a virtual desktop) and desktops (the same end-to-end
# checks on KWin, Mutter, XFCE, MATE, i3 and openbox). Installs what it needs first.
#   scripts/test.sh                 all layers, normal build in build/
#   scripts/test.sh -R desktops_kwin   one desktop of the matrix (rows: tests/e2e/desktops.sh)
#   scripts/test.sh --sanitize      ASan + UBSan build in build-asan/ (unit and ui layers), then
#                                   each fuzz target for LUMORA_FUZZ_SECONDS (20) in build-fuzz/
#   scripts/test.sh -L unit         only some labels (passed on to ctest)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build
cmake_args=()
ctest_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize) build=build-asan; cmake_args+=(-DLUMORA_SANITIZE=ON -DLUMORA_BENCH=OFF); shift ;;
    *) ctest_args+=("$1"); shift ;;
    esac
done
if [ "$build" = build-asan ] && [ ${#ctest_args[@]} -eq 0 ]; then
    ctest_args=(-L 'unit|ui')
fi

cmake -S . -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
# The sanitizer build runs the unit and ui layers: it makes only what they run.
targets=()
if [ "$build" = build-asan ] && [ "${ctest_args[*]}" = "-L unit|ui" ]; then
    targets=(--target unit_ui_tests)
fi
cmake --build "$build" -j "$(nproc)" "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitizer/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$build" --output-on-failure --timeout 300 "${ctest_args[@]}"

# The parsers of outside input under libFuzzer (clang), from the seeds in fuzz/corpus, for a
# fixed time each. A crash fails the run; its input is left in build-fuzz/crashes/.
if [ "$build" = build-asan ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLUMORA_FUZZ=ON -DLUMORA_TESTS=OFF \
        -DLUMORA_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$(nproc)" --target lumora_fuzzers
    mkdir -p build-fuzz/crashes
    for seeds in fuzz/corpus/*/; do
        name=$(basename "$seeds")
        corpus=build-fuzz/corpus/$name
        mkdir -p "$corpus"
        echo "fuzz_$name: ${LUMORA_FUZZ_SECONDS:-20} s"
        log=build-fuzz/fuzz_$name.log
        if ! "build-fuzz/fuzz/fuzz_$name" -max_total_time="${LUMORA_FUZZ_SECONDS:-20}" \
            -timeout=10 -rss_limit_mb=2048 -artifact_prefix="build-fuzz/crashes/$name-" \
            "$corpus" "$seeds" >"$log" 2>&1; then
            tail -n 40 "$log"
            echo "fuzz_$name found a crash (input in build-fuzz/crashes/)"
            exit 1
        fi
        grep -E '^Done' "$log" || true
    done
fi
