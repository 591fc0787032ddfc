# The Debian package: `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package does both). Run-time library dependencies are computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmar")
set(CPACK_PACKAGE_CONTACT "Quillmar maintainers <maintainers@quillmar.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files in the legacy QM1 container format")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quillmar encrypts and decrypts one file at a time under a password, from a
menu on an 80 by 25 text screen (quillmar), or from scripts and pipes
(quillmar-cli). It reads and writes the QM1 container format exactly. The
format is a legacy one and is NOT modern cryptography: use it to exchange
files in this format, not to protect secrets.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(QUILLMAR_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs need only libc, libstdc++ and zlib; the window on the desktop opens SDL when it is
# installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)

# What Debian wants in every package's documents: the licence, machine-readable, and the
# package's changelog, compressed reproducibly.
configure_file(${PROJECT_SOURCE_DIR}/package/changelog ${PROJECT_BINARY_DIR}/package/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_BINARY_DIR}/package/changelog.Debian
          > ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.Debian
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillmar)
include(CPack)
