# Run at install, for a static strdemo (packaging/CMakeLists.txt): reads
# the link map for the libraries that the link took code from, among those
# it could (the C library, the compiler runtime), and writes OUT_NOTICE,
# the notices of those taken, and OUT_TSV, linked-in.tsv
# (packaging/notices.cmake) with their rows after BASE's (the compiler's).
# LIBRARIES, NOTICES and ROWS are lists of the same length: each library's
# real path, the file of its notice, and the file of its row.
cmake_policy(VERSION 3.25)
file(STRINGS "${MAP}" lines)
set(taken "")
set(section FALSE)
foreach(line IN LISTS lines)
  # GNU ld's map begins with one line for each archive member that the
  # link took, as ARCHIVE(MEMBER), and the file and symbol that needed it
  # on the next line.
  if(line STREQUAL "Archive member included to satisfy reference by file (symbol)")
    set(section TRUE)
  elseif(section AND line MATCHES "^[A-Z]")
    break()
  elseif(section AND line MATCHES "^([^ ].*\\.a)\\([^()]*\\)$")
    get_filename_component(archive "${CMAKE_MATCH_1}" REALPATH)
    list(APPEND taken "${archive}")
  endif()
endforeach()
if(NOT section)
  message(FATAL_ERROR "${MAP}: not a map of GNU ld's, with the archive "
    "members that the link took")
endif()

file(READ "${BASE}" rows)
set(notice "")
list(LENGTH LIBRARIES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET LIBRARIES ${i} library)
  if(NOT library IN_LIST taken)
    continue()
  endif()
  list(GET NOTICES ${i} text)
  list(GET ROWS ${i} row)
  file(READ "${text}" text)
  file(READ "${row}" row)
  string(APPEND notice "${text}\n\n")
  string(APPEND rows "${row}")
endforeach()
if(notice STREQUAL "")
  message(FATAL_ERROR "${MAP}: the link took nothing from ${LIBRARIES}")
endif()
string(REGEX REPLACE "\n+$" "\n" notice "${notice}")
file(WRITE "${OUT_NOTICE}" "${notice}")
file(WRITE "${OUT_TSV}" "${rows}")
