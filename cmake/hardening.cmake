# The hardening Debian builds its own packages with: a position-independent executable,
# relocations made read-only after they are all bound at start (full RELRO), stack
# canaries and probes, and the C library's checked forms of its buffer functions. They
# are plain compile and link options so that they hold whichever driver links the binary.
add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)

# The checked functions need the optimiser, so only the optimised builds get them; the
# sanitizer and fuzz builds check memory their own way (and are never shipped), and a
# checked form would take the call away from the sanitizer's own interceptor.
if(NOT LAMP_SANITIZE AND NOT LAMP_FUZZ)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
