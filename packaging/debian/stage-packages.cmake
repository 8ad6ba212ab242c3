# Runs in CPack once it has installed each component into its folder of the staging tree and before
# it makes the packages (CPACK_PRE_BUILD_SCRIPTS).
#
# The packages hold the staged files under /usr, in the folders chosen when the build was
# configured: only a build configured with the prefix /usr has the library, its package files and
# its Java link in the multiarch folder (lib/x86_64-linux-gnu), where Debian keeps them; from any
# other prefix they would lie in /usr/lib. Such a build makes no package.
#
# dpkg-shlibdeps, which CPack runs in the folder of a package whose files link shared libraries,
# takes a library's dependency from debian/shlibs.local there before any installed package's shlibs
# file: the receiver's is the line of this build's library package (CPACK_ZEM_LIBRARY_SHLIBS), also
# where another revision of that package is installed. CPack removes that debian/ folder once
# dpkg-shlibdeps has run, so no package holds it.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(NOT CPACK_ZEM_INSTALL_PREFIX MATCHES "^/usr/?$")
  message(FATAL_ERROR "The Debian packages are made from a build configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr; this build has ${CPACK_ZEM_INSTALL_PREFIX}")
endif()
if(IS_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/receiver)
  file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/receiver/debian/shlibs.local "${CPACK_ZEM_LIBRARY_SHLIBS}\n")
endif()
cmake_policy(POP)
