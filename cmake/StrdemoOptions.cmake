# Compiler and linker options shared by strdemo and the benchmark's no-op
# program, so that both are built and linked the same way.

add_library(strdemo_options INTERFACE)
target_compile_features(strdemo_options INTERFACE cxx_std_17)

if(MSVC)
  target_compile_options(strdemo_options INTERFACE
    /W4 /permissive- $<$<BOOL:${STRDEMO_WERROR}>:/WX>)
  # Reproducible: no timestamps in the object files or the executable.
  target_compile_options(strdemo_options INTERFACE /Brepro)
  target_link_options(strdemo_options INTERFACE
    /Brepro /DYNAMICBASE /NXCOMPAT)
  return()
endif()

target_compile_options(strdemo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wcast-qual -Wold-style-cast $<$<BOOL:${STRDEMO_WERROR}>:-Werror>
  # Reproducible: no build folder in anything the compiler writes.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

if(WIN32)
  # Only KERNEL32.dll and msvcrt.dll beside the executable: the GCC and C++
  # runtimes are linked in.  No link timestamp, so builds are reproducible.
  target_link_options(strdemo_options INTERFACE
    -static-libgcc -static-libstdc++
    LINKER:--dynamicbase,--nxcompat,--no-insert-timestamp)
  # Optimised builds are stripped by the linker, which keeps the timestamp
  # out; strip run afterwards, as by CPack, would write its own time in.
  target_link_options(strdemo_options INTERFACE
    $<$<CONFIG:Release,MinSizeRel>:-s>)
else()
  target_compile_options(strdemo_options INTERFACE -fstack-protector-strong)
  # What Debian's own build flags add: probes for stack frames that could
  # jump the guard page, and IBT and shadow-stack marks where x86 has them.
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "have${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      target_compile_options(strdemo_options INTERFACE ${flag})
    endif()
  endforeach()
  # Sanitizers replace the string functions with checked ones of their own.
  if(NOT STRDEMO_SANITIZE)
    target_compile_options(strdemo_options INTERFACE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  include(CheckPIESupported)
  check_pie_supported()
  set_target_properties(strdemo_options PROPERTIES
    INTERFACE_POSITION_INDEPENDENT_CODE ON)
  # --as-needed drops libstdc++ and libm, which nothing here uses; loading
  # and relocating them would cost more than the whole program does.
  target_link_options(strdemo_options INTERFACE
    LINKER:--as-needed LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endif()
