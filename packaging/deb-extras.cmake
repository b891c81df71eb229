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
