#!/usr/bin/env bash
# Installs a build into a temporary folder (DESTDIR, prefix /usr) and uses only what lies there, as a
# developer, a merchant and a packager would: a C program built with pkg-config's flags, a CMake
# project with find_package, a Java program against the jar and the library, the desktop entry, the
# certificate command, the receiver's libraries from a moved prefix, the reference and example page
# for a page's developer as the source tree has them; no installed file names the source or build
# tree; the library and the receiver are hardened; a packager's version and Debian
# revision reach the packages' settings. Then builds the Debian packages and checks each one: what
# it holds (its install component), its version, dependencies, size and control files, the
# receiver's dependency on the library where another revision of the library's package is
# installed, and lintian's verdict; the consumers build again against the packages unpacked into a
# throwaway root, and the packages install over the one package of earlier releases.
#
# What it needs of the build: an optimised build (Release, RelWithDebInfo, MinSizeRel), the one
# that is hardened and names no folder of the build machine; in any other it says so and skips
# (status 77). The Debian packages need a build configured with the prefix /usr (the packaging step
# refuses any other): in a build of another prefix it says so and checks all but the packages.
#
# Environment: ZEM_BUILD (build folder), ZEM_BUILD_TYPE, ZEM_INSTALL_PREFIX (the prefix the build
# was configured with), ZEM_SOURCE (source folder), ZEM_VERSION, ZEM_PACKAGE_VERSION (the packages'
# whole version), ZEM_LIBDIR (the library folder under the prefix), CMAKE, CPACK, CC, CXX, JAVAC,
# JAVA.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${ZEM_BUILD:?}" "${ZEM_BUILD_TYPE?}" "${ZEM_INSTALL_PREFIX:?}" "${ZEM_SOURCE:?}" "${ZEM_VERSION:?}"
: "${ZEM_PACKAGE_VERSION:?}" "${ZEM_LIBDIR:?}" "${CMAKE:?}" "${CPACK:?}" "${CC:?}" "${CXX:?}" "${JAVAC:?}" "${JAVA:?}"
case ${ZEM_BUILD_TYPE,,} in
  release | relwithdebinfo | minsizerel) ;;
  *)
    echo "skip: the install test needs an optimised build (-DCMAKE_BUILD_TYPE=Release, RelWithDebInfo or" \
      "MinSizeRel); this build is ${ZEM_BUILD_TYPE:-of no build type}"
    exit 77
    ;;
