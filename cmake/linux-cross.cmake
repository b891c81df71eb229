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
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STRDEMO_TRIPLET
  STRDEMO_SYSROOT)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${STRDEMO_TRIPLET})

set(CMAKE_C_COMPILER ${STRDEMO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${STRDEMO_TRIPLET}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/StrdemoQemu.cmake)
strdemo_qemu_name(${STRDEMO_TRIPLET} qemu)
if(NOT qemu)
  message(FATAL_ERROR "cmake/linux-cross.cmake: ${STRDEMO_TRIPLET} is not "
    "in .ci/architectures.txt, which names its qemu-user")
endif()
# -L gives the emulator the cross C library's loader; LD_LIBRARY_PATH gives
# that loader the same C library.  Without it the loader reads this
# machine's /etc/ld.so.cache, which names a multiarch C library where one
# is installed (libc6:i386, which wine32 needs), and a process with two C
# libraries hangs at fork.
set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-${qemu}-static -L /usr/${STRDEMO_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${STRDEMO_TRIPLET}/lib)

# STRDEMO_SYSROOT: a folder into which Debian's packages of the target's C
# library (libc6, libc6-dev, linux-libc-dev) are unpacked, to compile and
# link with that C library in place of the cross toolchain's own copy
# (libc6-dev-ARCH-cross, made once per Debian release).  GCC searches the
# cross toolchain's /usr/TRIPLET/include and lib before the sysroot's
# (gcc -v shows the order), so the sysroot's start files and libraries
# come first by -B (GCC's manual, "Directory Options": -B prefixes are
# searched for start files and passed to the linker as -L), and its headers
# replace the toolchain's in the include path (-nostdinc, then the same
# list with the sysroot's C headers in place of /usr/TRIPLET/include, so
# that libstdc++'s #include_next still reaches them).  Each path is
# quoted, for the shell that runs the command line: a folder's name may
# have a space in it.
if(STRDEMO_SYSROOT)
  set(CMAKE_SYSROOT ${STRDEMO_SYSROOT})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --sysroot=${STRDEMO_SYSROOT}
      -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*#include <...> search starts here:\n" "" search
    "${search}")
  string(REGEX REPLACE "\nEnd of search list.*" "" search "${search}")
  string(REPLACE "\n" ";" search "${search}")
  set(includes -nostdinc)
  foreach(dir IN LISTS search)
    string(STRIP "${dir}" dir)
    get_filename_component(dir "${dir}" ABSOLUTE)
    if(NOT dir STREQUAL "/usr/${STRDEMO_TRIPLET}/include")
      string(APPEND includes " -isystem \"${dir}\"")
    endif()
  endforeach()
  set(CMAKE_C_FLAGS_INIT "${includes}")
  set(CMAKE_CXX_FLAGS_INIT "${includes}")
  # The multiarch folder, which for i686-linux-gnu is i386-linux-gnu.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-B\"${STRDEMO_SYSROOT}/usr/lib/${multiarch}/\"")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${STRDEMO_TRIPLET} ${STRDEMO_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest, built for the target from /usr/src/googletest, is found where
# CMAKE_PREFIX_PATH or GTest_DIR says.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
