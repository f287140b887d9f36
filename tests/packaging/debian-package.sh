#!/usr/bin/env bash
# Builds the Debian package into a fresh folder and checks its contents and the dependencies dpkg-shlibdeps found.
# Usage: debian-package.sh BUILD_DIR OUTPUT_DIR PROGRAM...
set -euo pipefail
build=$1 output=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/expected-files.sh"

rm -rf "$output"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$output" >"$output.log" 2>&1 || {
  cat "$output.log"
  exit 1
}
shopt -s nullglob
packages=("$output"/keyquill_*_"$(dpkg --print-architecture)".deb)
if ((${#packages[@]} != 1)); then
  echo "expected one keyquill_<version>_<arch>.deb in $output, found:"
  ls "$output"
  exit 1
fi
package=${packages[0]}

failed=0
contents=$(dpkg-deb --contents "$package")
while read -r path; do
  if ! grep -q " \./usr/$path\$" <<<"$contents"; then
    echo "missing from the package: /usr/$path"
    failed=1
  fi
done < <(expected_files "$@")

depends=$(dpkg-deb --field "$package" Depends)
echo "Depends: $depends"
# The package names alone, one a line, without versions.
depended_on=$(sed -e 's/ *([^)]*)//g' -e 's/ *[,|] */\n/g' <<<"$depends")
for library in libqt6widgets6 libasound2 libhamlib4 libsystemd0 libc6 libstdc++6; do
  if ! grep -qxF "$library" <<<"$depended_on"; then
    echo "Depends does not name $library"
    failed=1
  fi
done
for field in Package:keyquill Section:hamradio "Recommends:libasound2-plugins, fonts-dejavu-extra" \
             Suggests:libhamlib-utils; do
  value=$(dpkg-deb --field "$package" "${field%%:*}")
  if [[ $value != "${field#*:}" ]]; then
    echo "${field%%:*} is '$value', not '${field#*:}'"
    failed=1
  fi
done
# The units name the programs where the package puts them.
for manager in system user; do
  unit=$(dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/lib/systemd/$manager/keyquill-beacon.service")
  if ! grep -qx 'ExecStart=/usr/bin/keyquill-beacon .*' <<<"$unit"; then
    echo "the $manager unit does not start /usr/bin/keyquill-beacon:"
    grep '^ExecStart=' <<<"$unit"
    failed=1
  fi
done
exit $failed
