#!/usr/bin/env bash
# embedded_bytes_follow_their_file.sh <source folder>
#
# A program of the test's own embeds a file with omvpn_embed_sections and
# prints the embedded bytes. Built through ccache as the build scripts set
# it up (one cache for every build, in depend mode and in preprocessor
# mode), it must hold the file's bytes of the moment: after the file
# changes in place, and when a fresh build folder at the same path (as
# each CI run makes) meets a cache that compiled the same source over
# other bytes.
set -euo pipefail
source="$1"
scratch="$(mktemp -d /tmp/omvpn-embedded-bytes.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
command -v ccache >/dev/null || { echo "ccache is not installed (scripts/setup installs it)"; exit 1; }

cat > "$scratch/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.16)
project(embedded_bytes CXX)
set(CMAKE_CXX_COMPILER_LAUNCHER ccache)
list(APPEND CMAKE_MODULE_PATH "$source/cmake")
include(OmvpnEmbedSections)
add_executable(show show.cpp)
target_include_directories(show PRIVATE "$source")
omvpn_embed_sections(show showdata show_data "$scratch/data.txt")
PROJECT
cat > "$scratch/show.cpp" <<'PROGRAM'
#include <cstdint>
#include <cstdio>
extern "C" const uint8_t show_data_start[];
extern "C" const uint8_t show_data_end[];
int main()
{
    std::fwrite(show_data_start, 1, static_cast<size_t>(show_data_end - show_data_start), stdout);
    return 0;
}
PROGRAM

# The cache settings of the build scripts, with a cache of the test's own.
export CCACHE_DIR="$scratch/ccache"
# shellcheck source=/dev/null
source "$source/scripts/env.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# build_and_show <what> <bytes>: writes the bytes to the file, builds and
# checks what the program holds.
build_and_show() {
  printf '%s' "$2" > "$scratch/data.txt"
  cmake -S "$scratch" -B "$scratch/build" -G Ninja >/dev/null
  if ! cmake --build "$scratch/build" >"$scratch/out" 2>&1; then
    fail "$1: the build failed: $(tail -n 5 "$scratch/out")"
    return
  fi
  local shown
  shown="$("$scratch/build/show")"
  [ "$shown" = "$2" ] || fail "$1: the program holds \"$shown\", the file \"$2\""
}

# ccache's environment takes a boolean as set or not: CCACHE_NODEPEND turns
# the depend mode of env.sh off, for ccache's own preprocessor run.
for mode in depend preprocessor; do
  if [ "$mode" = preprocessor ]; then
    unset CCACHE_DEPEND
    export CCACHE_NODEPEND=true
  fi
  rm -rf "$scratch/build"
  build_and_show "first build ($mode mode)" "first bytes $mode"
  build_and_show "the file changed in place ($mode mode)" "changed bytes $mode"
  rm -rf "$scratch/build"
  build_and_show "a fresh folder over a warm cache ($mode mode)" "other bytes $mode"
done

[ "$failures" -eq 0 ] || exit 1
echo "the embedded bytes follow their file"
