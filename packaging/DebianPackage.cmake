# Settings of the Debian package that `cpack -G DEB` builds from the install rules; read before include(CPack).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyquill)
set(CPACK_PACKAGE_VENDOR "Keyquill developers")
set(CPACK_PACKAGE_CONTACT "Keyquill developers <keyquill@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morse code beacon and CW identification through the sound card")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Keyquill turns a short text, typically a call sign, into Morse code, plays\n"
    "it through the sound card and plays it again every 1 to 180 minutes with a\n"
    "countdown, so that it can serve as a beacon or CW identification. Tone,\n"
    "speed and the volume of each channel are set in a small Qt window.\n"
    "\n"
    "keyquill-render writes the same sound as a WAVE file, for example as an\n"
    "identification file for a repeater controller; keyquill-beacon plays it\n"
    "as a beacon without a desktop, for example as a systemd service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies are worked out from the binaries by dpkg-shlibdeps and added to the one named here: libasound, which
# the programs open when sound is first needed (audio/Alsa.cpp) instead of linking it, so that no binary names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2")
# ALSA reaches PulseAudio or PipeWire, which desktops play through, only by way of its pulse plugin; no binary links
# it, so dpkg-shlibdeps cannot find it. DejaVu Sans Condensed is the face the windows' text was fitted to where
# "MS Sans Serif" is missing (ui/WindowStyle.cpp); fontconfig finds it, no binary links it either.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, fonts-dejavu-extra")
# Hamlib's rigctld shares one radio among programs, and rigctl releases PTT after a beacon that was killed (README);
# Keyquill itself keys PTT through the library and needs neither.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils")
