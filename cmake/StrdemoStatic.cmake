# STRDEMO_STATIC: strdemo linked statically against the C library, for a
# tarball that runs on any Linux kernel, with any C library or none: the
# release's is musl (cmake/linux-musl.cmake, which sets STRDEMO_MUSL).
# Included by StrdemoOptions.cmake.  A static PIE (-static-pie) where the
# C library has its start file, rcrt1.o, so that the load address still
# differs from run to run, and a plain -static program where it has none.
# Sets STRDEMO_LINKAGE to static-pie or static, and STRDEMO_LIBC_NAME to
# musl or glibc, for the tests and the packages, and STRDEMO_LIBC to the
# libc.a linked in and STRDEMO_RUNTIME to the compiler runtime (libgcc.a)
# that the link may take code from, whose licences the packages carry.
#
# rcrt1.o comes with the C library: in Debian 12's musl-dev for every
# architecture; in its libc6-dev for amd64, arm64, i386 and s390x, but not
# for armhf or ppc64el.
#
# The compiler is asked with the link's own flags, which may name another
# C library (cmake/linux-cross.cmake's STRDEMO_SYSROOT).
separate_arguments(link UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
if(CMAKE_SYSROOT)
  list(APPEND link --sysroot=${CMAKE_SYSROOT})
endif()
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND link --target=${CMAKE_CXX_COMPILER_TARGET})
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link} -print-file-name=rcrt1.o
  OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link} -print-file-name=libc.a
  OUTPUT_VARIABLE STRDEMO_LIBC OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link} -print-libgcc-file-name
  OUTPUT_VARIABLE STRDEMO_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)

# CMake's own PIE options are left out: with the PIE property set (and
# check_pie_supported() run), it puts -fPIE -pie, or -no-pie, after these
# on the link line, and -static-pie followed by -pie makes a dynamic
# program, with an interpreter.  tests/checks/check-elf reads the result.
if(IS_ABSOLUTE "${rcrt1}")
  set(STRDEMO_LINKAGE static-pie)
  target_compile_options(strdemo_options INTERFACE -fPIE)
  target_link_options(strdemo_options INTERFACE -static-pie)
else()
  set(STRDEMO_LINKAGE static)
  target_link_options(strdemo_options INTERFACE -static)
endif()
# ld's warning that a static program calls what glibc serves only through
# shared libraries at run time (NSS, iconv, dlopen: "Using 'getpwnam' in
# statically linked applications requires at runtime the shared
# libraries...", glibc's static_link_warning() in include/libc-symbols.h)
# fails the link: such a program would fail on another system.
target_link_options(strdemo_options INTERFACE LINKER:--fatal-warnings)
get_filename_component(STRDEMO_LIBC "${STRDEMO_LIBC}" REALPATH)
get_filename_component(STRDEMO_RUNTIME "${STRDEMO_RUNTIME}" REALPATH)
if(STRDEMO_MUSL)
  set(STRDEMO_LIBC_NAME musl)
else()
  set(STRDEMO_LIBC_NAME glibc)
endif()
message(STATUS "strdemo: ${STRDEMO_LINKAGE}, with ${STRDEMO_LIBC}")
# Kept in the cache too, for the gates that read a build folder.
set(STRDEMO_LINKAGE ${STRDEMO_LINKAGE} CACHE INTERNAL
  "How strdemo is linked: static-pie or static")
set(STRDEMO_LIBC_NAME ${STRDEMO_LIBC_NAME} CACHE INTERNAL
  "The C library that strdemo is linked with: musl or glibc")
