# Included by packaging/notices.cmake and packaging/linked-in.cmake.
# debian_package(VAR FILE): VAR is the Debian package of FILE, as the list
# PACKAGE;VERSION;ARCH;SOURCE;SOURCE-VERSION;PATH;ROOT,
# PATH its path in the package, ROOT the root it was unpacked in; empty
# where dpkg does not know it.  A file under one of the list ROOTS (a
# sysroot, a musl root) is looked up in that root's dpkg database, and
# any other in this machine's.  The source is the one that the package's
# Built-Using names with the version that the package's own begins with,
# where there is one: Debian's cross and MinGW-w64 compilers' runtimes are
# built from their own source packages (gcc-12-cross, gcc-mingw-w64), of
# GCC's source package, gcc-12, which Built-Using names.
function(debian_package var file)
  set(root "")
  foreach(r IN LISTS ROOTS)
    get_filename_component(r "${r}" REALPATH)
    string(FIND "${file}" "${r}/" at)
    if(r AND at EQUAL 0)
      set(root ${r})
    endif()
  endforeach()
  set(admin "")
  set(path "${file}")
  if(root)
    set(admin --admindir=${root}/var/lib/dpkg)
    string(LENGTH "${root}" length)
    string(SUBSTRING "${file}" ${length} -1 path)
  endif()
  get_filename_component(real "${file}" REALPATH)
  string(LENGTH "${root}" length)
  string(SUBSTRING "${real}" ${length} -1 real)
  foreach(candidate "${path}" "${real}")
    execute_process(COMMAND dpkg-query ${admin} -S "${candidate}"
      OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
      set(path "${candidate}")
      break()
    endif()
  endforeach()
  if(failed)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE ":[^:]*$" "" package "${owner}")
  string(REGEX REPLACE ",.*" "" package "${package}")
  execute_process(COMMAND dpkg-query ${admin} -W
    "-f=\${Version}\n\${Architecture}\n\${source:Package}\n\${source:Version}\n\${Built-Using}"
    ${package} OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 arch)
  list(GET fields 2 source)
  list(GET fields 3 source_version)
  list(LENGTH fields n)
  if(n GREATER 4)
    list(GET fields 4 built_using)
    string(REPLACE ", " ";" built_using "${built_using}")
    foreach(used IN LISTS built_using)
      if(used MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
        string(FIND "${version}" "${CMAKE_MATCH_2}" at)
        if(at EQUAL 0)
          set(source ${CMAKE_MATCH_1})
          set(source_version ${CMAKE_MATCH_2})
        endif()
      endif()
    endforeach()
  endif()
  string(REGEX REPLACE ":.*" "" package "${package}")
  set(${var} "${package}" "${version}" "${arch}" "${source}"
    "${source_version}" "${path}" "${root}" PARENT_SCOPE)
endfunction()
