# Install folders by the GNU conventions (GNUInstallDirs), with one change: on a multiarch system
# (Debian) the library goes into the multiarch folder lib/<triplet> (lib/x86_64-linux-gnu) under
# every prefix, where GNUInstallDirs chooses it only for the prefix /usr. The Debian packages are
# staged by the same install rules under /usr whatever prefix the build was configured with, so
# their library, pkg-config file and CMake package lie where Debian keeps them from any build; and
# Debian's dynamic linker, pkg-config and CMake search <prefix>/lib/<triplet> of /usr/local too.
# -DCMAKE_INSTALL_LIBDIR=<folder> chooses another folder.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT CMAKE_CROSSCOMPILING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
  endif()
  # GNUInstallDirs moves the multiarch folder back to lib when a build folder configured for /usr is
  # configured again for another prefix; the prefix it remembers for that goes.
  unset(_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX CACHE)
endif()
include(GNUInstallDirs)
