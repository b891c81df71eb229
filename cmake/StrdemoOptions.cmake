# Compiler and linker options shared by strdemo and the benchmark's no-op
# program, so that both are built and linked the same way.

add_library(strdemo_options INTERFACE)
target_compile_features(strdemo_options INTERFACE cxx_std_17)

# The warnings, which the tests are built with too; errors under
# STRDEMO_WERROR.
add_library(strdemo_warnings INTERFACE)
if(MSVC)
  target_compile_options(strdemo_warnings INTERFACE
    /W4 /permissive- $<$<BOOL:${STRDEMO_WERROR}>:/WX>)
else()
  target_compile_options(strdemo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wcast-qual -Wold-style-cast $<$<BOOL:${STRDEMO_WERROR}>:-Werror>)
endif()
target_link_libraries(strdemo_options INTERFACE strdemo_warnings)

if(MSVC)
  # The C runtime linked in, so that the program needs only system DLLs
  # and no Visual C++ redistributable; for every target made after this.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  # Reproducible: no timestamps in the object files or the executable.
  target_compile_options(strdemo_options INTERFACE /Brepro)
  target_link_options(strdemo_options INTERFACE
    /Brepro /DYNAMICBASE /NXCOMPAT)
  # What a Visual Studio Release build carries, and Control Flow Guard,
  # shadow-stack compatibility and Spectre mitigations where this toolset
  # has them.  Optimised builds get a PDB, from which a binary checker
  # reads how the program was built; it stays beside the executable.
  target_compile_options(strdemo_options INTERFACE /GS /guard:cf
    $<$<NOT:$<CONFIG:Debug>>:/Zi>)
  target_link_options(strdemo_options INTERFACE /GUARD:CF /TSAWARE
    $<$<NOT:$<CONFIG:Debug>>:/DEBUG /OPT:REF /OPT:ICF>)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(strdemo_options INTERFACE /SAFESEH)
  endif()
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  check_cxx_compiler_flag(/Qspectre have_qspectre)
  if(have_qspectre)
    target_compile_options(strdemo_options INTERFACE /Qspectre)
  endif()
  check_linker_flag(CXX /CETCOMPAT have_cetcompat)
  if(have_cetcompat)
    target_link_options(strdemo_options INTERFACE /CETCOMPAT)
  endif()
  return()
endif()

