# Cross build of the MSVC branch for 32-bit Windows with LLVM's
# MSVC-compatible tools, as the msvc gate builds it: those of the LLVM that
# llvm-config names (Debian: llvm, clang-tools and lld; LLVM 14 in Debian
# 12).  The headers and libraries come, as in a Developer Command Prompt,
# from the INCLUDE and LIB environment variables, which clang-cl and
# lld-link read; the headers are libc++'s and Wine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

execute_process(COMMAND llvm-config --bindir OUTPUT_VARIABLE llvm
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND llvm-config --prefix OUTPUT_VARIABLE llvm_prefix
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CXX_COMPILER ${llvm}/clang-cl)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER ${llvm}/lld-link)
set(CMAKE_AR ${llvm}/llvm-lib)
set(CMAKE_RC_COMPILER ${llvm}/llvm-rc)
set(CMAKE_MT ${llvm}/llvm-mt)

# Any flag that the tools do not take fails the build: clang-cl only warns
# of an option it does not know or does not use, and lld-link takes a
# misspelt /FLAG for a file name, whose absence is then a warning.
set(CMAKE_CXX_FLAGS_INIT
  "-Werror=unknown-argument -Werror=unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT /WX)

# The C++ headers are libc++'s, as external headers (-isystem), which come
# before the compiler's own: libc++'s <cstddef> (LLVM 19) requires its own
# <stddef.h> in front of the compiler's, and INCLUDE comes after both.
# libc++ links itself in by a #pragma unless told not to; nothing of its
# library is used.  Wine's headers declare the C runtime of ucrtbase.dll
# with _UCRT, and their winnt.h defines inline functions under the names of
# some of clang's i386 builtins, which would clash: each is renamed.
string(APPEND CMAKE_CXX_FLAGS_INIT
  " /external:I${llvm_prefix}/include/c++/v1 -D_LIBCPP_NO_AUTO_LINK -D_UCRT")
foreach(name InterlockedAnd64 InterlockedCompareExchangePointer
    InterlockedDecrement64 InterlockedExchangeAdd64 InterlockedExchangePointer
    InterlockedIncrement64 InterlockedOr64 InterlockedXor64)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -D_${name}=wine_${name}")
endforeach()

# The libraries in LIB are the few that strdemo links; the others of
# CMake's default list give it nothing.
set(CMAKE_CXX_STANDARD_LIBRARIES kernel32.lib CACHE STRING
  "Libraries linked by the linker")

# CMake's compiler checks in project() link a program with the default
# runtime, /MD, whose msvcrt.lib is not here: they only compile, and the
# project's own checks after project() link again.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/clang-cl-project.cmake)
