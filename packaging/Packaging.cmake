# The Debian packages (cpack -G DEB), one per install component, from one CPack run:
#   component    package                what
#   library      libzem-sdk<SONAME>     libZEM_SDK.so.<version> and its SONAME link
#   development  libzem-sdk-dev         headers, the unversioned link, pkg-config file, CMake package
#   java         libzem-sdk-java        zem-sdk-<version>.jar and its link zem-sdk.jar in
#                                       /usr/share/java, and <libdir>/jni/libZEM_SDK.so, a link to
#                                       the runtime library where Java's default library path finds
#                                       it for System.loadLibrary("ZEM_SDK")
#   receiver     varnel-receiver        VarnelReceiver, its menu entry, icon and manual pages,
#                                       varnel-receiver-make-certificate, and in its doc folder the
#                                       reference for a page's developer and the example page
# Every package holds its copyright file and its changelog in /usr/share/doc/<package>, which the
# plain `cmake --install` puts in place too. The Debian files themselves are in packaging/debian/.
#
# Settings for a packager (cache variables):
#   CPACK_PACKAGE_CONTACT         the Maintainer field, "Name <address>"
#   CPACK_PACKAGE_VERSION         the upstream part of the packages' version (default: the
#                                 library's version; the library's file names keep that one)
#   CPACK_DEBIAN_PACKAGE_RELEASE  the Debian revision (default 1; empty makes a native version)
set(ZEM_PACKAGE_LIBRARY libzem-sdk${PROJECT_VERSION_MAJOR})
set(ZEM_PACKAGE_DEVELOPMENT libzem-sdk-dev)
set(ZEM_PACKAGE_JAVA libzem-sdk-java)
set(ZEM_PACKAGE_RECEIVER varnel-receiver)
set(ZEM_PACKAGE_COMPONENTS library development java receiver)

# An older tree cached the contact without an address, which Debian's Maintainer field needs.
set(zem_contact_default "ZEM SDK maintainers <maintainers@example.org>")
if(CPACK_PACKAGE_CONTACT STREQUAL "ZEM SDK maintainers")
  set(CPACK_PACKAGE_CONTACT "${zem_contact_default}" CACHE STRING "" FORCE)
endif()
set(CPACK_PACKAGE_CONTACT "${zem_contact_default}" CACHE STRING
  "Maintainer field of the Debian packages: \"Name <address>\"")
if(NOT DEFINED CACHE{CPACK_PACKAGE_VERSION})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages' version")

