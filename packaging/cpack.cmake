# Packages made by CPack from the install rules (scripts/package.sh makes
# them into dist/):
#   DEB  firmware-kit_<version>_amd64.deb, from a build linked against the
#        system's shared libraries; dpkg-shlibdeps fills in the runtime
#        libraries it depends on.
#   TGZ  firmware-kit-<version>-linux-x86_64.tar.gz, from the portable
#        build (KIT_PORTABLE), whose programs need nothing but glibc.
set(KIT_PACKAGE_CONTACT "the firmware-kit authors <firmware-kit@example.org>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the firmware-kit authors")
set(CPACK_PACKAGE_CONTACT ${KIT_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post-build tools for BLE firmware images")
set(CPACK_PACKAGE_DESCRIPTION
  "Five command-line programs that a firmware build runs after its link:
imagewright turns an Intel HEX image into a signed over-the-air download
(OAD) image, oadtool reports, verifies and signs OAD images (with a key
held elsewhere too) and makes their keys, tracedump decodes a link layer's
debug-information dump into JSON, sumstamp stamps and checks
CRC-32 fields in ELF images and makes CCFG user records, and ccfgcut splits
an ELF image around its CCFG section.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/;/dist/")

# The archive: one top folder named like the archive, with bin/ and share/.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" kit_platform_name)
set(CPACK_PACKAGE_FILE_NAME "${KIT_PACKAGE_NAME}-${PROJECT_VERSION}-${kit_platform_name}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The Debian package, named <package>_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binutils-arm-none-eabi")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# What Debian adds to an upstream install: the copyright file, the
# changelog, compressed man pages (see debian_layout.cmake).
set(CPACK_KIT_DEBIAN_FILES_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_layout.cmake)

include(CPack)