target_compile_options(strdemo_options INTERFACE
  # Reproducible: no build folder in anything the compiler writes.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

# Nothing here throws.  Built with exceptions, code for 32-bit Arm (EHABI)
# refers to the C++ unwinder's __aeabi_unwind_cpp_pr0, and so needs
# libgcc_s.so.1, which would be loaded at every start for nothing.
target_compile_options(strdemo_options INTERFACE -fno-exceptions)

# The stack protector, and in optimised builds fortified string functions,
# which sanitizers replace with checked ones of their own.  A level that
# the caller gives stands (a packager's dpkg-buildflags, or a parent
# project's definitions): the project's own would come after it on the
# command line, and so it is set only where none is given.
target_compile_options(strdemo_options INTERFACE -fstack-protector-strong)
set(caller_flags ${CMAKE_CXX_FLAGS})
foreach(config ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  string(TOUPPER ${config} config)
  list(APPEND caller_flags ${CMAKE_CXX_FLAGS_${config}})
endforeach()
get_directory_property(options COMPILE_OPTIONS)
get_directory_property(definitions COMPILE_DEFINITIONS)
list(APPEND caller_flags ${options} ${definitions})
if(NOT STRDEMO_SANITIZE AND NOT caller_flags MATCHES "_FORTIFY_SOURCE")
  target_compile_options(strdemo_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()

if(WIN32)
  # MinGW keeps both in libssp, which seeds the canary through ADVAPI32.dll,
  # a system DLL; the flag at link time too, so that the driver adds it.
  target_link_options(strdemo_options INTERFACE -fstack-protector-strong)
  # Only system DLLs beside the executable: -static links in the GCC, C++
  # and ssp runtimes (the system DLLs' import libraries stay imports).  No
  # link timestamp, so builds are reproducible.  --no-seh: the image has no
  # SEH handlers (this GCC unwinds with DWARF) and says so, which is what
  # a SafeSEH check accepts of an x86 image without a handler table; the
  # flag must go if SEH code is ever added.
  target_link_options(strdemo_options INTERFACE -static
    LINKER:--dynamicbase,--nxcompat,--tsaware,--no-seh
    LINKER:--no-insert-timestamp)
  # Optimised builds are stripped by the linker, which keeps the timestamp
  # out; strip run afterwards, as by CPack, would write its own time in.
  target_link_options(strdemo_options INTERFACE
    $<$<CONFIG:Release,MinSizeRel>:-s>)
  # GNU ld's link map, TARGET.map in the folder that the link runs in (for
  # strdemo, the build's top), from which packaging/linked-in.cmake reads
  # what the program takes code from; it leaves the program as it is.
  target_link_options(strdemo_options INTERFACE
    LINKER:-Map=$<TARGET_PROPERTY:NAME>.map)
else()
  # What Debian's own build flags add: probes for stack frames that could
  # jump the guard page, IBT and shadow-stack marks where x86 has them, and
  # return-address signing (PAC) and BTI landing pads where arm64 has them.
  # (Clang takes -mbranch-protection on x86 with only a warning, hence the
  # processor.)  A flag counts as taken where a program builds with it and
  # the compiler says no warning that names it: Apple's clang on arm64
  # builds with -fstack-clash-protection but warns at every compile that
  # the argument is unused, which STRDEMO_WERROR would make an error, and
  # check_cxx_compiler_flag knows no such warning (CMake's
  # Modules/CMakeCheckCompilerFlagCommonPatterns.cmake).
  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)
  set(flags -fstack-clash-protection -fcf-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND flags -mbranch-protection=standard)
  endif()
  foreach(flag ${flags})
    string(MAKE_C_IDENTIFIER "compiler_takes${flag}" takes)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS ${flag})
    check_cxx_source_compiles("int main() { return 0; }" ${takes}
      FAIL_REGEX "warning: [^\n]*${flag}")
    cmake_pop_check_state()
    if(${takes})
      target_compile_options(strdemo_options INTERFACE ${flag})
    endif()
  endforeach()
  if(STRDEMO_STATIC)
    include(cmake/StrdemoStatic.cmake)
  else()
    include(CheckPIESupported)
    check_pie_supported()
    set_target_properties(strdemo_options PROPERTIES
      INTERFACE_POSITION_INDEPENDENT_CODE ON)
  endif()
  # --as-needed drops libstdc++ and libm, which nothing here uses; loading
  # and relocating them would cost more than the whole program does.  Full
  # RELRO and a stack that cannot be executed are ELF's.  For the linkers
  # that take these options (GNU ld, gold, lld, mold), checked at once.
  # Apple's ld refuses them (unknown option); its manual, ld(1)
  # (https://opensource.apple.com/source/ld64/ld64-242/doc/man/man1/ld.1.auto.html),
  # has -dead_strip_dylibs for --as-needed ("remove dylibs that are
  # unreachable by the entry point or exported symbols").  Nothing is
  # needed for the others: there a stack executes only under
  # -allow_stack_execute, and dyld makes the __DATA_CONST segment read-only
  # once it has bound it; -bind_at_load, the nearest to -z now, is
  # deprecated by Apple's newer linker, which binds at load anyway.
  include(CheckLinkerFlag)
  check_linker_flag(CXX
    "LINKER:--as-needed,-z,relro,-z,now,-z,noexecstack" have_gnu_ld_options)
  if(have_gnu_ld_options)
    target_link_options(strdemo_options INTERFACE
      LINKER:--as-needed LINKER:-z,now LINKER:-z,noexecstack)
    # GNU ld's link map, TARGET.map in the folder that the link runs in (for
    # strdemo, the build's top), from which packaging/linked-in.cmake reads
    # what the program takes code from; it leaves the program as it is.
    target_link_options(strdemo_options INTERFACE
      LINKER:-Map=$<TARGET_PROPERTY:NAME>.map)
    # Except in a static program on musl, whose start never makes RELRO
    # read-only (cmake/StrdemoStatic.cmake): there the segment would
    # protect nothing, and its end, aligned to a page, pads the file by up
    # to a page (nearly 32 KB of strdemo's 64 on arm64 and ppc64el).
    if(STRDEMO_STATIC AND STRDEMO_MUSL)
      target_link_options(strdemo_options INTERFACE LINKER:-z,norelro)
    else()
      target_link_options(strdemo_options INTERFACE LINKER:-z,relro)
    endif()
  elseif(APPLE)
    check_linker_flag(CXX LINKER:-dead_strip_dylibs have_dead_strip_dylibs)
    if(have_dead_strip_dylibs)
      target_link_options(strdemo_options INTERFACE LINKER:-dead_strip_dylibs)
    endif()
  endif()
endif()