# The whole version, as dpkg shows it: [epoch:]upstream[-revision].
set(ZEM_DEB_VERSION ${CPACK_PACKAGE_VERSION})
if(NOT CPACK_DEBIAN_PACKAGE_RELEASE STREQUAL "")
  string(APPEND ZEM_DEB_VERSION "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()
if(DEFINED CPACK_DEBIAN_PACKAGE_EPOCH AND NOT CPACK_DEBIAN_PACKAGE_EPOCH STREQUAL "")
  set(ZEM_DEB_VERSION "${CPACK_DEBIAN_PACKAGE_EPOCH}:${ZEM_DEB_VERSION}")
endif()

# The changelog's one entry: this version, by the maintainer, dated by SOURCE_DATE_EPOCH when it is
# set (a reproducible build), else by the time of configuring. A version with a Debian revision
# keeps it as changelog.Debian.gz, a native one as changelog.gz.
set(ZEM_DEB_SOURCE zem-sdk)
string(TIMESTAMP ZEM_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(zem_doc_build ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${zem_doc_build}/changelog @ONLY)
if(CPACK_DEBIAN_PACKAGE_RELEASE STREQUAL "")
  set(zem_changelog_name changelog.gz)
else()
  set(zem_changelog_name changelog.Debian.gz)
endif()

# Manual pages and the changelog, compressed as Debian keeps them (gzip -9, no name or time inside).
find_program(ZEM_GZIP gzip REQUIRED)
function(zem_gzip input output)
  execute_process(COMMAND ${ZEM_GZIP} -9nc ${input} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
zem_gzip(${zem_doc_build}/changelog ${zem_doc_build}/${zem_changelog_name})
# The receiver's doc folder, which its manual page names.
set(zem_receiver_docdir ${CMAKE_INSTALL_DATADIR}/doc/${ZEM_PACKAGE_RECEIVER})
set(ZEM_RECEIVER_DOCDIR ${CMAKE_INSTALL_FULL_DATADIR}/doc/${ZEM_PACKAGE_RECEIVER})
foreach(page VarnelReceiver varnel-receiver-make-certificate)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/man/${page}.1.in ${zem_doc_build}/${page}.1 @ONLY)
  zem_gzip(${zem_doc_build}/${page}.1 ${zem_doc_build}/${page}.1.gz)
  install(FILES ${zem_doc_build}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT receiver)
endforeach()

# The reference for a page's developer (compressed, as Debian keeps text documents) and the example
# page it describes, which a browser opens as it stands. Copying the reference first makes a change
# to it configure the build again.
configure_file(${PROJECT_SOURCE_DIR}/doc/page-developer.md ${zem_doc_build}/page-developer.md COPYONLY)
zem_gzip(${zem_doc_build}/page-developer.md ${zem_doc_build}/page-developer.md.gz)
install(FILES ${zem_doc_build}/page-developer.md.gz DESTINATION ${zem_receiver_docdir} COMPONENT receiver)
install(FILES ${PROJECT_SOURCE_DIR}/doc/examples/sale.html DESTINATION ${zem_receiver_docdir}/examples
  COMPONENT receiver)

foreach(component IN LISTS ZEM_PACKAGE_COMPONENTS)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${zem_doc_build}/${zem_changelog_name}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEM_PACKAGE_${upper}} COMPONENT ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${ZEM_PACKAGE_${upper}})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEM_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME ${ZEM_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${ZEM_DEB_SOURCE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The folders under /usr are those this build was configured for, Debian's only with the prefix
# /usr: the step before the packages are made (stage-packages.cmake) refuses a build of another.
set(CPACK_ZEM_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# Descriptions: the first line is the synopsis (at most 80 characters), the rest the extended
# description. Sections as Debian files such packages.
set(zem_about_sdk "libZEM_SDK drives payment terminals over TCP/IP, TLS, serial lines and\n\
USB HID through one C interface: terminal instances, a parameter and tag\n\
store, the framed message protocol with acknowledgements and the terminal's\n\
messages.\n\n")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "payment terminal SDK - shared library\n${zem_about_sdk}\
This package holds the shared library.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "payment terminal SDK - development files\n${zem_about_sdk}\
This package holds the C headers, the link to build against, the pkg-config\n\
file (zemsdk) and the CMake package (ZEM_SDK, target ZEM_SDK::ZEM_SDK).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_JAVA_DESCRIPTION "payment terminal SDK - Java binding\n${zem_about_sdk}\
This package holds zem-sdk.jar, whose class zemsdk.ZEM_API calls the\n\
library through its native methods, and the link through which Java's\n\
default library path finds the library.")
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_RECEIVER_DESCRIPTION "tray application that takes card payments for a web page\n\
VarnelReceiver sits in the tray and runs a local WebSocket service through\n\
which a merchant's web page takes card-present payments: it adds the\n\
merchant's settings to each request, runs it on the payment terminal through\n\
libZEM_SDK and the payment gateway's HTTPS interface, and returns the\n\
gateway's reply.\n\n\
The package also holds varnel-receiver-make-certificate, which makes the\n\
per-installation TLS pair of the WebSocket service.")
set(CPACK_DEBIAN_RECEIVER_PACKAGE_SECTION misc)

# Dependencies. dpkg-shlibdeps computes those of the ELF files from the shared libraries they link;
# the library's shlibs file names its SONAME, and a program built against this version runs with
# any later one of the same SONAME. The -dev and Java packages go with the library of their own
# version. The receiver's dependency on the library is the line of this build's shlibs file, which
# dpkg-shlibdeps takes from the shlibs.local that the step before the packages are made writes
# (stage-packages.cmake): it finds the library in the build folder, in no package, and would
# otherwise take the shlibs file of a libzem-sdk package installed on the build machine, of
# whatever revision. openssl is the command that makes the receiver's TLS pair.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(zem_library_folder ZEM_SDK BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zem_library_folder})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_ZEM_LIBRARY_SHLIBS
  "libZEM_SDK ${PROJECT_VERSION_MAJOR} ${ZEM_PACKAGE_LIBRARY} (>= ${ZEM_DEB_VERSION})")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_JAVA_DEPENDS library)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_RECOMMENDS openssl)

# Earlier releases made one package, zem-sdk, that held the library, the development files and the
# receiver. The packages that now hold those files take them over and remove it (dpkg -i as well as
# apt), so an installed zem-sdk upgrades to them without a file conflict. Every version of it goes:
# there is no later one.
set(ZEM_PACKAGE_EARLIER zem-sdk)
foreach(upper LIBRARY DEVELOPMENT RECEIVER)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONFLICTS ${ZEM_PACKAGE_EARLIER})
  set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES ${ZEM_PACKAGE_EARLIER})
endforeach()

# The library's ldconfig runs through dpkg's trigger. CPack writes maintainer scripts that call
# ldconfig, and counts a link to a file at the file's size in Installed-Size: the step after the
# packages are made (finish-packages.cmake) drops those scripts and sets the figure that
# dpkg-gencontrol gives.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/stage-packages.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish-packages.cmake)
include(CPack)
