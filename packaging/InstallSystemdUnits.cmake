# Run when the build is installed (cmake --install, CPack): writes keyquill-beacon's systemd units, a system one and a
# user one, with the paths of this installation and installs them where systemd looks under its prefix,
# lib/systemd/system and lib/systemd/user (/usr/lib/systemd/... for the Debian package, /usr/local/lib/systemd/... for
# cmake --install --prefix /usr/local). The prefix is known only now: --prefix and CPack choose it after the build.
# Set before it runs: keyquill_unit_templates, keyquill_unit_output (a folder of the build) and keyquill_bindir.

cmake_path(ABSOLUTE_PATH keyquill_bindir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE bindir)
foreach(manager system user)
  set(unit "${keyquill_unit_output}/${manager}/keyquill-beacon.service")
  configure_file("${keyquill_unit_templates}/${manager}/keyquill-beacon.service.in" "${unit}" @ONLY)
  file(INSTALL "${unit}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${manager}")
endforeach()
