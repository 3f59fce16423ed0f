#!/usr/bin/env bash
# Installs everything brivex needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped, npm assets are reinstalled
# only when the lock file changed. Only apt-get needs root, and only when a
# package is missing: as root it runs directly, otherwise through sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
export DEBIAN_FRONTEND=noninteractive

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/apt-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  # nodejs/npm may come from another repository; a working binary is enough.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "install: apt packages: ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    echo "install: these packages are missing and installing them needs root (run as root or install sudo): ${missing[*]}" >&2
    exit 1
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page assets and language data from npm, into deps/npm/node_modules (never fetched at run time).
npmdir="$root/deps/npm"
stamp="$npmdir/node_modules/.brivex-stamp"
sum="$( (cat "$npmdir/package.json" "$npmdir/package-lock.json" 2>/dev/null || true) | sha256sum | cut -d' ' -f1)"
if [[ ! -f $stamp || "$(cat "$stamp")" != "$sum" ]]; then
  echo "install: npm assets"
  (cd "$npmdir" && if [[ -f package-lock.json ]]; then npm ci --ignore-scripts --no-audit --no-fund --loglevel=error; \
     else npm install --ignore-scripts --no-audit --no-fund --loglevel=error; fi)
  ( (cat "$npmdir/package.json" "$npmdir/package-lock.json" 2>/dev/null || true) | sha256sum | cut -d' ' -f1) >"$stamp"
fi
echo "install: done"
