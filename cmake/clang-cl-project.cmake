# Run after project() by cmake/clang-cl-i686.cmake: from here on, checks
# link a program, as they do with Visual Studio.
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
