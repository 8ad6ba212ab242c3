# Compiler and linker flags of the optimised builds (Release, RelWithDebInfo, MinSizeRel), the ones
# that are installed and packaged. Debug builds and the sanitizer builds keep their own flags.
#
# ZEM_HARDENING: Debian's hardening. The library and the receiver parse network input, so both get a
# stack protector, the checked forms of the C library's string and memory calls (_FORTIFY_SOURCE,
# which needs optimisation) and read-only relocations bound at start (-z relro -z now). The build
# makes position-independent code, and the compiler links position-independent executables.
option(ZEM_HARDENING "Stack protector, _FORTIFY_SOURCE=2 and -z relro -z now in optimised builds" ON)
# ZEM_DPKG_BUILDFLAGS: a Debian package build adds the flags that dpkg-buildflags gives (CFLAGS,
# CXXFLAGS, CPPFLAGS, LDFLAGS; DEB_BUILD_MAINT_OPTIONS and DEB_<flag>_APPEND in the environment
# change them as in any package build). They apply to every build type, before the build type's
# own flags.
option(ZEM_DPKG_BUILDFLAGS "Add the flags of dpkg-buildflags to the compiler and linker flags" OFF)

set(zem_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

set(zem_dpkg_CPPFLAGS "")
if(ZEM_DPKG_BUILDFLAGS)
  find_program(ZEM_DPKG_BUILDFLAGS_COMMAND dpkg-buildflags REQUIRED)
  foreach(flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    # Run in the source folder: the -ffile-prefix-map that dpkg-buildflags gives maps the folder it
    # runs in.
    execute_process(COMMAND ${ZEM_DPKG_BUILDFLAGS_COMMAND} --get ${flags}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE zem_dpkg_${flags} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  message(STATUS "dpkg-buildflags: CPPFLAGS ${zem_dpkg_CPPFLAGS}; CFLAGS ${zem_dpkg_CFLAGS}; "
    "CXXFLAGS ${zem_dpkg_CXXFLAGS}; LDFLAGS ${zem_dpkg_LDFLAGS}")
  string(APPEND CMAKE_C_FLAGS " ${zem_dpkg_CPPFLAGS} ${zem_dpkg_CFLAGS}")
  string(APPEND CMAKE_CXX_FLAGS " ${zem_dpkg_CPPFLAGS} ${zem_dpkg_CXXFLAGS}")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${zem_dpkg_LDFLAGS}")
  endforeach()
endif()

if(ZEM_HARDENING AND NOT (ZEM_SANITIZE OR ZEM_SANITIZE_THREAD))
  add_compile_options("$<${zem_optimised}:-fstack-protector-strong>")
  # dpkg-buildflags, when it is used and gives a _FORTIFY_SOURCE, chooses the level.
  if(NOT zem_dpkg_CPPFLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions("$<${zem_optimised}:_FORTIFY_SOURCE=2>")
  endif()
  add_link_options("$<${zem_optimised}:LINKER:-z,relro,-z,now>")
endif()

# No build folder inside an installed file: __FILE__ (the journal's CODE_FILE, OpenSSL's allocation
# and error macros) and the debug information name the source and the build folder as ".". The
# build folder comes last, so it wins where it lies inside the source folder.
add_compile_options("$<${zem_optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<${zem_optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