esac
major=${ZEM_VERSION%%.*}
minor=${ZEM_VERSION#*.}
minor=${minor%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/zem-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
prefix=$root/usr
libdir=$prefix/$ZEM_LIBDIR

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}
# Runs a step whose failure leaves nothing to check after it; its output is shown when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log"
    echo "FAIL: $name"
    exit 1
  fi
}
# expect_output NAME FILE PATTERN...: line N of FILE (a program's output and errors) matches the Nth
# glob pattern, with no line more.
expect_output() {
  local name=$1 file=$2
  shift 2
  local -a lines
  mapfile -t lines <"$file"
  local ok=1 i
  [[ ${#lines[@]} -eq $# ]] || ok=0
  for ((i = 0; ok && i < $#; i++)); do
    local pattern=${*:i+1:1}
    # shellcheck disable=SC2053
    [[ ${lines[i]} == $pattern ]] || ok=0
  done
  if ((ok)); then pass "$name"; else fail "$name printed:"; cat "$file"; fi
}
# elf_files ROOT: the ELF files under ROOT (the library and the program).
elf_files() {
  find "$1" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print
}

step install env DESTDIR="$root" "$CMAKE" --install "$ZEM_BUILD" --prefix /usr

# ---- What the install rules put in place ----
# Every installed file or link (relative to the prefix) matches one pattern, and every pattern
# matches something. Links show their target. Each list is of one install component, which is one
# Debian package: packages[component] names it.
declare -A packages=(
  [library]=libzem-sdk$major [development]=libzem-sdk-dev [java]=libzem-sdk-java [receiver]=varnel-receiver
)
components=(library development java receiver)
# Every package's copyright file and changelog.
docs() {
  echo "share/doc/$1/copyright" "share/doc/$1/changelog.Debian.gz"
}
read -ra library < <(docs "${packages[library]}")
library+=(
  "$ZEM_LIBDIR/libZEM_SDK.so.$ZEM_VERSION"
  "$ZEM_LIBDIR/libZEM_SDK.so.$major -> libZEM_SDK.so.$ZEM_VERSION"
)
read -ra development < <(docs "${packages[development]}")
development+=(
  "$ZEM_LIBDIR/libZEM_SDK.so -> libZEM_SDK.so.$major"
  "$ZEM_LIBDIR/pkgconfig/zemsdk.pc"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKConfig.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKConfigVersion.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKTargets.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKTargets-*.cmake"
)
for header in "$ZEM_SOURCE"/sdk/include/*; do development+=("include/${header##*/}"); done
read -ra java < <(docs "${packages[java]}")
java+=(
  "share/java/zem-sdk-$ZEM_VERSION.jar"
  "share/java/zem-sdk.jar -> zem-sdk-$ZEM_VERSION.jar"
  "$ZEM_LIBDIR/jni/libZEM_SDK.so -> ../libZEM_SDK.so.$major"
)
read -ra receiver < <(docs "${packages[receiver]}")
receiver+=(
  "bin/VarnelReceiver"
  "bin/varnel-receiver-make-certificate"
  "share/applications/VarnelReceiver.desktop"
  "share/icons/hicolor/scalable/apps/VarnelReceiver.svg"
  "share/man/man1/VarnelReceiver.1.gz"
  "share/man/man1/varnel-receiver-make-certificate.1.gz"
  "share/doc/${packages[receiver]}/page-developer.md.gz"
  "share/doc/${packages[receiver]}/examples/sale.html"
)
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do receiver+=("share/icons/hicolor/${size}x$size/apps/VarnelReceiver.png"); done
# listing ROOT: the files and links under ROOT/usr.
listing() {
  (cd "$1/usr" && find . \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) | sort)
}
# check_layout NAME ROOT PATTERN...: ROOT holds only usr/, whose files and links are the patterns'.
check_layout() {
  local name=$1 tree=$2 path pattern hit
  shift 2
  local -A matched=()
  if [[ $(cd "$tree" && find . -mindepth 1 -maxdepth 1 -printf '%P\n') != usr ]]; then
    fail "$name wrote outside the prefix: $(cd "$tree" && find . -mindepth 1 -maxdepth 1 -printf '%P ')"
  fi
  while IFS= read -r path; do
    hit=0
    for pattern in "$@"; do
      # shellcheck disable=SC2053
      if [[ $path == $pattern ]]; then
        hit=1
        matched[$pattern]=1
      fi
    done
    ((hit)) || fail "$name installed what it should not: $path"
  done < <(listing "$tree")
  for pattern in "$@"; do
    [[ -n ${matched[$pattern]:-} ]] || fail "$name did not install $pattern"
  done
}
before=$failures
check_layout install "$root" "${library[@]}" "${development[@]}" "${java[@]}" "${receiver[@]}"
for program in bin/VarnelReceiver bin/varnel-receiver-make-certificate; do
  [[ -x $prefix/$program ]] || fail "$program is not executable"
done
# Each component alone: what its package will hold.
declare -A component_listing=()
for component in "${components[@]}"; do
  step "install-$component" env DESTDIR="$work/$component-root" "$CMAKE" --install "$ZEM_BUILD" --prefix /usr \
    --component "$component"
  declare -n patterns_of=$component
  check_layout "install --component $component" "$work/$component-root" "${patterns_of[@]}"
  unset -n patterns_of
  component_listing[$component]=$(listing "$work/$component-root")
  rm -rf "${work:?}/$component-root"
done
((failures > before)) || pass "install layout"

# ---- The page developer's reference and example page are the source tree's ----
before=$failures
receiver_doc=$prefix/share/doc/${packages[receiver]}
if ! gzip -dc "$receiver_doc/page-developer.md.gz" | cmp -s - "$ZEM_SOURCE/doc/page-developer.md"; then
  fail "the installed page-developer.md.gz is not doc/page-developer.md"
fi
cmp -s "$receiver_doc/examples/sale.html" "$ZEM_SOURCE/doc/examples/sale.html" ||
  fail "the installed examples/sale.html is not doc/examples/sale.html"
((failures > before)) || pass "page developer's documents"

# ---- No path of the source or build tree in an installed file ----
before=$failures
trees=("$ZEM_SOURCE" "$ZEM_BUILD")
for tree in "$ZEM_SOURCE" "$ZEM_BUILD"; do trees+=("$(realpath "$tree")"); done
patterns=()
for tree in "${trees[@]}"; do patterns+=(-e "$tree"); done
# Binary files too: the library and the program carry __FILE__ texts and debug information.
if leaks=$(grep -rlF "${patterns[@]}" "$root"); then
  fail "installed files name the source or build tree: $leaks"
fi
# The optimised build names the source and the build folder "." (-ffile-prefix-map). A name made so
# that climbs with ".." (a header that a generated file includes by a path from the build folder up
# to the source folder) would name the source folder from a build folder outside it.
if climbs=$(find "$root" -type f -exec strings -a {} + | grep -E '^\./(.*/)?\.\.(/|$)' | sort -u | grep .); then
  fail "installed files hold names that climb out of the source or build folder: $climbs"
fi
# The programs and the library keep no search path into the build tree.
while IFS= read -r elf; do
  if readelf -d "$elf" | grep -E '\((RPATH|RUNPATH)\)' | grep -qF "${patterns[@]}"; then
    fail "${elf#"$root"} searches the build tree: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
  fi
done < <(elf_files "$root")
((failures > before)) || pass "no source or build path"

# ---- Hardening: stack protector, fortified calls, immediate binding ----
for elf in "$libdir/libZEM_SDK.so.$ZEM_VERSION" "$prefix/bin/VarnelReceiver"; do
  symbols=$(readelf -W --dyn-syms "$elf")
  dynamic=$(readelf -W -d "$elf")
  missing=()
  grep -q ' __stack_chk_fail' <<<"$symbols" || missing+=("__stack_chk_fail")
  grep -qE ' __[a-z_]+_chk(@|$)' <<<"$symbols" || missing+=("a _chk function")
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || missing+=("BIND_NOW")
  readelf -W -l "$elf" | grep -q GNU_RELRO || missing+=("GNU_RELRO")
  # The program is position independent (the library is by being shared).
  if [[ $elf == */bin/* ]]; then
    grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" || missing+=("PIE")
  fi
  if ((${#missing[@]})); then
    fail "${elf#"$prefix"/} is not hardened: no ${missing[*]}"
  else
    pass "${elf#"$prefix"/} is hardened"
  fi
done

# ---- The library's users: C with pkg-config, C++ with find_package, Java ----
# The package files find the prefix from where they lie: what they name is inside the prefix, even
# where the same files lie in the system's /usr too. in_prefix NAME PREFIX PATH...: each PATH lies
# in PREFIX.
in_prefix() {
  local name=$1 prefix=$2 path
  shift 2
  for path in "$@"; do
    [[ $(realpath -m "$path") == "$(realpath -m "$prefix")"/* ]] || fail "$name names $path, outside the prefix"
  done
}
# c_user LABEL PREFIX: a C program built with pkg-config's flags for the library under PREFIX.
c_user() {
  local label=$1 prefix=$2 out=$work/$1-c
  local libdir=$prefix/$ZEM_LIBDIR
  # Only the prefix's .pc folder is searched, so nothing of the system stands in for it.
  local -x PKG_CONFIG_LIBDIR=$libdir/pkgconfig
  local -x PKG_CONFIG_PATH=
  if [[ $(pkg-config --modversion zemsdk) != "$ZEM_VERSION" ]]; then
    fail "$label: pkg-config --modversion zemsdk: $(pkg-config --modversion zemsdk)"
  fi
  in_prefix "$label: pkg-config zemsdk" "$prefix" "$(pkg-config --variable=includedir zemsdk)" \
    "$(pkg-config --variable=libdir zemsdk)"
  local -a cflags libs
  read -ra cflags < <(pkg-config --cflags zemsdk)
  read -ra libs < <(pkg-config --libs zemsdk)
  step "$label-c-build" "$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${cflags[@]}" "$here/version.c" -o "$out" \
    "${libs[@]}"
  LD_LIBRARY_PATH=$libdir "$out" >"$out.out" 2>&1 || true
  expect_output "$label: C program built with pkg-config" "$out.out" "$ZEM_VERSION with Corelink ?*" \
    RESULT_ERROR_TIMEOUT
}
# cmake_user LABEL PREFIX: a CMake project with find_package against the library under PREFIX.
cmake_configure() {
  "$CMAKE" -S "$here/find-package" -B "$work/$1" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$2" \
    -DZEM_SDK_WANTED="$3"
}
cmake_user() {
  local label=$1 prefix=$2 wanted
  step "$label-cmake-configure" cmake_configure "$label-find-package" "$prefix" "$major.$minor"
  step "$label-cmake-build" "$CMAKE" --build "$work/$label-find-package"
  local -a target_paths
  mapfile -t target_paths <"$work/$label-find-package/zem-sdk-paths.txt"
  in_prefix "$label: the imported target ZEM_SDK::ZEM_SDK" "$prefix" "${target_paths[@]}"
  # The imported target carries the library's installed path, so the program runs as it is built.
  "$work/$label-find-package/version" >"$work/$label-cmake.out" 2>&1 || true
  expect_output "$label: CMake project with find_package(ZEM_SDK $major.$minor)" "$work/$label-cmake.out" \
    "$ZEM_VERSION with Corelink ?*" RESULT_ERROR_TIMEOUT
  # Another major version has another SONAME: the package refuses an older and a newer one.
  for wanted in $((major - 1)) $((major + 1)); do
    if cmake_configure "$label-find-package-$wanted" "$prefix" "$wanted" >"$work/$label-wanted-$wanted.log" 2>&1; then
      fail "$label: find_package(ZEM_SDK $wanted) accepted version $ZEM_VERSION"
    elif ! grep -q "compatible with requested version" "$work/$label-wanted-$wanted.log"; then
      cat "$work/$label-wanted-$wanted.log"
      fail "$label: find_package(ZEM_SDK $wanted) failed for another reason"
    else
      pass "$label: find_package(ZEM_SDK $wanted) refused"
    fi
  done
}
# java_user LABEL PREFIX: a Java program against the jar under PREFIX, its library found in the
# prefix's counterpart of /usr/<libdir>/jni, a folder of Java's default library path.
java_user() {
  local label=$1 prefix=$2
  local jar=$prefix/share/java/zem-sdk.jar
  step "$label-javac" "$JAVAC" -d "$work/$label-java" -cp "$jar" "$here/Version.java"
  "$JAVA" -Xcheck:jni -Djava.library.path="$prefix/$ZEM_LIBDIR/jni" -cp "$jar:$work/$label-java" Version \
    >"$work/$label-java.out" 2>&1 || true
  expect_output "$label: Java program against the jar" "$work/$label-java.out" "$ZEM_VERSION with Corelink ?*"
}
c_user install "$prefix"
cmake_user install "$prefix"
java_user install "$prefix"
# That folder is on Java's default library path, where the package puts the library's link.
if "$JAVA" -XshowSettings:properties -version 2>&1 | grep -qE "^ +(java\.library\.path = )?/usr/$ZEM_LIBDIR/jni\$"; then
  pass "Java's default library path holds /usr/$ZEM_LIBDIR/jni"
else
  fail "Java's default library path lacks /usr/$ZEM_LIBDIR/jni: $("$JAVA" -XshowSettings:properties -version 2>&1 |
    grep -A8 java.library.path)"
fi

# ---- The receiver: menu entry, icon, program, certificate command ----
entry=$prefix/share/applications/VarnelReceiver.desktop
if desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 && [[ ! -s $work/desktop.log ]]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $(cat "$work/desktop.log")"
fi
# The entry's icon in every size of the list above, each a picture of its folder's size, and the
# scalable one.
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in "${icon_sizes[@]}"; do
  file=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
  [[ $(file -b "$file" 2>&1) == "PNG image data, $size x $size, "* ]] ||
    fail "${file#"$prefix"/} is not a $size x $size picture: $(file -b "$file" 2>&1)"
done
file=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
[[ $(file -b "$file" 2>&1) == "SVG Scalable Vector Graphics image"* ]] ||
  fail "${file#"$prefix"/} is not a scalable picture: $(file -b "$file" 2>&1)"
while read -r program _; do
  [[ -x $prefix/bin/$program ]] || fail "the desktop entry starts $program, which is not in bin/"
done < <(sed -n 's/^Exec=//p' "$entry")
# The program finds every library it links, the SDK in the prefix among them.
if LD_LIBRARY_PATH=$libdir ldd "$prefix/bin/VarnelReceiver" >"$work/ldd.out" 2>&1 &&
  ! grep -q "not found" "$work/ldd.out" && grep -qF "$libdir/libZEM_SDK.so.$major" "$work/ldd.out"; then
  pass "VarnelReceiver loads"
else
  fail "VarnelReceiver's libraries: $(cat "$work/ldd.out")"
fi
# Installed under another prefix and then moved, it finds the SDK beside it, through its RUNPATH,
# with no library path set.
for component in library receiver; do
  step "prefix-install-$component" "$CMAKE" --install "$ZEM_BUILD" --prefix "$work/prefix" --component "$component"
done
mkdir "$work/moved"
mv "$work/prefix" "$work/moved/receiver"
moved=$work/moved/receiver
if env -u LD_LIBRARY_PATH ldd "$moved/bin/VarnelReceiver" >"$work/moved-ldd.out" 2>&1 &&
  ! grep -q "not found" "$work/moved-ldd.out" &&
  grep -qE "^\s*libZEM_SDK\.so\.$major => $moved/bin/\.\./$ZEM_LIBDIR/libZEM_SDK\.so\.$major " "$work/moved-ldd.out"; then
  pass "VarnelReceiver of a moved prefix finds its library: $(readelf -d "$moved/bin/VarnelReceiver" | grep RUNPATH)"
else
  fail "VarnelReceiver of a moved prefix: $(readelf -d "$moved/bin/VarnelReceiver" | grep -E 'RPATH|RUNPATH'); $(cat "$work/moved-ldd.out")"
fi
# It starts from there: the version option loads every library and touches no display or setting.
if env -u LD_LIBRARY_PATH "$moved/bin/VarnelReceiver" --version >"$work/moved-version.out" 2>&1; then
  expect_output "VarnelReceiver --version of a moved prefix" "$work/moved-version.out" "VarnelReceiver $ZEM_VERSION"
else
  fail "VarnelReceiver --version of a moved prefix: $(cat "$work/moved-version.out")"
fi
XDG_CONFIG_HOME=$work/config "$prefix/bin/varnel-receiver-make-certificate" >"$work/certificate.out" 2>&1 || true
# It says that a browser must trust the certificate, and where the installed steps are.
expect_output "varnel-receiver-make-certificate" "$work/certificate.out" \
  "varnel-receiver-make-certificate: wrote $work/config/VarnelReceiver/certificate.pem and $work/config/VarnelReceiver/privatekey.pem" \
  "varnel-receiver-make-certificate: a browser's pages reach wss://127.0.0.1:7778 only once that browser trusts $work/config/VarnelReceiver/certificate.pem;" \
  "varnel-receiver-make-certificate: the steps are under TRUSTING THE CERTIFICATE in varnel-receiver-make-certificate(1)"
if [[ $(stat -c %a "$work/config/VarnelReceiver/privatekey.pem" 2>&1) != 600 ]] ||
  ! openssl x509 -in "$work/config/VarnelReceiver/certificate.pem" -noout 2>/dev/null; then
  fail "the certificate command wrote no usable pair"
fi

# ---- A packager's version, Debian revision and contact ----
# Configured only: the packages' version, revision and maintainer reach CPack's settings and the
# changelog.
packager_version=$ZEM_VERSION+packager1
step packager-configure "$CMAKE" -S "$ZEM_SOURCE" -B "$work/packager" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_INSTALL_PREFIX=/usr -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_BENCH=OFF \
  -DCPACK_PACKAGE_VERSION="$packager_version" -DCPACK_DEBIAN_PACKAGE_RELEASE=3 \
  -DCPACK_PACKAGE_CONTACT="A Packager <packager@example.org>"
before=$failures
for setting in "CPACK_PACKAGE_VERSION \"$packager_version\"" 'CPACK_DEBIAN_PACKAGE_RELEASE "3"' \
  'CPACK_PACKAGE_CONTACT "A Packager <packager@example.org>"'; do
  grep -qxF "set($setting)" "$work/packager/CPackConfig.cmake" ||
    fail "CPackConfig.cmake lacks set($setting): $(grep -E "set\(${setting%% *} " "$work/packager/CPackConfig.cmake")"
done
changelog=$(zcat "$work/packager/packaging/changelog.Debian.gz")
[[ $changelog == "zem-sdk ($packager_version-3) unstable; urgency=medium"$'\n'* &&
  $changelog == *$'\n'" -- A Packager <packager@example.org>  "* ]] || fail "the packager's changelog: $changelog"
((failures > before)) || pass "a packager's version $packager_version-3 and contact reach CPack and the changelog"
rm -rf "$work/packager"

# Ends the test when a check failed, saying how many.
finish() {
  if ((failures)); then
    echo "install-test: $failures checks failed"
    exit 1
  fi
}

# ---- The Debian packages ----
# Only a build configured with the prefix /usr has Debian's library folder. refused NAME PREFIX
# ARGS...: cpack with ARGS, of a build configured with PREFIX, makes no package and says why.
refused() {
  local name=$1 other=$2 out=$work/refused
  shift 2
  local says="The Debian packages are made from a build configured with -DCMAKE_INSTALL_PREFIX=/usr; this build has $other"
  if "$CPACK" -G DEB --config "$ZEM_BUILD/CPackConfig.cmake" -B "$out" "$@" >"$work/refused.log" 2>&1; then
    fail "$name: cpack made packages"
  elif [[ $(tr -s ' \n' ' ' <"$work/refused.log") != *"$says"* ]]; then
    fail "$name: cpack failed otherwise: $(cat "$work/refused.log")"
  elif compgen -G "$out/*.deb" >/dev/null; then
    fail "$name: cpack left packages: $(ls "$out"/*.deb)"
  else
    pass "$name: cpack refuses, saying it"
  fi
  rm -rf "$out"
}
if [[ ! $ZEM_INSTALL_PREFIX =~ ^/usr/?$ ]]; then
  echo "skip: the Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr; this build has" \
    "$ZEM_INSTALL_PREFIX"
  refused "a build configured with the prefix $ZEM_INSTALL_PREFIX" "$ZEM_INSTALL_PREFIX"
  finish
  exit 0
fi
refused "a build configured with the prefix /usr/local" /usr/local -D CPACK_ZEM_INSTALL_PREFIX=/usr/local \
  -D CPACK_COMPONENTS_ALL=library
step cpack "$CPACK" -G DEB --config "$ZEM_BUILD/CPackConfig.cmake" -B "$work/package"
# One package of each component, by the name its control file gives.
declare -A deb=()
for file in "$work"/package/*.deb; do
  [[ -f $file ]] || continue
  name=$(dpkg-deb -f "$file" Package)
  for component in "${components[@]}"; do
    [[ $name == "${packages[$component]}" ]] && deb[$component]=$file
  done
  [[ " ${packages[*]} " == *" $name "* ]] || fail "cpack made a package $name"
done
for component in "${components[@]}"; do
  [[ -n ${deb[$component]:-} ]] || { fail "cpack made no package ${packages[$component]}"; exit 1; }
done

# The package that owns a library file; dpkg knows a file by one of its merged-/usr names.
owner() {
  local path alias
  path=$(realpath "$1")
  for alias in "$path" "${path#/usr}" "/usr$path" "$1"; do
    dpkg-query -S "$alias" 2>/dev/null | sed -n '1s/[:,].*//p' | grep . && return
  done
  return 0
}
# linked_packages ROOT: the Debian packages of the shared libraries that the ELF files under ROOT
# link, but for the SDK's own, one a line.
linked_packages() {
  local elf library path package
  local -A found=()
  while IFS= read -r elf; do
    while read -r library; do
      [[ $library == libZEM_SDK.so.* ]] && continue
      # "name => path (address)", or "path (address)" for the dynamic loader. awk reads to the end:
      # leaving early would end ldd with SIGPIPE, and pipefail would end the test without a word.
      path=$(ldd "$elf" |
        awk -v lib="$library" 'found { next } $2 == "=>" && $1 == lib { print $3; found = 1 }
          $1 ~ ("/" lib "$") { print $1; found = 1 }')
      package=
      [[ -n $path ]] && package=$(owner "$path")
      [[ -n $package ]] || { fail "no Debian package owns $library ($path) of ${elf#"$1"/}"; continue; }
      found[$package]=1
    done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done < <(elf_files "$1")
  ((${#found[@]} == 0)) || printf '%s\n' "${!found[@]}" | sort
}
# The names a Depends field lists (each alternative too), one a line.
depends_names() {
  sed -E 's/\([^)]*\)//g; s/[,|]/\n/g' <<<"$1" | tr -d ' ' | grep . | sort -u
}
# The package's own dependency on the library, besides those of what its ELF files link.
declare -A own_depends=(
  [library]=""
  [development]="${packages[library]} (= $ZEM_PACKAGE_VERSION)"
  [java]="${packages[library]} (= $ZEM_PACKAGE_VERSION)"
  [receiver]="${packages[library]} (>= $ZEM_PACKAGE_VERSION)"
)
# The control files each package has: the library's shlibs file and ldconfig trigger, and no
# maintainer script in any package.
declare -A control_files=(
  [library]="control md5sums shlibs triggers" [development]="control md5sums" [java]="control md5sums"
  [receiver]="control md5sums"
)

for component in "${components[@]}"; do
  file=${deb[$component]}
  name=${packages[$component]}
  echo "--- dpkg-deb -I ${file##*/}"
  dpkg-deb -I "$file"
  before=$failures
  # Its files and links are those its component installs, under the same prefix.
  packaged=$(dpkg-deb -c "$file" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}//; s|^\./usr/||' | sort)
  if [[ $packaged != "${component_listing[$component]}" ]]; then
    fail "$name: dpkg-deb -c differs from install --component $component (< install, > package):"
    diff <(echo "${component_listing[$component]}") <(echo "$packaged") || true
  fi
  [[ $(dpkg-deb -f "$file" Version) == "$ZEM_PACKAGE_VERSION" ]] || fail "$name: version $(dpkg-deb -f "$file" Version)"
  # Installed-Size as dpkg-gencontrol counts it: each regular file in KiB rounded up, one KiB for
  # each folder and link.
  size=$(dpkg-deb -c "$file" | awk '{ kib += substr($1, 1, 1) == "-" ? int(($3 + 1023) / 1024) : 1 } END { print kib }')
  [[ $(dpkg-deb -f "$file" Installed-Size) == "$size" ]] ||
    fail "$name: Installed-Size $(dpkg-deb -f "$file" Installed-Size) for $size KiB of files, folders and links"
  controls=$(dpkg-deb --ctrl-tarfile "$file" | tar -t | sed 's|^\./||' | grep . | sort | xargs)
  [[ $controls == "${control_files[$component]}" ]] || fail "$name: control files $controls"
  # Depends names the package of every shared library that its ELF files link, its own dependency
  # on the library, and nothing else (the library does not pull in the receiver's Qt).
  depends=$(dpkg-deb -f "$file" Depends)
  unpacked=$work/unpacked-$component
  dpkg-deb -x "$file" "$unpacked"
  expected=$( (linked_packages "$unpacked"; [[ -z ${own_depends[$component]} ]] || echo "${packages[library]}") | sort -u)
  if [[ $(depends_names "$depends") != "$expected" ]]; then
    fail "$name: Depends $depends; the linked libraries' and its own are: $(xargs <<<"$expected")"
  fi
  [[ -z ${own_depends[$component]} || ", $depends, " == *", ${own_depends[$component]}, "* ]] ||
    fail "$name: Depends lacks ${own_depends[$component]}: $depends"
  rm -rf "$unpacked"
  ((failures > before)) || pass "$name: contents, version, Installed-Size $size, control files, Depends $depends"
done
# The library's package: dpkg runs ldconfig through the trigger, and programs built against this
# version depend on this version or a later one of the same SONAME.
[[ $(dpkg-deb -I "${deb[library]}" triggers) == "activate-noawait ldconfig" ]] ||
  fail "${packages[library]}: triggers $(dpkg-deb -I "${deb[library]}" triggers)"
[[ $(dpkg-deb -I "${deb[library]}" shlibs) == "libZEM_SDK $major ${packages[library]} (>= $ZEM_PACKAGE_VERSION)" ]] ||
  fail "${packages[library]}: shlibs $(dpkg-deb -I "${deb[library]}" shlibs)"

# ---- Packages made beside another revision of the library ----
# A machine that makes the packages may have a libzem-sdk package of another revision installed
# (one of these packages installed before): the receiver's dependency on the library is still this
# build's, once. In a mount namespace of its own, a stand-in of a later revision (the library and
# its shlibs file) is installed over private copies of the library folder and of dpkg's database
# (overlays whose changes lie in a tmpfs), and the receiver's package is made there; the machine's
# files and database stay as they were, also when the test is killed.
# beside STAGE STAND-IN PACKAGE VERSION OUT: run in the namespace.
beside() {
  local stage=$1 standin=$2 package=$3 version=$4 out=$5 dir name
  mount -t tmpfs tmpfs "$stage"
  for dir in "/usr/$ZEM_LIBDIR" /var/lib/dpkg; do
    name=${dir//\//_}
    mkdir "$stage/$name.upper" "$stage/$name.work"
    mount -t overlay overlay -o "lowerdir=$dir,upperdir=$stage/$name.upper,workdir=$stage/$name.work" "$dir"
  done
  dpkg --log=/dev/null --force-depends --install "$standin"
  [[ $(dpkg-query -W -f='${Version}' "$package") == "$version" ]] || { echo "$package $version is not installed"; return 1; }
  "$CPACK" -G DEB --config "$ZEM_BUILD/CPackConfig.cmake" -B "$out" -D CPACK_COMPONENTS_ALL=receiver
}
if [[ $ZEM_PACKAGE_VERSION =~ ^(.*)-([0-9]+)$ ]]; then
  other_version=${BASH_REMATCH[1]}-$((BASH_REMATCH[2] + 1))
else
  other_version=$ZEM_PACKAGE_VERSION-1
fi
if ((EUID == 0)) && unshare --mount true 2>/dev/null; then
  other=$work/libzem-sdk-other
  mkdir -p "$other/DEBIAN" "$other/usr/$ZEM_LIBDIR" "$work/beside-stage"
  cp -P "$libdir/libZEM_SDK.so.$ZEM_VERSION" "$libdir/libZEM_SDK.so.$major" "$other/usr/$ZEM_LIBDIR/"
  printf '%s\n' "Package: ${packages[library]}" "Version: $other_version" \
    "Architecture: $(dpkg-deb -f "${deb[library]}" Architecture)" "Maintainer: $(dpkg-deb -f "${deb[library]}" Maintainer)" \
    "Description: stand-in of another revision of the library" >"$other/DEBIAN/control"
  echo "libZEM_SDK $major ${packages[library]} (>= $other_version)" >"$other/DEBIAN/shlibs"
  step other-package dpkg-deb --root-owner-group --build "$other" "$work/libzem-sdk-other.deb"
  step beside unshare --mount --propagation private bash -c "set -euo pipefail; $(declare -f beside); beside \"\$@\"" \
    beside "$work/beside-stage" "$work/libzem-sdk-other.deb" "${packages[library]}" "$other_version" "$work/beside"
  beside_deb=("$work"/beside/"${packages[receiver]}"_*.deb)
  beside_depends=$(dpkg-deb -f "${beside_deb[0]}" Depends)
  # The entries of Depends that name the library, one a line.
  library_entries=$(sed 's/, */\n/g' <<<"$beside_depends" | grep -E "^${packages[library]}( |$)" || true)
  if [[ $library_entries == "${packages[library]} (>= $ZEM_PACKAGE_VERSION)" &&
    $beside_depends == "$(dpkg-deb -f "${deb[receiver]}" Depends)" ]]; then
    pass "${packages[receiver]} made beside ${packages[library]} $other_version: Depends $beside_depends"
  else
    fail "${packages[receiver]} made beside ${packages[library]} $other_version: Depends $beside_depends"
  fi
else
  echo "skip: ${packages[receiver]} made beside another revision of ${packages[library]} (needs root for a mount namespace)"
fi

# ---- lintian ----
# Each tag that stays, with the package it stays in ("*": any) and the reason:
accepted=(
  # The SDK's own result and log texts ("Connot", "Unknow", ...), which callers compare against.
  "${packages[library]}: spelling-error-in-binary"
  # Not a word of the receiver's: the compiler writes the text "... XML document" of a log line
  # in pieces of immediate values, and its last piece reads "ment".
  "${packages[receiver]}: spelling-error-in-binary ment meant"
  # The SONAME's shlibs file states the dependency; a symbols file would list each of the 165
  # exported functions with the version that brought it, a record this project does not keep.
  "${packages[library]}: no-symbols-control-file"
  # CPack's strip keeps the .comment section (the compiler's name and version).
  "*: binary-has-unneeded-section"
  # The packages' one changelog entry closes no Debian bug (an ITP): these packages are not
  # uploaded to Debian.
  "*: initial-upload-closes-no-bugs"
)
command -v lintian >/dev/null || { fail "lintian is not installed (scripts/install-deps installs it)"; exit 1; }
# Every tag is read below; a status other than 0 is lintian failing to run through.
if ! lintian -I --pedantic --fail-on none "${deb[@]}" >"$work/lintian.out" 2>"$work/lintian.err"; then
  cat "$work/lintian.err"
  fail "lintian did not run through"
fi
before=$failures
while IFS= read -r line; do
  [[ $line =~ ^[EWIPX]:\ ([^ :]+)(\ \([a-z]+\))?:\ ([^ ]+)(.*)$ ]] || { fail "lintian: $line"; continue; }
  tag_package=${BASH_REMATCH[1]} tag=${BASH_REMATCH[3]}${BASH_REMATCH[4]} ok=0
  # An entry names a tag, or a tag with the start of what follows it on the line.
  for entry in "${accepted[@]}"; do
    # shellcheck disable=SC2053
    [[ $tag_package == ${entry%%: *} && ($tag == "${entry#*: }" || $tag == "${entry#*: } "*) ]] && ok=1
  done
  ((ok)) || fail "lintian: $line"
done <"$work/lintian.out"
((failures > before)) || pass "lintian -I --pedantic reports only accepted tags ($(wc -l <"$work/lintian.out") lines)"

# ---- The packages unpacked into a throwaway root ----
# The library and its development files: the C and CMake users build and run against them.
for component in library development; do dpkg-deb -x "${deb[$component]}" "$work/dev-root"; done
c_user package "$work/dev-root/usr"
cmake_user package "$work/dev-root/usr"
# The library and the Java package, without the development files' link: the Java program finds
# the library through the Java package's link.
for component in library java; do dpkg-deb -x "${deb[$component]}" "$work/java-root"; done
java_user package "$work/java-root/usr"

# ---- An upgrade from the one package of earlier releases, zem-sdk ----
# zem-sdk held the library, the development files and the receiver, and the jar beside the library.
# A stand-in with those paths goes into a throwaway dpkg database; then dpkg alone installs the four
# packages over it: they take its files over, it goes, and nothing of it stays behind.
earlier=$work/zem-sdk
for component in library development receiver; do dpkg-deb -x "${deb[$component]}" "$earlier"; done
rm -rf "$earlier/usr/share/doc" "$earlier/usr/share/man"
cp "$prefix/share/java/zem-sdk-$ZEM_VERSION.jar" "$earlier/usr/$ZEM_LIBDIR/ZEM_SDK.jar"
mkdir "$earlier/DEBIAN"
printf '%s\n' "Package: zem-sdk" "Version: $ZEM_VERSION" "Architecture: $(dpkg-deb -f "${deb[library]}" Architecture)" \
  "Maintainer: $(dpkg-deb -f "${deb[library]}" Maintainer)" "Description: the earlier single package" \
  >"$earlier/DEBIAN/control"
step earlier-package dpkg-deb --root-owner-group --build "$earlier" "$work/zem-sdk.deb"
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root"/var/lib/dpkg/{info,updates,triggers}
touch "$dpkg_root"/var/lib/dpkg/{status,available}
# The database holds none of the libraries the packages link; its log stays out of the system's.
in_dpkg_root() {
  local -a options=(--root="$dpkg_root" --log="$work/dpkg.log" --force-depends)
  ((EUID == 0)) || options+=(--force-not-root)
  dpkg "${options[@]}" "$@"
}
step earlier-install in_dpkg_root --install "$work/zem-sdk.deb"
before=$failures
if in_dpkg_root --install "${deb[@]}" >"$work/upgrade.log" 2>&1; then
  installed=$(dpkg-query --admindir="$dpkg_root/var/lib/dpkg" -W -f='${db:Status-Status} ${Package}\n' |
    sed -n 's/^installed //p' | sort | xargs)
  [[ $installed == "$(printf '%s\n' "${packages[@]}" | sort | xargs)" ]] ||
    fail "after the upgrade from zem-sdk the installed packages are: $installed"
  # The files of the four packages, and no other: none taken over went with zem-sdk, and its jar went.
  if [[ $(listing "$dpkg_root") != "$(printf '%s\n' "${component_listing[@]}" | sort)" ]]; then
    fail "after the upgrade from zem-sdk the files differ from the packages' (< packages, > installed):"
    diff <(printf '%s\n' "${component_listing[@]}" | sort) <(listing "$dpkg_root") || true
  fi
else
  cat "$work/upgrade.log"
  fail "dpkg could not install the packages over zem-sdk"
fi
((failures > before)) || pass "the packages install over zem-sdk $ZEM_VERSION and remove it"

finish
