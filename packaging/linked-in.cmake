# Run at install (packaging/CMakeLists.txt): reads GNU ld's map of the
# program, MAP, for every file that the link took code from, and names
# each by the Debian package that ships it.  Writes OUT_TSV, linked-in.tsv
# (packaging/notices.cmake), with a row for each such file after BASE's
# rows (the compiler's), and, where OUT_NOTICE is set, the notices of
# those packages: after the text of the file HEAD, where given, and of
# EXTRA, for each package the files taken from it and Debian's copyright
# file of it, then the text of every licence that those name as a file of
# a Debian system (/usr/share/common-licenses), which another system has
# no copy of; with CR LF line ends where CRLF is set.
#
# The files: every object file that the link loaded (the start files and
# crt*.o that the compiler driver adds, and the C library's), as the map's
# LOAD lines name them, and every archive that a member was taken from
# ("Archive member included"), with those members; not the program's own
# objects (relative paths, in the build folder) nor shared libraries, which
# the program loads at run time instead (the .deb's Depends names those).
# A file under one of ROOTS (a sysroot, a musl root) is looked up in that
# root's dpkg database, and any other in this machine's.
cmake_policy(VERSION 3.25)
# The lines that name files alone: others hold brackets, which a CMake
# list does not keep apart.  An absolute path begins with / or, on
# Windows (MSYS2's ld), a drive.
set(absolute "(/|[A-Za-z]:[/\\\\])")
file(STRINGS "${MAP}" lines REGEX "^(LOAD ${absolute}|${absolute}.*\\.a\\(|\
Linker script and memory map$|Archive member included)")
set(files "")
set(section "")
foreach(line IN LISTS lines)
  if(line STREQUAL "Archive member included to satisfy reference by file (symbol)")
    set(section archive)
  elseif(line STREQUAL "Linker script and memory map")
    set(section script)
  elseif(section STREQUAL "archive" AND line MATCHES "^(${absolute}.*\\.a)\\(([^()]*)\\)$")
    get_filename_component(file "${CMAKE_MATCH_1}" ABSOLUTE)
    string(MAKE_C_IDENTIFIER "${file}" key)
    if(NOT file IN_LIST files)
      list(APPEND files "${file}")
    endif()
    list(APPEND members_${key} "${CMAKE_MATCH_3}")
  elseif(section STREQUAL "script" AND line MATCHES "^LOAD (${absolute}.*)$")
    get_filename_component(file "${CMAKE_MATCH_1}" ABSOLUTE)
    if(NOT file MATCHES "\\.(a|so(\\.[0-9]+)*)$" AND NOT file IN_LIST files)
      list(APPEND files "${file}")
    endif()
  endif()
endforeach()
if(NOT section STREQUAL "script" OR NOT files)
  message(FATAL_ERROR "${MAP}: not a map of GNU ld's that names the files "
    "the link loaded")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-package.cmake)

file(READ "${BASE}" rows)
set(packages "")
foreach(file IN LISTS files)
  string(MAKE_C_IDENTIFIER "${file}" key)
  debian_package(found "${file}")
  if(NOT found)
    message(WARNING "No Debian package holds ${file}: the notices name it "
      "alone")
    set(found "" "" "" "" "" "${file}" "")
  endif()
  list(GET found 0 package)
  list(GET found 5 path)
  list(JOIN members_${key} " " members)
  string(APPEND rows "linked\t${path}\t")
  foreach(i 0 1 2 3 4)
    list(GET found ${i} field)
    string(APPEND rows "${field}\t")
  endforeach()
  string(APPEND rows "${members}\n")
  string(MAKE_C_IDENTIFIER "p${package}" pkey)
  if(NOT package IN_LIST packages)
    list(APPEND packages "${package}")
    set(info_${pkey} "${found}")
  endif()
  if(members)
    list(LENGTH members_${key} count)
    set(members " (${count} of its members)")
  endif()
  list(APPEND files_${pkey} "${path}${members}")
endforeach()
file(WRITE "${OUT_TSV}" "${rows}")
if(NOT OUT_NOTICE)
  return()
endif()

set(notice "")
if(HEAD)
  file(READ "${HEAD}" notice)
  string(APPEND notice "\n")
endif()
foreach(package IN LISTS packages)
  string(MAKE_C_IDENTIFIER "p${package}" pkey)
  list(JOIN files_${pkey} ", " taken)
  if(NOT package)
    string(APPEND notice "strdemo contains code of ${taken}.\n\n")
    continue()
  endif()
  list(GET info_${pkey} 1 version)
  list(GET info_${pkey} 2 arch)
  list(GET info_${pkey} 3 source)
  list(GET info_${pkey} 4 source_version)
  list(GET info_${pkey} 6 root)
  file(READ "${root}/usr/share/doc/${package}/copyright" copyright)
  string(APPEND notice
    "strdemo contains code of ${taken}, of Debian's package ${package} "
    "${version} (${arch}), built from Debian's source package ${source} "
    "${source_version}.  Its source: `apt-get source "
    "${source}=${source_version}` on Debian, or "
    "https://snapshot.debian.org/package/${source}/${source_version}/\n\n"
    "Debian's copyright file of ${package}, with its notices:\n\n"
    "${copyright}\n\n")
endforeach()
if(EXTRA)
  file(READ "${EXTRA}" extra)
  string(APPEND notice "${extra}\n\n")
endif()
string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]"
  named "${notice}")
list(REMOVE_DUPLICATES named)
list(SORT named)
foreach(licence IN LISTS named)
  file(READ "${licence}" body)
  string(APPEND notice "The text of ${licence}, named above:\n\n${body}\n\n")
endforeach()
string(REGEX REPLACE "\n+$" "\n" notice "${notice}")
if(CRLF)
  string(REPLACE "\r\n" "\n" notice "${notice}")
  string(REPLACE "\n" "\r\n" notice "${notice}")
endif()
file(WRITE "${OUT_NOTICE}" "${notice}")
