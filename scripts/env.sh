# Sourced by the build scripts: one ccache shared by every checkout on this
# machine, so a fresh clone (as CI makes) builds from the cache.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/omvpn-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# ccache learns a source's headers from the list the compiler writes anyway
# (Ninja asks for it with -MD) instead of running the preprocessor before
# each compile it misses: a tenth of every compile from an empty cache, as
# CI's is.
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR="$HOME/.cache/omvpn-ccache"
jobs="${JOBS:-$(nproc)}"

# Configures the build folder $1 as scripts/build does; further arguments go
# to cmake. No debug information unless OMVPN_DEBUG_INFO=ON: it is a third
# of the compiler's time and most of the linker's, and CI never reads it.
# What ships is never a development build, whatever the folder's cache kept:
# only scripts/build's own development build passes the option on.
configure_build() {
  local build="$1"
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMVPN_DEBUG_INFO="${OMVPN_DEBUG_INFO:-OFF}" -DOMVPN_UNITY_BUILD="${OMVPN_UNITY_BUILD:-ON}" \
    -DOMVPN_BUILD_BENCH="${OMVPN_BUILD_BENCH:-ON}" -DOMVPN_DEVELOPMENT_BUILD=OFF "$@" >/dev/null
}
