# This cross-compiles the Windows build with MinGW-w64 and runs it under
# Wine by the same cases as the native one, with the console API's own
# tests and a real console window.  tests/CMakeLists.txt includes it.

find_program(MINGW_CXX i686-w64-mingw32-g++)
find_program(MINGW_STRIP i686-w64-mingw32-strip)
find_program(WINE wine)
find_program(WINEBOOT wineboot)
find_program(WINESERVER wineserver)

# Every test of this build folder runs in one Wine prefix, in the
# environment that tests/wine-env gives Wine (32-bit, quiet, no display).
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
set(wine_env ${CMAKE_CURRENT_SOURCE_DIR}/wine-env ${wine_prefix})

# Sets why to the reason the Windows tests cannot run here, or to "".
# Wine without its 32-bit part (on Debian, wine32:i386) cannot make a
# 32-bit prefix, or runs a 32-bit program in an experimental mode that
# shows none of its output: a small program is built and run once, which
# also makes the prefix, and the answer is kept.  A prefix made where
# that fails is removed, since it cannot be used once the 32-bit part is
# installed.
function(strdemo_wine_check)
  if(NOT MINGW_CXX OR NOT MINGW_STRIP OR NOT WINE OR NOT WINEBOOT
     OR NOT WINESERVER)
    set(why "no i686-w64-mingw32-g++ or wine; Debian: g++-mingw-w64-i686 wine"
      PARENT_SCOPE)
    return()
  endif()
  set(why "" PARENT_SCOPE)
  if(STRDEMO_WINE_RUNS_I686 STREQUAL "${MINGW_CXX};${WINE}")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wine-check)
  file(WRITE ${dir}/hello.c
    "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n")
  execute_process(COMMAND ${MINGW_CXX} -static -x c -o ${dir}/hello.exe
    ${dir}/hello.c
    RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
  set(said)
  if(built EQUAL 0)
    message(STATUS "Checking that Wine runs 32-bit programs")
    execute_process(COMMAND ${wine_env} ${WINE} ${dir}/hello.exe
      OUTPUT_VARIABLE said ERROR_QUIET TIMEOUT 300)
    execute_process(COMMAND ${wine_env} ${WINESERVER} -k
      OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(said MATCHES "^hello\r?\n$")
    set(STRDEMO_WINE_RUNS_I686 "${MINGW_CXX};${WINE}" CACHE INTERNAL
      "The MinGW compiler and Wine that ran a 32-bit program")
  else()
    file(REMOVE_RECURSE ${wine_prefix})
    string(CONCAT reason "Wine cannot run 32-bit programs here; Debian: dpkg "
      "--add-architecture i386 and install wine32:i386")
    set(why "${reason}" PARENT_SCOPE)
  endif()
endfunction()

strdemo_wine_check()

if(why)
  if(STRDEMO_WINE_TESTS STREQUAL "ON")
    message(FATAL_ERROR "Windows tests: ${why}")
  endif()
  message(STATUS "Windows tests: off (${why})")
else()
  message(STATUS "Windows tests: on, under ${WINE}")
  include(ExternalProject)
  set(win32_dir ${CMAKE_CURRENT_BINARY_DIR}/win32)
  # Coverage is counted in a build without optimisation, as it is natively.
  if(STRDEMO_COVERAGE)
    set(win32_build_type Debug)
  else()
    set(win32_build_type Release)
  endif()
  ExternalProject_Add(strdemo_win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${win32_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=${win32_build_type}
      -DBUILD_TESTING=ON
      -DSTRDEMO_WERROR=${STRDEMO_WERROR}
      -DSTRDEMO_COVERAGE=${STRDEMO_COVERAGE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
      --target strdemo console_probe
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${win32_dir}/strdemo.exe
      ${win32_dir}/tests/console_probe.exe)
  strdemo_test_program(strdemo_wine_tests 1)
  add_dependencies(strdemo_wine_tests strdemo_win32)

  # The prefix, made at configure time, is brought up to date once before
  # the tests that use it (and made again if it was removed); at the end
  # the Wine server of that prefix, and what still runs under it, is
  # stopped, and waited for.
  add_test(NAME wine.prefix COMMAND ${wine_env} ${WINEBOOT} --init)
  set_tests_properties(wine.prefix PROPERTIES
    FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine.server_end COMMAND ${wine_env}
    sh -c "\"$0\" -k 2>/dev/null; exec \"$0\" -w" ${WINESERVER})
  set_tests_properties(wine.server_end PROPERTIES
    FIXTURES_CLEANUP wine TIMEOUT 60)

  gtest_discover_tests(strdemo_wine_tests
    TEST_PREFIX "wine."
    EXTRA_ARGS -- ${wine_env} ${WINE} ${win32_dir}/strdemo.exe
    PROPERTIES FIXTURES_REQUIRED wine
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)

  # These test the console API itself, through console_probe.exe, and
  # cmd.exe.
  strdemo_add_test(console_tests EXECUTABLE console_test.cpp)
  target_link_libraries(console_tests PRIVATE strdemo_runner)
  # The copyright's ";" is escaped, since it would end a CMake list item.
  string(REPLACE ";" "\\;" legal_copyright "${STRDEMO_LEGAL_COPYRIGHT}")
  target_compile_definitions(console_tests PRIVATE
    "STRDEMO_FILE_VERSION=\"${STRDEMO_FILE_VERSION}\""
    "STRDEMO_DESCRIPTION=\"${PROJECT_DESCRIPTION}\""
    "STRDEMO_LEGAL_COPYRIGHT=\"${legal_copyright}\"")
  add_dependencies(console_tests strdemo_win32)
  gtest_discover_tests(console_tests
    TEST_PREFIX "wine."
    EXTRA_ARGS --strdemo ${win32_dir}/strdemo.exe
      --probe ${win32_dir}/tests/console_probe.exe -- ${wine_env} ${WINE}
    PROPERTIES FIXTURES_REQUIRED wine LABELS console
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)

  # This opens a real console window on a private X server, and takes a
  # screenshot of it, in the same prefix.  It runs alone, since it ends the prefix's server
  # when it is done, and with it whatever runs under it.
  add_test(NAME wine.console_window
    COMMAND ${wine_env} ${CMAKE_CURRENT_SOURCE_DIR}/console-window
      ${win32_dir}/strdemo.exe ${CMAKE_CURRENT_BINARY_DIR}/console-window)
  set_tests_properties(wine.console_window PROPERTIES
    LABELS window SKIP_RETURN_CODE 77 TIMEOUT 300 FIXTURES_REQUIRED wine
    RUN_SERIAL ON)

  # This reads the headers of the release build, and is left out of a
  # coverage build, which carries gcov's runtime.
  if(NOT STRDEMO_COVERAGE)
    add_test(NAME wine.pe_headers
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/checks/check-pe ${win32_dir}/strdemo.exe
        ${win32_dir}/version-info.txt)
    set_tests_properties(wine.pe_headers PROPERTIES
      ENVIRONMENT "STRIP=${MINGW_STRIP}" SKIP_RETURN_CODE 77
      LABELS "hardening;windows")
  endif()

  # What a Windows build must do on a console (tests/checks/check-windows,
  # which the hosted jobs run on Windows), in this prefix.
  add_test(NAME wine.check_windows
    COMMAND ${wine_env} ${CMAKE_CURRENT_SOURCE_DIR}/checks/check-windows
      --wine ${WINE} ${win32_dir}/strdemo.exe
      ${win32_dir}/tests/console_probe.exe ${win32_dir}/version-info.txt)
  set_tests_properties(wine.check_windows PROPERTIES
    FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300)

  # This checks the zip that cpack makes of the Windows build, with its
  # strdemo.exe run under Wine, and is left out of a coverage build, which
  # carries gcov's runtime.
  if(NOT STRDEMO_COVERAGE)
    add_test(NAME wine.package
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/checks/check-package ${win32_dir}
        ${CMAKE_CURRENT_BINARY_DIR}/checks/wine.package ${wine_env} ${WINE})
    set_tests_properties(wine.package PROPERTIES
      ENVIRONMENT "STRIP=${MINGW_STRIP}" SKIP_RETURN_CODE 77
      FIXTURES_REQUIRED wine LABELS package RESOURCE_LOCK cpack)
  endif()

  # These configure the MinGW build afresh (tests/checks/check-build): it
  # must be reproducible, rebuild its resource when the manifest changes,
  # and, built with its symbols, show main calling the stack protector.
  set(mingw_args
    --toolchain ${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake)
  strdemo_build_check(wine.reproducible reproducible "build;reproducible"
    ${mingw_args})
  strdemo_build_check(wine.resource_rebuild resource-rebuild build
    ${mingw_args})
  strdemo_build_check(wine.pe_symbols pe-symbols "build;hardening"
    ${mingw_args})
endif()
