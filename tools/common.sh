# Shared by the build scripts: where things are and how to configure a build tree.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
# Compiler cache keyed relative to the checkout, so clones in other folders share it.
export CCACHE_BASEDIR="$repo_root"

# configure_build <build-dir> [extra cmake arguments...]
configure_build() {
    local dir="$1"
    shift
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}
