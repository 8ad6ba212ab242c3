#!/usr/bin/env bash
# Installs a build into a temporary folder (DESTDIR, prefix /usr) and uses only what lies there, as a
# developer, a merchant and a packager would: a C program built with pkg-config's flags, a CMake
# project with find_package, a Java program against the jar and the library, the desktop entry, the
# certificate command; no installed text file names the source or build tree; then builds the
# Debian package and checks that it holds what the install put in place, with the library's version
# and a dependency on the package of every shared library that an installed program or library
# links.
#
# Environment: ZEM_BUILD (build folder), ZEM_SOURCE (source folder), ZEM_VERSION, ZEM_LIBDIR (the
# library folder under the prefix), CMAKE, CPACK, CC, CXX, JAVAC, JAVA.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${ZEM_BUILD:?}" "${ZEM_SOURCE:?}" "${ZEM_VERSION:?}" "${ZEM_LIBDIR:?}" "${CMAKE:?}" "${CPACK:?}"
: "${CC:?}" "${CXX:?}" "${JAVAC:?}" "${JAVA:?}"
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
# The installed ELF files (the library and the program).
elf_files() {
  find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print
}

step install env DESTDIR="$root" "$CMAKE" --install "$ZEM_BUILD" --prefix /usr

# ---- What the install rules put in place ----
# Every installed file or link (relative to the prefix) matches one pattern, and every pattern
# matches something. Links show their target. Each pattern is of one install component.
sdk=(
  "$ZEM_LIBDIR/libZEM_SDK.so.$ZEM_VERSION"
  "$ZEM_LIBDIR/libZEM_SDK.so.$major -> libZEM_SDK.so.$ZEM_VERSION"
  "$ZEM_LIBDIR/libZEM_SDK.so -> libZEM_SDK.so.$major"
  "$ZEM_LIBDIR/pkgconfig/zemsdk.pc"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKConfig.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKConfigVersion.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKTargets.cmake"
  "$ZEM_LIBDIR/cmake/ZEM_SDK/ZEM_SDKTargets-*.cmake"
  "$ZEM_LIBDIR/ZEM_SDK.jar"
)
for header in "$ZEM_SOURCE"/sdk/include/*; do sdk+=("include/${header##*/}"); done
receiver=(
  "bin/VarnelReceiver"
  "bin/varnel-receiver-make-certificate"
  "share/applications/VarnelReceiver.desktop"
  "share/icons/hicolor/32x32/apps/VarnelReceiver.png"
)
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
check_layout install "$root" "${sdk[@]}" "${receiver[@]}"
installed=$(listing "$root")
for program in bin/VarnelReceiver bin/varnel-receiver-make-certificate; do
  [[ -x $prefix/$program ]] || fail "$program is not executable"
done
# The SDK's component alone, which a build of only the library and the jar can install.
step install-sdk env DESTDIR="$work/sdk-root" "$CMAKE" --install "$ZEM_BUILD" --prefix /usr --component sdk
check_layout "install --component sdk" "$work/sdk-root" "${sdk[@]}"
((failures > before)) || pass "install layout"

# ---- No path of the source or build tree in an installed file ----
before=$failures
trees=("$ZEM_SOURCE" "$ZEM_BUILD")
for tree in "$ZEM_SOURCE" "$ZEM_BUILD"; do trees+=("$(realpath "$tree")"); done
patterns=()
for tree in "${trees[@]}"; do patterns+=(-e "$tree"); done
# grep -I passes over binary files (the library, the program, the jar, the icon).
if leaks=$(grep -rIlF "${patterns[@]}" "$root"); then
  fail "installed text files name the source or build tree: $leaks"
fi
# The programs and the library keep no search path into the build tree.
while IFS= read -r elf; do
  if readelf -d "$elf" | grep -E '\((RPATH|RUNPATH)\)' | grep -qF "${patterns[@]}"; then
    fail "${elf#"$root"} searches the build tree: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
  fi
done < <(elf_files)
((failures > before)) || pass "no source or build path"

# ---- C: pkg-config's flags ----
# Only the prefix's .pc folder is searched, so nothing of the system stands in for it.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
unset PKG_CONFIG_PATH
if [[ $(pkg-config --modversion zemsdk) != "$ZEM_VERSION" ]]; then
  fail "pkg-config --modversion zemsdk: $(pkg-config --modversion zemsdk)"
