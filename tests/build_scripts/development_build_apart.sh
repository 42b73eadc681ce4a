#!/usr/bin/env bash
# development_build_apart.sh <source folder>
#
# Copies the build scripts beside a project of the test's own whose one
# option is OMVPN_DEVELOPMENT_BUILD, which its configuration writes to
# development.txt in the build folder, and runs them as a developer would:
# a development build lands in build-dev/; scripts/build, scripts/test and
# scripts/run build build/ with the option off, even when build/ was
# configured with it on (as "cmake -DOMVPN_DEVELOPMENT_BUILD=ON" or an
# older scripts/build left it) or the caller's environment asks for it; and
# scripts/build refuses the option on its command line, where it would
# stay in whichever folder it built.
set -euo pipefail
source="$1"
scratch="$(mktemp -d /tmp/omvpn-build-scripts.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scripts"
cp "$source/scripts/env.sh" "$source/scripts/build" "$source/scripts/test" "$source/scripts/run" "$scratch/scripts/"
cat > "$scratch/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(development_apart NONE)
option(OMVPN_DEVELOPMENT_BUILD "" OFF)
file(WRITE "${CMAKE_BINARY_DIR}/development.txt" "${OMVPN_DEVELOPMENT_BUILD}")
enable_testing()
add_test(NAME configured COMMAND "${CMAKE_COMMAND}" -E true)
PROJECT
# Nothing here is compiled, and the instrumented build of scripts/test is
# the real project's.
export CCACHE_DIR="$scratch/ccache" JOBS=1 OMVPN_SKIP_TSAN=1
unset BUILD_DIR OMVPN_DEVELOPMENT_BUILD

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The option as the folder's configuration last saw it; "none" when the
# folder was never configured.
option_in() {
  if [ -f "$scratch/$1/development.txt" ]; then cat "$scratch/$1/development.txt"; else echo none; fi
}
configure_for_development() {
  cmake -S "$scratch" -B "$scratch/build" -G Ninja -DOMVPN_DEVELOPMENT_BUILD=ON >/dev/null
  [ "$(option_in build)" = ON ] || fail "could not configure build/ for development"
}

# A development build: its own folder, build/ untouched.
OMVPN_DEVELOPMENT_BUILD=ON "$scratch/scripts/build" >"$scratch/out" 2>&1 || fail "development build: $(cat "$scratch/out")"
[ "$(option_in build-dev)" = ON ] || fail "development build: build-dev/ has the option $(option_in build-dev)"
[ "$(option_in build)" = none ] || fail "development build: build/ was configured ($(option_in build))"

# Each script that builds what ships, run on build/ configured for
# development, with and without the option asked for in its environment.
# scripts/run ends once it finds no program of the product, after its build.
for row in "build:" "test:" "run:" "test:ON" "run:ON"; do
  script="${row%%:*}"
  asked="${row#*:}"
  configure_for_development
  OMVPN_DEVELOPMENT_BUILD="$asked" "$scratch/scripts/$script" >"$scratch/out" 2>&1 || true
  [ "$(option_in build)" = OFF ] ||
    fail "scripts/$script${asked:+ with OMVPN_DEVELOPMENT_BUILD=$asked} left build/ with the option $(option_in build): $(tail -n 5 "$scratch/out")"
done

# On the command line it is refused, and build/ stays as it was.
"$scratch/scripts/build" >/dev/null 2>&1
if "$scratch/scripts/build" -DOMVPN_DEVELOPMENT_BUILD=ON >"$scratch/out" 2>&1; then
  fail "scripts/build -DOMVPN_DEVELOPMENT_BUILD=ON was taken"
fi
grep -q "OMVPN_DEVELOPMENT_BUILD=ON scripts/build" "$scratch/out" || fail "no word on how to make one: $(cat "$scratch/out")"
[ "$(option_in build)" = OFF ] || fail "the refused command left build/ with the option $(option_in build)"

[ "$failures" -eq 0 ] || exit 1
echo "the development build stays apart"
