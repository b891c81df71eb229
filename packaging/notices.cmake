# The licences of the libraries that a build links into the program, for
# the packages that hold it.  Included by packaging/CMakeLists.txt.
#
# Each library and compiler looked up here is also written, one a line, to
# linked-in.tsv in the build folder: what it is, its path in its package
# (which a sysroot's folder is left out of), Debian's
# package, its version, the source package and its version, tab-separated.
# .ci/make-release fetches those sources and makes the SBOM from it.
set(STRDEMO_LINKED_IN ${PROJECT_BINARY_DIR}/linked-in.tsv)
file(WRITE ${STRDEMO_LINKED_IN} "")

# strdemo_debian_package(VAR WHAT FILE): VAR is FILE's Debian package, as
# the list PACKAGE;VERSION;SOURCE;SOURCE-VERSION;COPYRIGHT-FILE, or empty
# where dpkg does not know FILE.  A file under CMAKE_SYSROOT is looked up
# in the sysroot's own dpkg database (.ci/make-release writes one where it
# unpacks Debian's packages).
function(strdemo_debian_package var what file)
  get_filename_component(file "${file}" REALPATH)
  set(root "")
  set(admin "")
  if(CMAKE_SYSROOT)
    get_filename_component(sysroot "${CMAKE_SYSROOT}" REALPATH)
    string(FIND "${file}" "${sysroot}/" at)
    if(at EQUAL 0)
      set(root ${sysroot})
      set(admin --admindir=${sysroot}/var/lib/dpkg)
      string(LENGTH "${sysroot}" length)
      string(SUBSTRING "${file}" ${length} -1 path)
    endif()
  endif()
  if(NOT root)
    set(path ${file})
  endif()
  execute_process(COMMAND dpkg-query ${admin} -S "${path}"
    OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE ":[^:]*$" "" package "${owner}")
  execute_process(COMMAND dpkg-query ${admin} -W
    "-f=\${Version}\n\${source:Package}\n\${source:Version}" ${package}
    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  # Debian's cross C libraries (libc6-dev-ARCH-cross) are built by
  # cross-toolchain-base from glibc-source, a copy of glibc's own source
  # package, whose version theirs carries, less the "crossN".
  if(package MATCHES "^libc6.*-cross$" AND version MATCHES "^(.+)cross[0-9]+$")
    set(source glibc)
    set(source_version ${CMAKE_MATCH_1})
  endif()
  string(REGEX REPLACE ":[^:]*$" "" package_name "${package}")
  file(APPEND ${STRDEMO_LINKED_IN}
    "${what}\t${path}\t${package}\t${version}\t${source}\t${source_version}\n")
  set(${var} ${package} ${version} ${source} ${source_version}
    ${root}/usr/share/doc/${package_name}/copyright ${path} PARENT_SCOPE)
endfunction()

# strdemo_debian_notice(VAR LIBRARY WHAT LICENCE...): VAR is a notice for
# the static library LIBRARY (a path), as Debian's package of it says: the
# package and its version, the source package, the package's copyright
# file (which holds the library's own notices), and the text of each
# licence file given.  Where dpkg does not know the library, the notice
# says only what it is, with a warning.  VAR_SOURCE is set to the source
# package's name and version (empty if unknown).
function(strdemo_debian_notice var library what)
  strdemo_debian_package(found "${what}" "${library}")
  set(${var}_SOURCE "" PARENT_SCOPE)
  if(NOT found)
    message(WARNING "No Debian package holds ${library}: the package's "
      "notice for it names no version or source")
    set(${var} "strdemo contains ${what}, from ${library}.\n" PARENT_SCOPE)
    return()
  endif()
  list(GET found 0 package)
  list(GET found 1 version)
  list(GET found 2 source)
  list(GET found 3 source_version)
  list(GET found 4 copyright_file)
  # The path in the package, wherever it was unpacked.
  list(GET found 5 library)
  file(READ ${copyright_file} copyright)
  string(CONCAT text
    "strdemo contains ${what}, linked in from ${library}, of Debian's "
    "package ${package} ${version}, built from Debian's source package "
    "${source} ${source_version}.  Its source: `apt-get source "
    "${source}=${source_version}` on Debian, or "
    "https://snapshot.debian.org/package/${source}/${source_version}/\n\n"
    "Debian's copyright file of ${package}, with the library's notices:\n\n"
    "${copyright}")
  foreach(licence ${ARGN})
    file(READ ${licence} body)
    get_filename_component(name ${licence} NAME)
    string(APPEND text "\n\nThe ${name} licence (${licence}):\n\n${body}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
  set(${var}_SOURCE ${source} ${source_version} PARENT_SCOPE)
endfunction()
