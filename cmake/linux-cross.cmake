# Cross build for another of Debian's Linux architectures, with Debian's
# cross compiler (g++-TRIPLET) and its C library (/usr/TRIPLET), the
# programs run by qemu-user (qemu-user-static) with that C library:
#   cmake -S . -B build-arm64 --toolchain cmake/linux-cross.cmake \
#     -DSTRDEMO_TRIPLET=aarch64-linux-gnu
# No binfmt registration is needed: ctest and the tests put the emulator
# in front of each program themselves.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT STRDEMO_TRIPLET)
  message(FATAL_ERROR "cmake/linux-cross.cmake: give -DSTRDEMO_TRIPLET, "
    "such as aarch64-linux-gnu")
endif()
# The toolchain file is read again for each compiler check, which needs
# the triplet too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STRDEMO_TRIPLET)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${STRDEMO_TRIPLET})

set(CMAKE_C_COMPILER ${STRDEMO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${STRDEMO_TRIPLET}-g++)

# qemu names the 32-bit x86 and Arm machines i386 and arm, and 64-bit
# little-endian POWER ppc64le.
string(REGEX REPLACE "^i[3-6]86$" "i386" qemu ${CMAKE_SYSTEM_PROCESSOR})
string(REGEX REPLACE "^arm.*" "arm" qemu ${qemu})
string(REGEX REPLACE "^powerpc" "ppc" qemu ${qemu})
# -L gives the emulator the cross C library's loader; LD_LIBRARY_PATH gives
# that loader the same C library.  Without it the loader reads this
# machine's /etc/ld.so.cache, which names a multiarch C library where one
# is installed (libc6:i386, which wine32 needs), and a process with two C
# libraries hangs at fork.
set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-${qemu}-static -L /usr/${STRDEMO_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${STRDEMO_TRIPLET}/lib)

set(CMAKE_FIND_ROOT_PATH /usr/${STRDEMO_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest, built for the target from /usr/src/googletest, is found where
# CMAKE_PREFIX_PATH or GTest_DIR says.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
