# The Debian package: `cpack -G DEB` in the build folder makes
# foliobind_<version>_amd64.deb from the install rules in packaging/.
set(CPACK_PACKAGE_NAME foliobind)
set(CPACK_PACKAGE_VENDOR Quillfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Join several EPUB books into one")
set(CPACK_PACKAGE_DESCRIPTION
  "Foliobind joins several EPUB books into one book, in the order you choose.\n\
Build the list with a file dialog, a folder scan or by dropping files onto it;\n\
the result is one valid EPUB holding the books in list order, each with its\n\
own table of contents. foliobind-join does the same from a terminal.")
set(CPACK_PACKAGE_CONTACT "Quillfen <foliobind@quillfen.org>" CACHE STRING "The package's maintainer")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The build keeps its debug sections; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FOLIOBIND_HOMEPAGE})
# The libraries every binary of the package links come from one dpkg-shlibdeps
# call (package_depends.cmake.in), not cpack's own, which cannot see the toolkit;
# what the program only finds at run time is named by hand: Qt's X11 platform
# plug-in, and the font the window asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")
set(CPACK_PROJECT_CONFIG_FILE ${FOLIOBIND_CPACK_PROJECT_CONFIG})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/compress_docs.cmake)
include(CPack)
