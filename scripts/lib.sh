# Shared set-up for scripts/run and scripts/test; sourced, not run.
# Installs the Debian packages that are missing (apt-get, as root), then configures and
# builds the native (Linux) and the Windows cross build under build/.

set -euo pipefail

TT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TT_BUILD=${TT_BUILD:-$TT_ROOT/build}
TT_JOBS=${TT_JOBS:-$(nproc)}

# Everything the builds, the tests and a headless run need, from Debian 12.
TT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libfmt-dev libboost1.81-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxcb1-dev libxtst-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64
  xvfb xauth
  curl chromium
)

tt_say() { printf '==> %s\n' "$*"; }

tt_install_missing() {
  local missing=()
  for p in "${TT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  tt_say "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

tt_build_linux() {
  tt_say "building for Linux in $TT_BUILD/linux"
  cmake -S "$TT_ROOT" -B "$TT_BUILD/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$TT_BUILD/linux" -j "$TT_JOBS"
}

tt_build_windows() {
  tt_say "cross-building for Windows in $TT_BUILD/windows"
  cmake -S "$TT_ROOT" -B "$TT_BUILD/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TT_ROOT/cmake/mingw-w64.cmake" -DTT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$TT_BUILD/windows" -j "$TT_JOBS"
}

# The tests of threaded code under ThreadSanitizer, in a build of their own.
tt_build_tsan() {
  tt_say "building the concurrency tests with ThreadSanitizer in $TT_BUILD/tsan"
  cmake -S "$TT_ROOT" -B "$TT_BUILD/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTT_SANITIZE=thread \
    -DTT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$TT_BUILD/tsan" -j "$TT_JOBS" --target tt_sanitized_tests
}

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built unoptimised:
# with these sanitizers an optimised build takes three times as long.
tt_build_asan() {
  tt_say "building the concurrency tests with AddressSanitizer and UBSan in $TT_BUILD/asan"
  cmake -S "$TT_ROOT" -B "$TT_BUILD/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTT_SANITIZE=address,undefined \
    -DTT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$TT_BUILD/asan" -j "$TT_JOBS" --target tt_sanitized_tests
}
