#!/usr/bin/env bash
# Regenerates resources/hrir/ (the head-related response tables built into the room engine) from the
# compact KEMAR data set that Debian ships in the package pd-earplug. The package is only
# downloaded and unpacked into a temporary folder, never installed; apt verifies it against the
# signed archive index, and the data file is checked against the digest the committed tables were
# made from, so a rerun reproduces the committed files bit for bit.
#
# Usage: tools/hrir/regenerate.sh [output folder]   (default: resources/hrir of this checkout)
# Needs: apt-get, dpkg, python3 (standard library only).
set -euo pipefail

readonly source_digest="4f5c2229accd8f4a8cc2a79d83badb95da9db9bc709b3b3de5bf40c48b28d750"
readonly data_path="usr/lib/pd/extra/earplug~/earplug_data.txt"

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_dir="$(cd "${script_dir}/../.." && pwd)"
output_dir="${1:-${repo_dir}/resources/hrir}"

work_dir="$(mktemp -d)"
trap 'rm -rf -- "${work_dir}"' EXIT

(cd "${work_dir}" && apt-get download pd-earplug)
package=("${work_dir}"/pd-earplug_*.deb)
if [[ ${#package[@]} -ne 1 || ! -f ${package[0]} ]]; then
    echo "regenerate.sh: apt-get download did not yield one pd-earplug package" >&2
    exit 1
fi
dpkg-deb -x "${package[0]}" "${work_dir}/unpacked"

data_file="${work_dir}/unpacked/${data_path}"
actual_digest="$(sha256sum "${data_file}" | cut -d' ' -f1)"
if [[ ${actual_digest} != "${source_digest}" ]]; then
    echo "regenerate.sh: ${data_path} has digest ${actual_digest}," >&2
    echo "expected ${source_digest}; the tables would not match the committed ones" >&2
    exit 1
fi

python3 "${script_dir}/convert_hrir.py" "${data_file}" "${output_dir}"
echo "Wrote the head-related tables to ${output_dir}"
