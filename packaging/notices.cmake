# linked-in.tsv in the build folder, which .ci/make-sbom makes the SBOM
# from: a row for the compiler, written here, and one for each file that
# the link takes code from, which packaging/linked-in.cmake writes from
# the link map at install.  Included by packaging/CMakeLists.txt.  A row's
# fields, tab-separated: what it is (compiler, linked), its path in its
# package (which a sysroot's folder is left out of), Debian's package, its
# version, its architecture, the source package and its version, and for
# an archive the members taken.
set(STRDEMO_LINKED_IN ${PROJECT_BINARY_DIR}/linked-in.tsv)
file(WRITE ${STRDEMO_LINKED_IN} "")

# strdemo_debian_package(VAR WHAT FILE): VAR is FILE's Debian package, as
# the list PACKAGE;VERSION;SOURCE;SOURCE-VERSION;COPYRIGHT-FILE;PATH, or empty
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
    "-f=\${Version}\n\${source:Package}\n\${source:Version}\n\${Architecture}"
    ${package}
    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  list(GET fields 3 arch)
  # Debian's cross C libraries (libc6-dev-ARCH-cross) are built by
  # cross-toolchain-base from glibc-source, a copy of glibc's own source
  # package, whose version theirs carries, less the "crossN".
  if(package MATCHES "^libc6.*-cross$" AND version MATCHES "^(.+)cross[0-9]+$")
    set(source glibc)
    set(source_version ${CMAKE_MATCH_1})
  endif()
  string(REGEX REPLACE ":[^:]*$" "" package_name "${package}")
  file(APPEND ${STRDEMO_LINKED_IN}
    "${what}\t${path}\t${package}\t${version}\t${arch}\t${source}\t${source_version}\t\n")
  set(${var} ${package} ${version} ${source} ${source_version}
    ${root}/usr/share/doc/${package_name}/copyright ${path} PARENT_SCOPE)
endfunction()
