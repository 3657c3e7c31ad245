#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root
# and runs both programs from there. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is not installed"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexmend-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends):'
dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for file in usr/bin/hexmend usr/bin/hexmend-kit usr/share/man/man1/hexmend.1 \
  usr/share/man/man1/hexmend-kit.1; do
  [ -e "$root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done

cd "$scratch"
printf 'abcdef' >T.BIN
printf 'abXYef' >WANTED
"$root/usr/bin/hexmend-kit" make T.BIN WANTED -o p.hxp
"$root/usr/bin/hexmend-kit" check p.hxp >/dev/null
printf y | "$root/usr/bin/hexmend" p.hxp >/dev/null
cmp T.BIN WANTED
"$root/usr/bin/hexmend-kit" --version
echo "the package installs and runs"
