#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, installs it with
# dpkg, checks its files (bash completion included) and --version, runs the
# installed ortanik on the bundled example (plain, gzip and zstd input) and
# compares its output with the build tree's binary, then removes the package
# again. Needs root (dpkg -i).
#   bash scripts/deb-check.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
root="$PWD"

if [[ $(id -u) -ne 0 ]]; then
  echo "deb-check: needs root to install the package with dpkg -i" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' ortanik 2>/dev/null | grep -q "install ok installed"; then
  echo "deb-check: a package named ortanik is already installed; remove it first (dpkg -r ortanik)" >&2
  exit 1
fi

tmp="$(mktemp -d)"
installed=0
cleanup() {
  if ((installed)); then dpkg -r ortanik >/dev/null || echo "deb-check: dpkg -r ortanik failed" >&2; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$tmp/pkg/ortanik_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "deb-check: no $deb; cpack made: $(ls "$tmp/pkg")" >&2; exit 1; }

echo "deb-check: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Maintainer\):/  &/p'
contents="$(dpkg-deb --contents "$deb")"
for f in ./usr/bin/ortanik ./usr/share/man/man1/ortanik.1 ./usr/share/doc/ortanik/copyright \
         ./usr/share/bash-completion/completions/ortanik; do
  grep -q " $f\$" <<<"$contents" || { echo "deb-check: $f missing from the package" >&2; exit 1; }
done

dpkg -i "$deb" >/dev/null
installed=1
[[ -x /usr/bin/ortanik ]] || { echo "deb-check: /usr/bin/ortanik not installed" >&2; exit 1; }
man -w ortanik >/dev/null 2>&1 || [[ -f /usr/share/man/man1/ortanik.1 ]] || {
  echo "deb-check: man page not installed" >&2; exit 1; }
got_version="$(/usr/bin/ortanik --version)" || { echo "deb-check: ortanik --version failed" >&2; exit 1; }
[[ $got_version == "ortanik $version" ]] || {
  echo "deb-check: ortanik --version printed '$got_version', expected 'ortanik $version'" >&2; exit 1; }
echo "deb-check: $got_version"

cp examples/motifs.fa examples/promoters.fa "$tmp/"
gzip -c examples/promoters.fa >"$tmp/promoters.fa.gz"
zstd -q -c examples/promoters.fa >"$tmp/promoters.fa.zst"
status=0
for args in "1 rc bed" "1 rc nobed" "0 norc nobed"; do
  # shellcheck disable=SC2086
  (cd "$tmp" && "$root/$build/ortanik" motifs.fa promoters.fa want.txt $args >/dev/null)
  # shellcheck disable=SC2086
  (cd "$tmp" && /usr/bin/ortanik motifs.fa promoters.fa got.txt $args >/dev/null)
  # shellcheck disable=SC2086
  (cd "$tmp" && /usr/bin/ortanik motifs.fa promoters.fa.gz got-gz.txt $args >/dev/null)
  # shellcheck disable=SC2086
  (cd "$tmp" && /usr/bin/ortanik motifs.fa promoters.fa.zst got-zst.txt $args >/dev/null)
  if [[ ! -s "$tmp/want.txt" ]] || ! cmp -s "$tmp/want.txt" "$tmp/got.txt" || ! cmp -s "$tmp/want.txt" "$tmp/got-gz.txt" ||
     ! cmp -s "$tmp/want.txt" "$tmp/got-zst.txt"; then
    echo "deb-check: installed ortanik differs from the build tree's on '$args'" >&2
    status=1
  fi
done
((status == 0)) && echo "deb-check: installed ortanik gives the build tree's output; removing the package"
exit "$status"
