# Runs in CPack once it has installed each component into its folder of the staging tree and before
# it makes the packages (CPACK_PRE_BUILD_SCRIPTS). dpkg-shlibdeps, which CPack runs in the folder of
# a package whose files link shared libraries, takes a library's dependency from debian/shlibs.local
# there before any installed package's shlibs file: the receiver's is the line of this build's
# library package (CPACK_ZEM_LIBRARY_SHLIBS), also where another revision of that package is
# installed. CPack removes that debian/ folder once dpkg-shlibdeps has run, so no package holds it.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(IS_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/receiver)
  file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/receiver/debian/shlibs.local "${CPACK_ZEM_LIBRARY_SHLIBS}\n")
endif()
cmake_policy(POP)
