# macOS on aarch64 or x86_64 (STRDEMO_MACOS_ARCH), cross-compiled with
# zig's clang (ZIG: the zig program), which carries macOS's headers and a
# Mach-O linker: the macos gate's toolchain (.ci/gates/macos).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${STRDEMO_MACOS_ARCH})
# A compiler as a list: the program and its mandatory arguments.
set(CMAKE_C_COMPILER ${ZIG} cc -target ${STRDEMO_MACOS_ARCH}-macos)
set(CMAKE_CXX_COMPILER ${ZIG} c++ -target ${STRDEMO_MACOS_ARCH}-macos)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG STRDEMO_MACOS_ARCH)
# An archiver that writes a symbol table which zig's Mach-O linker reads
# (GNU ar's it refuses: "MalformedArchive"), for GoogleTest's libraries.
find_program(CMAKE_AR llvm-ar REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib REQUIRED)
# packaging/: the triplet of the package's name, which zig would not print.
set(STRDEMO_TRIPLET ${STRDEMO_MACOS_ARCH}-apple-darwin)
# Libraries and headers (GoogleTest) from CMAKE_FIND_ROOT_PATH alone,
# never this machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
