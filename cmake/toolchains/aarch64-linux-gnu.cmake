# 64-bit ARM (Debian arm64): cmake --preset arm64, or -DCMAKE_TOOLCHAIN_FILE=this file.
set(LAMP_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LAMP_QEMU qemu-aarch64)
set(LAMP_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
