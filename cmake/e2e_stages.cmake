# Which end-to-end tests a build leaves out, and why, in one line each. A left-out test
# is still listed: it runs as a skip that prints its reason, so that every stage's count
# names it. Included by tests/CMakeLists.txt.

# Under the sanitizers: these check what reaches the screen, which the plain build's
# run checks with the same bytes; they add minutes there and check no memory.
set(LAMP_SANITIZER_LEFT_OUT
    emulators_test "the terminal emulators' screenshots check the display, which the plain build checks"
    linux_vm_test "the virtual machine's console checks the display, which the plain build checks"
    kiosk_test "the booted kiosk checks the display and the unit, which the plain build checks")

# Under an emulator (a cross build): the tests known to start the binary only through
# the emulator they are handed run; every other one is left out, with its reason.
set(LAMP_EMULATED_E2E
    bad_environment_test ends_test fatal_stop_test keyboard_faults_test large_terminal_test
    linux_console_test pace_test redirected_ends_test redirected_test
    stops_and_rows_test terminal_modes_test terminal_test terminfo_places_test
    unkind_streams_test)
set(LAMP_EMULATOR_LEFT_OUT
    valgrind_test "valgrind runs programs of the build machine only"
    emulators_test "the terminal emulators start the binary themselves, without the emulator"
    install_test "installs and runs the package with dpkg, which is for the build machine's architecture (the package is checked by package_test)"
    plain_build_test "builds lamp again with the build machine's compiler"
    runtime_libraries_test "asks the build machine's loader (ldd) about the binary"
    screensaver_test "GNU screen and tmux start the binary themselves, without the emulator"
    kiosk_test "boots the build machine's package in an x86-64 Debian system")
# The VM suite boots the binary of an arm64 build on an arm64 board of its own, and the
# arm64 kiosk test that build's package in an arm64 system; no 32-bit ARM machine is
# booted.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  list(APPEND LAMP_EMULATED_E2E linux_vm_test arm64_kiosk_test)
else()
  list(APPEND LAMP_EMULATOR_LEFT_OUT
       linux_vm_test "boots x86-64 and arm64 virtual machines only, no 32-bit ARM one"
       arm64_kiosk_test "boots an arm64 build's package only")
endif()

# What an end-to-end test costs and needs beyond a pty, tmux and the build, as CTest
# labels. Every test is labelled `unit`, `e2e` or `package` by its kind; the ones below are
# also `heavy` (minutes, or a machine's worth of packages), with what makes them so, and
# the ones after them `slow` (half a minute or more of placements waited for, whatever the
# machine). The quick tier (the `quick` preset) runs everything neither `heavy` nor
# `slow`; a test not listed here is quick, so a slow one added must be listed. A cross
# build's tests are all `heavy` and `cross` besides (tests/CMakeLists.txt): each start goes
# through qemu-user.
set(LAMP_HEAVY_E2E
    emulators_test "x11"  # ten terminal emulators on Xvfb, Mesa's OpenGL
    linux_vm_test "vm"  # QEMU and Debian's kernel, two boots
    kiosk_test "vm,network"  # a Debian system fetched and built, then booted
    arm64_kiosk_test "vm,network"  # the same for an arm64 system, its root made under qemu-user
    valgrind_test "valgrind"
    install_test "root"  # installs into the machine's own /usr/local and dpkg database
    plain_build_test "build")  # configures and builds lamp again, without the test libraries
set(LAMP_SLOW_E2E
    pace_test  # ten placements and more, timed
    fatal_stop_test  # six placements to the stop, on several terminals
    ends_test)  # every way out, each after its placement's start

# lamp_e2e_labels(NAME RESULT): RESULT is the CTest labels of the end-to-end test NAME.
function(lamp_e2e_labels name result)
  set(labels e2e)
  list(FIND LAMP_HEAVY_E2E ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET LAMP_HEAVY_E2E ${at} needs)
    string(REPLACE "," ";" needs "${needs}")  # a test's needs, separated by commas
    list(APPEND labels heavy ${needs})
  endif()
  if(name IN_LIST LAMP_SLOW_E2E)
    list(APPEND labels slow)
  endif()
  set(${result} "${labels}" PARENT_SCOPE)
endfunction()

# lamp_e2e_left_out(NAME RESULT): RESULT is why this build leaves the test NAME out, or
# empty when it runs.
function(lamp_e2e_left_out name result)
  set(reason "")
  if(LAMP_SANITIZE)
    set(table ${LAMP_SANITIZER_LEFT_OUT})
  elseif(CMAKE_CROSSCOMPILING)
    set(table ${LAMP_EMULATOR_LEFT_OUT})
    if(NOT name IN_LIST LAMP_EMULATED_E2E)
      set(reason "starts the binary without the emulator")
    endif()
  endif()
  list(FIND table ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET table ${at} reason)
  endif()
  set(${result} "${reason}" PARENT_SCOPE)
endfunction()

# The shell scripts start the binary by its path, so a cross build gives them this
# stand-in, which hands the real binary to the emulator; the Python harness puts
# LAMP_EMULATOR in front of a binary of another machine itself.
if(CMAKE_CROSSCOMPILING)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " LAMP_EMULATOR)
  set(LAMP_EMULATED_LAMP ${CMAKE_BINARY_DIR}/emulated/lamp)
  file(GENERATE OUTPUT ${LAMP_EMULATED_LAMP}
       CONTENT "#!/bin/sh\nexec ${LAMP_EMULATOR} $<TARGET_FILE:lamp> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endif()

# A cross build's Debian package, checked where the build machine's install test cannot.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(machine AArch64)
  else()
    set(machine ARM)
  endif()
  add_test(NAME package.deb
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/deb_test.sh ${CMAKE_BINARY_DIR}
                   ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} ${machine})
  set_tests_properties(package.deb PROPERTIES TIMEOUT 300 LABELS package
                       ENVIRONMENT "LAMP_EMULATOR=${LAMP_EMULATOR}")
endif()
