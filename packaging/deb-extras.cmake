# CPack reads this for each package it makes.  The Debian package holds the
# install component "debian" (its changelog, copyright file and lintian
# overrides) in place of "license", which its copyright file replaces; the
# other packages and a plain install hold everything but "debian".
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${build_dir}" "${CPACK_PACKAGE_NAME}" Unspecified /
    "${build_dir}" "${CPACK_PACKAGE_NAME}" debian /)
endif()

# A cross build's dependency on the C library: the newest glibc symbol
# version that the program needs.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_STRDEMO_PROGRAM)
  execute_process(COMMAND ${CPACK_STRDEMO_READELF} -VW ${CPACK_STRDEMO_PROGRAM}
    OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${versions}")
  string(REPLACE "Name: GLIBC_" "" versions "${versions}")
  list(SORT versions COMPARE NATURAL ORDER DESCENDING)
  list(GET versions 0 newest)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
