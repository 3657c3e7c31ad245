#!/usr/bin/env bash
# Builds the Debian package from a build tree, has lintian check it, unpacks
# it into a scratch root and runs both programs from there.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is not installed"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexmend-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
info=$(dpkg-deb --info "$deb")
printf '%s\n' "$info" | grep -E '^ (Package|Version|Depends|Maintainer|Description):'
printf '%s\n' "$info" | grep -qx " Version: $version" || { echo "the package's version is not $version"; exit 1; }
printf '%s\n' "$info" | grep -qE '^ Depends: (.*, )?libc6 \(>= [0-9.]+\)' ||
  { echo "the dependencies were not computed"; exit 1; }
# libcrypto is loaded by name only when a sum is needed: the package names it.
printf '%s\n' "$info" | grep -qE '^ Depends: (.*, )?libssl3' ||
  { echo "the package does not depend on libcrypto's package"; exit 1; }
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" 2>/dev/null || { echo "lintian found errors"; exit 1; }
  echo "lintian: no errors"
elif [ "${CI:-}" = true ]; then
  echo "lintian is not installed"; exit 1
else
  echo "lintian is not installed: not checked"
fi
dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for file in usr/bin/hexmend usr/bin/hexmend-kit usr/share/man/man1/hexmend.1.gz \
  usr/share/man/man1/hexmend-kit.1.gz usr/share/bash-completion/completions/hexmend-kit \
  usr/share/doc/hexmend/copyright usr/share/doc/hexmend/changelog.gz; do
  [ -e "$root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done
zcat "$root/usr/share/man/man1/hexmend.1.gz" | head -n 1 | grep -q "hexmend $version" ||
  { echo "the man page lacks the version"; exit 1; }

cd "$scratch"
printf 'abcdef' >T.BIN
printf 'abXYef' >WANTED
"$root/usr/bin/hexmend-kit" make T.BIN WANTED -o p.hxp
"$root/usr/bin/hexmend-kit" check p.hxp >/dev/null
printf y | "$root/usr/bin/hexmend" p.hxp >/dev/null
cmp T.BIN WANTED
[ "$("$root/usr/bin/hexmend-kit" --version)" = "hexmend-kit $version" ] || { echo "wrong --version"; exit 1; }
bash -c ". '$root/usr/share/bash-completion/completions/hexmend-kit'; complete -p hexmend-kit" >/dev/null ||
  { echo "the completion does not load"; exit 1; }
echo "the package installs and runs"
