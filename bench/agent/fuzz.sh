#!/usr/bin/env bash
# Fuzzes the agent's request reader with libFuzzer for a bounded time (not part of CI).
# Builds with clang 16 (Debian's clang-16 and libclang-rt-16-dev) under AddressSanitizer
# and UndefinedBehaviorSanitizer in build/fuzz. Usage: bench/agent/fuzz.sh [seconds, default 60]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TT_BUILD:-$root/build}/fuzz
seconds=${1:-60}

# clang 16 has what libstdc++ 12's <expected> needs but still reports the older
# concepts level, which hides std::expected; it is told the level that it implements.
CC=clang-16 CXX=clang++-16 CXXFLAGS="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTT_SANITIZE=address,undefined,fuzzer-no-link -DTT_FUZZ=ON -DTT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tt_agent_fuzz -j "${TT_JOBS:-4}"
corpus="$build/agent-corpus"
mkdir -p "$corpus"
cp -n "$here"/fuzz-seeds/* "$corpus"/
"$build/bench/tt_agent_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" 2>&1 | grep -E 'Done|stat::|ERROR|SUMMARY|crash|#[0-9]+ *DONE' || true
