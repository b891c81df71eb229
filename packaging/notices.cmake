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

include(debian-package.cmake)

# strdemo_debian_package(WHAT FILE): FILE's row of linked-in.tsv.
function(strdemo_debian_package what file)
  set(ROOTS ${CMAKE_SYSROOT})
  get_filename_component(file "${file}" REALPATH)
  debian_package(found "${file}")
  if(NOT found)
    return()
  endif()
  list(GET found 0 package)
  list(GET found 1 version)
  list(GET found 2 arch)
  list(GET found 3 source)
  list(GET found 4 source_version)
  list(GET found 5 path)
  file(APPEND ${STRDEMO_LINKED_IN}
    "${what}\t${path}\t${package}\t${version}\t${arch}\t${source}\t${source_version}\t\n")
endfunction()
