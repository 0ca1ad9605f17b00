# 32-bit ARM with hardware floating point (Debian armhf): cmake --preset armhf, or
# -DCMAKE_TOOLCHAIN_FILE=this file.
set(LAMP_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LAMP_QEMU qemu-arm)
set(LAMP_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
