# Runs in CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS), on each .deb of
# CPACK_PACKAGE_FILES, and builds it again with dpkg-deb after two changes:
# - the postinst and postrm that CPack writes for a package with a shared library go: they only
#   call ldconfig, which the library package's trigger (activate-noawait ldconfig) runs once per
#   dpkg run. These packages have no maintainer scripts of their own: any other script stops here.
# - Installed-Size becomes the figure dpkg-gencontrol gives: each regular file in KiB rounded up,
#   one KiB for each folder and link. CPack counts a link at the size of the file it names.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
find_program(zem_dpkg_deb dpkg-deb REQUIRED)

# The KiB that dpkg-gencontrol counts for the files under FOLDER.
function(zem_installed_size folder result)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  set(kib 1)  # the top folder
  foreach(entry IN LISTS entries)
    set(entry ${folder}/${entry})
    if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${entry} bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  set(${result} ${kib} PARENT_SCOPE)
endfunction()

set(zem_ldconfig_script [[^#!/bin/sh

set -e

if \[ "\$1" = "(configure|remove)" \]; then
	ldconfig
fi
$]])

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${zem_dpkg_deb} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  foreach(script postinst postrm preinst prerm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text MATCHES "${zem_ldconfig_script}")
        message(FATAL_ERROR "${package}: a ${script} other than CPack's ldconfig call:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()

  zem_installed_size(${tree} kib)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")

  execute_process(COMMAND ${zem_dpkg_deb} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
cmake_policy(POP)
