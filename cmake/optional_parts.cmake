# The tests and the benchmarks need libraries that building lamp does not. Each of
# LAMP_TESTS and LAMP_BENCHMARKS is AUTO by default: the part is built when its libraries
# are found, and left out with one configure message when they are not, so that a plain
# `cmake -S . -B build` works with only the build tools. ON insists: a missing library is
# a configure error that names the package to install.
#
# Sets LAMP_BUILD_TESTS and LAMP_BUILD_BENCHMARKS.

set(LAMP_TESTS AUTO CACHE STRING
    "Build the tests: AUTO (when GoogleTest and ncurses' terminfo library are found), ON or OFF")
set(LAMP_BENCHMARKS AUTO CACHE STRING
    "Build the benchmarks: AUTO (when Google Benchmark and ncursesw are found), ON or OFF")
set_property(CACHE LAMP_TESTS PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE LAMP_BENCHMARKS PROPERTY STRINGS AUTO ON OFF)

# lamp_decide_part(PART SETTING RESULT MISSING): RESULT says whether to build PART, given
# its setting and MISSING, the packages of its libraries that were not found.
function(lamp_decide_part part setting result missing)
  string(TOUPPER "${${setting}}" wanted)
  if(wanted STREQUAL "AUTO")
    if(missing)
      set(${result} OFF PARENT_SCOPE)
      set(LAMP_LEFT_OUT ${LAMP_LEFT_OUT} "not building the ${part}, which need ${missing}" PARENT_SCOPE)
    else()
      set(${result} ON PARENT_SCOPE)
    endif()
  elseif(wanted)
    if(missing)
      message(FATAL_ERROR
        "${setting}=${${setting}}, but the ${part} need ${missing}, not found. Install "
        "those Debian packages (tools/install-deps.sh installs all that the tests and "
        "benchmarks need) or configure with -D${setting}=OFF.")
    endif()
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

set(LAMP_LEFT_OUT "")

set(missing "")
if(LAMP_TESTS)  # AUTO and ON both look
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND missing "GoogleTest (libgtest-dev libgmock-dev)")
  endif()
  # The reference the program's own reader of terminal database entries is held to.
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LAMP_TINFO QUIET IMPORTED_TARGET tinfo)
  endif()
  if(NOT LAMP_TINFO_FOUND)
    list(APPEND missing "ncurses' terminfo library through pkg-config (libncurses-dev pkg-config)")
  endif()
  list(JOIN missing " and " missing)
endif()
lamp_decide_part(tests LAMP_TESTS LAMP_BUILD_TESTS "${missing}")

set(missing "")
if(LAMP_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND missing "Google Benchmark (libbenchmark-dev)")
  endif()
  # The ncurses comparison needs the wide build: direct (24-bit) colour pairs exist only
  # there.
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LAMP_NCURSESW QUIET IMPORTED_TARGET ncursesw)
  endif()
  if(NOT LAMP_NCURSESW_FOUND)
    list(APPEND missing "ncursesw through pkg-config (libncurses-dev pkg-config)")
  endif()
  list(JOIN missing " and " missing)
endif()
lamp_decide_part(benchmarks LAMP_BENCHMARKS LAMP_BUILD_BENCHMARKS "${missing}")

if(LAMP_LEFT_OUT)
  list(JOIN LAMP_LEFT_OUT "; " left_out)
  message(STATUS "lamp: ${left_out}. tools/install-deps.sh installs these Debian "
                 "packages; -DLAMP_TESTS=OFF -DLAMP_BENCHMARKS=OFF silences this.")
endif()
