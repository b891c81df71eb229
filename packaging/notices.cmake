# The licences of the libraries that a build links into the program, for
# the packages that hold it.  Included by packaging/CMakeLists.txt.
#
# strdemo_debian_notice(VAR LIBRARY WHAT LICENCE...): VAR is a notice for
# the static library LIBRARY (a path), as Debian's package of it says: the
# package and its version, the source package and where its source is,
# the package's copyright file (which holds the library's own notices),
# and the text of each licence file given.  Where dpkg does not know the
# library, the notice says only what it is, with a warning.
function(strdemo_debian_notice var library what)
  get_filename_component(library "${library}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${library}"
    OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(WARNING "No Debian package holds ${library}: the package's "
      "notice for it names no version or source")
    set(${var} "strdemo contains ${what}, from ${library}.\n" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE ":.*" "" package "${owner}")
  execute_process(COMMAND dpkg-query -W
    "-f=\${Version}\n\${source:Package}\n\${source:Version}" ${package}
    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  string(REGEX REPLACE ":[^:]*$" "" package_name "${package}")
  file(READ /usr/share/doc/${package_name}/copyright copyright)
  # Debian's cross C libraries are built from a copy of glibc's own source
  # package, whose version theirs carries, less the "crossN".
  set(copy "")
  if(version MATCHES "^(.+)cross[0-9]+$")
    set(copy ", which holds the source of Debian's glibc ${CMAKE_MATCH_1}")
  endif()
  string(CONCAT text
    "strdemo contains ${what}, linked in from ${library}, of Debian's "
    "package ${package} ${version}, built from Debian's source package "
    "${source} ${source_version}${copy}.  Its source: `apt-get source "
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
endfunction()
