# strdemo linked statically against Debian's musl (musl-dev), to run on any
# Linux: as the release's tar.gz has it.  Clang compiles for the musl
# target, with libc++'s headers (only C library calls are made, so no C++
# runtime is linked: -nostdlib++); GNU ld (binutils, or the cross
# compiler's TRIPLET-ld) links, with the compiler runtime libgcc.a of
# Debian's GCC for the target, which the link takes only where the program
# needs it (64-bit division on 32-bit machines, 128-bit floats on arm64).
#   cmake -S . -B build-musl --toolchain cmake/linux-musl.cmake
# For another architecture, with musl-dev:ARCH and g++-TRIPLET installed:
#   cmake -S . -B build-musl-arm64 --toolchain cmake/linux-musl.cmake \
#     -DSTRDEMO_TRIPLET=aarch64-linux-gnu
# STRDEMO_TRIPLET is the triplet of Debian's GCC for the target (default:
# this machine's); STRDEMO_MUSL_ROOT a folder into which musl-dev is
# unpacked, where it is not installed (.ci/make-release does so).  It
# builds the program: the suite runs on that program from a test build of
# glibc's (STRDEMO_TESTS_PROGRAM), as the release-files gate runs it, since
# GoogleTest is built for glibc alone here.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT STRDEMO_TRIPLET)
  execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE STRDEMO_TRIPLET
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
# Read again for each compiler check, which needs these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STRDEMO_TRIPLET
  STRDEMO_MUSL_ROOT)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${STRDEMO_TRIPLET})
set(STRDEMO_MUSL ON)
set(STRDEMO_STATIC ON CACHE BOOL "Link strdemo statically" FORCE)

# Debian's multiarch names: i386-linux-gnu's musl is i386-linux-musl, and
# arm-linux-gnueabihf's arm-linux-musleabihf.
execute_process(COMMAND ${STRDEMO_TRIPLET}-gcc -print-multiarch
  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "-linux-gnu" "-linux-musl" musl ${multiarch})
set(musl_include ${STRDEMO_MUSL_ROOT}/usr/include/${musl})
set(musl_lib ${STRDEMO_MUSL_ROOT}/usr/lib/${musl})
if(NOT EXISTS ${musl_lib}/libc.a)
  message(FATAL_ERROR "cmake/linux-musl.cmake: no ${musl_lib}/libc.a: "
    "install musl-dev for the target (Debian: apt-get install musl-dev, or "
    "musl-dev:ARCH), or give STRDEMO_MUSL_ROOT")
endif()

# Clang's name of the target: Debian's armhf is ARMv7-A, Thumb-2, with
# VFPv3-D16, as its GCC's defaults are.
string(REPLACE "-linux-gnu" "-linux-musl" target ${STRDEMO_TRIPLET})
set(arch_flags "")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  string(REGEX REPLACE "^arm-" "armv7a-" target ${target})
  set(arch_flags "-mthumb -mfpu=vfpv3-d16 ")
endif()
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${target})
set(CMAKE_CXX_COMPILER_TARGET ${target})

# libc++'s headers, where this Clang finds them (Debian: libc++-dev).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -stdlib=libc++ -xc++ -E -v
    /dev/null
  OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\n *([^\n]*/c\\+\\+/v1)\n" libcxx "${search}")
get_filename_component(libcxx "${CMAKE_MATCH_1}" ABSOLUTE)
if(NOT EXISTS ${libcxx}/cstdio)
  message(FATAL_ERROR "cmake/linux-musl.cmake: no libc++ headers for "
    "${CMAKE_CXX_COMPILER} (Debian: apt-get install libc++-dev)")
endif()

# GCC's folder of libgcc.a and crtbeginS.o, for the target.
execute_process(COMMAND ${STRDEMO_TRIPLET}-gcc -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_lib ${libgcc} DIRECTORY)
find_program(ld NAMES ${STRDEMO_TRIPLET}-ld REQUIRED NO_CACHE)

# Only musl's headers and libc++'s, beside Clang's own (-nostdlibinc keeps
# those); musl's start files and libraries first (-B, -L), then GCC's.
# Each path quoted: the command line is a shell's.  The compiler's flags
# are on the link's command line too, where Clang would warn that
# -nostdlibinc is unused: the link alone is told not to.
set(CMAKE_C_FLAGS_INIT "${arch_flags}-nostdlibinc -isystem \"${musl_include}\"")
set(CMAKE_CXX_FLAGS_INIT
  "${arch_flags}-nostdlibinc -isystem \"${libcxx}\" -isystem \"${musl_include}\"")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wno-unused-command-line-argument --ld-path=\"${ld}\" -rtlib=libgcc \
--unwindlib=none -nostdlib++ -B\"${musl_lib}/\" -B\"${gcc_lib}/\" \
-L\"${musl_lib}\" -L\"${gcc_lib}\"")
if(STRDEMO_MUSL_ROOT)
  # No folder of this machine's own C library in the link's search.
  set(CMAKE_SYSROOT ${STRDEMO_MUSL_ROOT})
endif()

# The target's binutils, which the packages' strip and the checks use.
foreach(tool strip objdump readelf objcopy)
  string(TOUPPER ${tool} name)
  find_program(CMAKE_${name} NAMES ${STRDEMO_TRIPLET}-${tool} REQUIRED)
endforeach()

# qemu-user, for an architecture that this machine does not run, by its
# name in .ci/architectures.txt.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND dpkg-architecture -t${STRDEMO_TRIPLET} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE STRDEMO_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT "${host}/${STRDEMO_DEBIAN_ARCH}" MATCHES "^(.+)/\\1$|^amd64/i386$")
  include(${CMAKE_CURRENT_LIST_DIR}/StrdemoQemu.cmake)
  strdemo_qemu_name(${STRDEMO_TRIPLET} qemu)
  if(qemu)
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu}-static)
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
