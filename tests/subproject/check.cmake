# usage: cmake -DBUILD=DIR -P check.cmake
# Built as a subproject, strdemo leaves the parent its own: no build type
# is set, neither BUILD_TESTING (its own option, or include(CTest)'s) nor
# CPackConfig.cmake is made, and the program writes the three lines
# (tests/checks/check-output, as everywhere else: this runs where the other
# checks of the build do, which are bash scripts too).
file(STRINGS ${BUILD}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
  message(FATAL_ERROR "the parent's build type is set: ${build_type}")
endif()
file(STRINGS ${BUILD}/CMakeCache.txt testing REGEX "^BUILD_TESTING:")
if(testing)
  message(FATAL_ERROR "the subproject gave the parent ${testing}")
endif()
if(EXISTS ${BUILD}/CPackConfig.cmake)
  message(FATAL_ERROR "the subproject wrote the parent's CPackConfig.cmake")
endif()
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../checks/check-output
    ${BUILD}/strdemo/strdemo
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the subproject's strdemo: check-output exited ${status}")
endif()
message(STATUS "ok: the parent's build type, BUILD_TESTING and CPack are its own")
