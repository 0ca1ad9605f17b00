# What a user gets: the binary, its manual page, the licence and the changelog, and a
# Debian package of them made with `cpack -G DEB` in the build directory.

include(GNUInstallDirs)

install(TARGETS lamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cpack, `cmake --install --strip`) also drops the compiler's
# version note, as Debian's own packages do: it is of no use to anyone running the
# binary. Runs after the stripping of the rule above, as install rules run in order.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lamp\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# Manual pages and changelogs are installed compressed with gzip's best ratio and without
# a time stamp, so that the same sources give the same package.
find_program(LAMP_GZIP gzip REQUIRED)
function(lamp_gzip source output)
  get_filename_component(name ${output} NAME_WE)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}.uncompressed
    COMMAND ${LAMP_GZIP} -9nf -S .gz ${output}.uncompressed
    COMMAND ${CMAKE_COMMAND} -E rename ${output}.uncompressed.gz ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
set(LAMP_GZ_DIR ${CMAKE_BINARY_DIR}/compressed)
lamp_gzip(${CMAKE_SOURCE_DIR}/docs/lamp.1 ${LAMP_GZ_DIR}/lamp.1.gz)
lamp_gzip(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${LAMP_GZ_DIR}/changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS ${LAMP_GZ_DIR}/lamp.1.gz ${LAMP_GZ_DIR}/changelog.gz)

# The copyright file in Debian's machine-readable form, its licence text taken from
# LICENSE so that the two cannot differ: the notice line gives the holders, and the text
# from "Permission" on is the licence, indented one space with "." for blank lines.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" found "${license}")
set(LAMP_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${license}" "Permission is hereby granted" start)
if(NOT found OR start EQUAL -1)
  message(FATAL_ERROR "LICENSE lacks its copyright line or its permission text")
endif()
string(SUBSTRING "${license}" ${start} -1 text)
string(STRIP "${text}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
set(LAMP_LICENSE_TEXT " ${text}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)

install(FILES ${LAMP_GZ_DIR}/lamp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${LAMP_GZ_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The kiosk's service, beside the units of Debian's packages (systemd also reads
# /usr/local/lib/systemd/system, where a plain install puts it). It names the binary by
# the prefix of the install being made, which for the package is /usr, so it is written
# at install time.
# The kiosk's lock-down comes with it, disabled: a package must not change a machine's
# policy on install, so making a kiosk of the machine is the administrator's one step.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/kiosk/lamp-lockdown
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lamp)
install(CODE "
  set(LAMP_UNIT_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lamp\")
  set(LAMP_LOCKDOWN_SCRIPT \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/lamp/lamp-lockdown\")
  foreach(unit lamp@.service lamp-lockdown@.service)
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/systemd/\${unit}.in\"
                   \"${CMAKE_BINARY_DIR}/systemd/\${unit}\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/systemd/\${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lamp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Maintainer field is mandatory; this names the copyright holders at an address in
# the reserved .invalid domain rather than invent a person or a mailbox.
set(CPACK_PACKAGE_CONTACT "the lamp authors <lamp@lamplight.invalid>")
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
# The lock-down reads and loads the console's keymap with kbd's tools.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS kbd)

include(CPack)
