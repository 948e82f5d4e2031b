#!/usr/bin/env bash
# Installs the Debian packages that building and testing ortanik need and that
# the machine lacks. Does nothing when all are present; idempotent.
# Usage: bash scripts/install-deps.sh [build|test]   (default: test)
set -euo pipefail

# libisal-dev: gzip input (ISA-L igzip); libbz2-dev, liblzma-dev, libzstd-dev:
# bzip2, xz and zstd input; libhts-dev (and libzstd-dev): BGZF (and zstd)
# output. tabix: the compressed BED test; chromium: the report page test. zlib1g-dev: the gzip tests' data; bzip2, xz-utils,
# zstd: the other formats' end-to-end data; dpkg-dev and file: cpack's DEB
# generator (dpkg-shlibdeps); gzip: the package check. clang-14 and
# libclang-rt-14-dev: the libFuzzer harnesses. snakemake and samtools: the
# workflow test (samtools checks the record index).
build_packages=(g++ cmake make libisal-dev libbz2-dev liblzma-dev libzstd-dev libhts-dev)
test_packages=(python3 libgtest-dev libbenchmark-dev tzdata bedtools zlib1g-dev bzip2 xz-utils zstd
               dpkg-dev file gzip clang-14 libclang-rt-14-dev snakemake samtools tabix
               chromium)

packages=("${build_packages[@]}")
[[ "${1:-test}" == test ]] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root, or apt-get install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
