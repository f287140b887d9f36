# shellcheck shell=bash
# Sourced by the packaging tests: the files an installation must hold, relative to its prefix.

# expected_files PROGRAM...: one path a line.
expected_files() {
  local program
  for program in "$@"; do
    echo "bin/$program"
    echo "share/man/man1/$program.1.gz"
  done
  # The rig program the window and the beacon start, which alone runs Hamlib.
  echo libexec/keyquill/keyquill-rig
  echo share/applications/keyquill.desktop
  echo share/metainfo/keyquill.metainfo.xml
  echo share/icons/hicolor/scalable/apps/keyquill.svg
  echo share/icons/hicolor/32x32/apps/keyquill.png
  echo lib/systemd/system/keyquill-beacon.service
  echo lib/systemd/user/keyquill-beacon.service
  echo lib/tmpfiles.d/keyquill.conf
  echo share/doc/keyquill/copyright
  echo share/doc/keyquill/changelog.gz
}
