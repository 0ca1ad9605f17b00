# What a user gets: the binary (installed by the top level), its manual page, and a
# Debian package of both made with `cpack -G DEB` in the build directory.

include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/docs/lamp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lamp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lamplight Commons")
set(CPACK_PACKAGE_CONTACT "Lamplight Commons <sysop@lamplight.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "advertisement screen for the Lamplight Commons bulletin board")
set(CPACK_PACKAGE_DESCRIPTION
    "lamp clears the terminal and shows a three-line banner for a dial-up\n\
bulletin board at a random place in random PC colours, moving it every\n\
three seconds, until Space or Esc is pressed. It leaves the last banner\n\
on the screen and the terminal as it found it. Made for kiosks, terminal\n\
windows, tmux and SSH sessions.")
# Without this the package would land under /usr/local, which a Debian package must
# not touch; `cmake --install --prefix` still decides for a plain install.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the C and C++ runtime versions the binary really needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
