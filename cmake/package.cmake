# A Debian package of the installed tree: the programs, the examples and the manual page.
set(CPACK_PACKAGE_NAME roadsim)
set(CPACK_PACKAGE_VENDOR "roadsim maintainers")
set(CPACK_PACKAGE_CONTACT "roadsim maintainers <maintainers@users.noreply.c-seed-977134a4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console driving emulator")
# Lines of the long description, as a Debian control file wants them.
set(CPACK_PACKAGE_DESCRIPTION [=[roadsim drives one car on a road of rectangular lanes, among other
vehicles and traffic signs, for a fixed number of ticks, and draws every
tick in the terminal. The car is driven from the keyboard or by a small
built-in driver; the scenario and the run settings are read from two text
files. Example scenarios are in /usr/share/roadsim/examples.]=])
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies (libc, libstdc++, ...) as the installed programs need them.
find_program(ROADSIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ROADSIM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
