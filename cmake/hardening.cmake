# The hardening Debian builds its own packages with: a position-independent executable,
# relocations made read-only after they are all bound at start (full RELRO), stack
# canaries and probes, and the C library's checked forms of its buffer functions.
#
# Position independence is CMake's own setting; check_pie_supported makes it link the
# executables as PIE too, and says so at configure time when the toolchain cannot.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE LAMP_PIE_ERROR LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "the C++ toolchain cannot link position-independent executables: "
                      "${LAMP_PIE_ERROR}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# CMake has no setting for the rest: plain compile and link options, so that they hold
# whichever driver links the binary.
add_compile_options(-fstack-protector-strong -fstack-clash-protection)
add_link_options(-Wl,-z,relro -Wl,-z,now)

# The checked functions need the optimiser, so only the optimised builds get them; the
# sanitizer and fuzz builds check memory their own way (and are never shipped), and a
# checked form would take the call away from the sanitizer's own interceptor.
if(NOT LAMP_SANITIZE AND NOT LAMP_FUZZ)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
