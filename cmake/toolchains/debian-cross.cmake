# Shared by the toolchain files of Debian's cross compilers: set LAMP_CROSS_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR, LAMP_QEMU and LAMP_DEBIAN_ARCHITECTURE, then include this.
#
# The compilers are g++-<triplet> (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf); the
# target's libraries are Debian's multiarch packages of that architecture
# (dpkg --add-architecture, then libgtest-dev:<arch> and so on), found under the usual
# /usr/lib/<triplet>; pkg-config is the cross one, <triplet>-pkg-config. Programs built
# here run under qemu-user with the cross toolchain's own C library (libc6-<arch>-cross,
# in /usr/<triplet>), so neither binfmt_misc nor a root file system is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LAMP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LAMP_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LAMP_CROSS_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${LAMP_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "the target's pkg-config")

# The target's libraries and headers are in the cross toolchain's folder and in the
# multiarch folders under the build machine's own /usr (CMAKE_LIBRARY_ARCHITECTURE picks
# the target's there), so both roots are searched; programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LAMP_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# CTest, and gtest_discover_tests at build time, run the target's programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${LAMP_QEMU} -L /usr/${LAMP_CROSS_TRIPLET})
# The Debian package is for the target's architecture, not the build machine's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LAMP_DEBIAN_ARCHITECTURE})