fi
# The package files find the prefix from where they lie: what they name is inside the prefix, even
# where the same files lie in the system's /usr too. in_prefix NAME PATH...: each PATH lies in it.
in_prefix() {
  local name=$1 path
  shift
  for path in "$@"; do
    [[ $(realpath -m "$path") == "$(realpath -m "$prefix")"/* ]] || fail "$name names $path, outside the prefix"
  done
}
in_prefix "pkg-config zemsdk" "$(pkg-config --variable=includedir zemsdk)" "$(pkg-config --variable=libdir zemsdk)"
read -ra cflags < <(pkg-config --cflags zemsdk)
read -ra libs < <(pkg-config --libs zemsdk)
step c-build "$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${cflags[@]}" "$here/version.c" -o "$work/version-c" "${libs[@]}"
LD_LIBRARY_PATH=$libdir "$work/version-c" >"$work/c.out" 2>&1 || true
expect_output "C program built with pkg-config" "$work/c.out" "$ZEM_VERSION with Corelink ?*" RESULT_ERROR_TIMEOUT

# ---- C++: find_package ----
consumer_configure() {
  "$CMAKE" -S "$here/find-package" -B "$work/$1" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" \
    -DZEM_SDK_WANTED="$2"
}
step cmake-configure consumer_configure find-package "$major.$minor"
step cmake-build "$CMAKE" --build "$work/find-package"
mapfile -t target_paths <"$work/find-package/zem-sdk-paths.txt"
in_prefix "the imported target ZEM_SDK::ZEM_SDK" "${target_paths[@]}"
# The imported target carries the library's installed path, so the program runs as it is built.
"$work/find-package/version" >"$work/cmake.out" 2>&1 || true
expect_output "CMake project with find_package(ZEM_SDK $major.$minor)" "$work/cmake.out" \
  "$ZEM_VERSION with Corelink ?*" RESULT_ERROR_TIMEOUT
# Another major version has another SONAME: the package refuses an older and a newer one.
for wanted in $((major - 1)) $((major + 1)); do
  if consumer_configure "find-package-$wanted" "$wanted" >"$work/wanted-$wanted.log" 2>&1; then
    fail "find_package(ZEM_SDK $wanted) accepted version $ZEM_VERSION"
  elif ! grep -q "compatible with requested version" "$work/wanted-$wanted.log"; then
    cat "$work/wanted-$wanted.log"
    fail "find_package(ZEM_SDK $wanted) failed for another reason"
  else
    pass "find_package(ZEM_SDK $wanted) refused"
  fi
done

# ---- Java: the installed jar and library ----
jar=$libdir/ZEM_SDK.jar
step javac "$JAVAC" -d "$work/java" -cp "$jar" "$here/Version.java"
"$JAVA" -Xcheck:jni -Djava.library.path="$libdir" -cp "$jar:$work/java" Version >"$work/java.out" 2>&1 || true
expect_output "Java program against the installed jar" "$work/java.out" "$ZEM_VERSION with Corelink ?*"

# ---- The receiver: menu entry, icon, program, certificate command ----
entry=$prefix/share/applications/VarnelReceiver.desktop
if desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 && [[ ! -s $work/desktop.log ]]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $(cat "$work/desktop.log")"
fi
icon=$(sed -n 's/^Icon=//p' "$entry")
icon_files=("$prefix"/share/icons/hicolor/*/apps/"$icon".png)
if [[ -e ${icon_files[0]} ]]; then
  for file in "${icon_files[@]}"; do
    size=${file#"$prefix"/share/icons/hicolor/}
    size=${size%%/*}
    [[ $(file -b "$file") == "PNG image data, ${size/x/ x }, "* ]] || fail "${file#"$prefix"/} is not $size: $(file -b "$file")"
  done
else
  fail "no hicolor icon named $icon"
fi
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
XDG_CONFIG_HOME=$work/config "$prefix/bin/varnel-receiver-make-certificate" >"$work/certificate.out" 2>&1 || true
expect_output "varnel-receiver-make-certificate" "$work/certificate.out" \
  "varnel-receiver-make-certificate: wrote $work/config/VarnelReceiver/certificate.pem and $work/config/VarnelReceiver/privatekey.pem"
if [[ $(stat -c %a "$work/config/VarnelReceiver/privatekey.pem" 2>&1) != 600 ]] ||
  ! openssl x509 -in "$work/config/VarnelReceiver/certificate.pem" -noout 2>/dev/null; then
  fail "the certificate command wrote no usable pair"
fi

# ---- The Debian package ----
step cpack "$CPACK" -G DEB --config "$ZEM_BUILD/CPackConfig.cmake" -B "$work/package"
debs=("$work"/package/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { fail "cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "--- dpkg-deb -I ${deb##*/}"
dpkg-deb -I "$deb"
# Its files and links are those of the install above, under the same prefix.
packaged=$(dpkg-deb -c "$deb" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}//; s|^\./usr/||' | sort)
if [[ $packaged == "$installed" ]]; then
  pass "dpkg-deb -c lists what the install put in place"
else
  fail "dpkg-deb -c differs from the install (< install, > package):"
  diff <(echo "$installed") <(echo "$packaged") || true
fi
[[ $(dpkg-deb -f "$deb" Version) == "$ZEM_VERSION" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
# Every shared library that an installed ELF file links (but the SDK's own) belongs to a Debian
# package that Depends names.
depends=$(dpkg-deb -f "$deb" Depends)
# The package that owns a library file; dpkg knows a file by one of its merged-/usr names.
owner() {
  local path alias
  path=$(realpath "$1")
  for alias in "$path" "${path#/usr}" "/usr$path" "$1"; do
    dpkg-query -S "$alias" 2>/dev/null | sed -n '1s/[:,].*//p' | grep . && return
  done
  return 0
}
before=$failures
declare -A packages=()
while IFS= read -r elf; do
  while read -r library; do
    [[ $library == libZEM_SDK.so.* ]] && continue
    # "name => path (address)", or "path (address)" for the dynamic loader. awk reads to the end:
    # leaving early would end ldd with SIGPIPE, and pipefail would end the test without a word.
    path=$(LD_LIBRARY_PATH=$libdir ldd "$elf" |
      awk -v lib="$library" 'found { next } $2 == "=>" && $1 == lib { print $3; found = 1 }
        $1 ~ ("/" lib "$") { print $1; found = 1 }')
    package=
    [[ -n $path ]] && package=$(owner "$path")
    [[ -n $package ]] || { fail "no Debian package owns $library ($path) of ${elf#"$prefix"/}"; continue; }
    packages[$package]=1
  done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(elf_files)
[[ ${#packages[@]} -gt 0 ]] || fail "no linked library found"
for package in "${!packages[@]}"; do
  named="(^|[,|] *)${package//+/\\+}( \\(|,| \\||\$)"
  [[ $depends =~ $named ]] || fail "Depends lacks $package: $depends"
done
((failures > before)) || pass "Depends names the ${#packages[@]} packages of the linked libraries: ${!packages[*]}"

if ((failures)); then
  echo "install-test: $failures checks failed"
  exit 1
fi
