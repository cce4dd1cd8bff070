#!/usr/bin/env bash
# Builds Dear ImGui and GLFW for the Windows build from Debian's source packages, the same
# versions the Linux build links, with the mingw-w64 toolchain. Everything lives in one folder
# under build/ (default build/windows-libraries; or the first argument) and is reused while the
# versions match. Nothing is fetched from anywhere but the machine's Debian archive.
#   build/windows-libraries/install/   headers, libimgui.a, libglfw3.a (what the build links)
#   build/windows-libraries/src/       the unpacked source packages
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

imgui_version=1.86+ds-1
glfw_version=3.3.8-1

dir=${1:-$root/build/windows-libraries}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stamp="$dir/install/versions"
# A change of the build recipe builds again, from the sources already fetched.
recipe=$(cat scripts/windows-libraries.sh cmake/mingw-w64.cmake cmake/windowsImgui/* |
  sha256sum | cut -c1-16)
wanted="imgui $imgui_version glfw3 $glfw_version recipe $recipe"
# One build at a time per folder; a second caller waits and then finds it done.
exec 9>"$dir/.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

./scripts/install-deps.sh dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix \
  gcc-mingw-w64-x86-64-posix libstb-dev fonts-open-sans

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

src="$dir/src"
if [ ! -f "$src/imgui_$imgui_version.dsc" ] || [ ! -f "$src/glfw3_$glfw_version.dsc" ]; then
  # Source packages come from the archive the machine already installs from: each binary
  # stanza of the Debian sources file, again as deb-src.
  sources_file=/etc/apt/sources.list.d/kivo-deb-src.sources
  offers() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
  }
  have_sources() {
    offers imgui "$imgui_version" && offers glfw3 "$glfw_version"
  }
  if ! have_sources; then
    debian_sources=/etc/apt/sources.list.d/debian.sources
    if [ ! -f "$debian_sources" ]; then
      echo "windows-libraries: $debian_sources not found; add a deb-src entry by hand" >&2
      exit 1
    fi
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \n]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$debian_sources" | $sudo tee "$sources_file" >/dev/null
    # Only the new entry's indexes are fetched; the others stay as they are.
    $sudo apt-get update -q -o Dir::Etc::sourcelist="$sources_file" \
      -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
    if ! have_sources; then
      echo "windows-libraries: the archive offers no imgui $imgui_version or glfw3 $glfw_version" >&2
      exit 1
    fi
  fi

  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get source -q "imgui=$imgui_version" "glfw3=$glfw_version")
fi
rm -rf "$dir/install" "$dir/build-glfw" "$dir/build-imgui"
imgui_src=$(find "$src" -maxdepth 1 -type d -name 'imgui-*' -print -quit)
glfw_src=$(find "$src" -maxdepth 1 -type d -name 'glfw3-*' -print -quit)

toolchain="$root/cmake/mingw-w64.cmake"
jobs=${KIVO_JOBS:-3}

# Debian's flags for both: -O2 with assertions kept.
cmake -S "$glfw_src" -B "$dir/build-glfw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O2 -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DBUILD_SHARED_LIBS=OFF \
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF >/dev/null
cmake --build "$dir/build-glfw" -j "$jobs"
cmake --install "$dir/build-glfw" >/dev/null

cmake -S "$root/cmake/windowsImgui" -B "$dir/build-imgui" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE= \
  -DCMAKE_INSTALL_PREFIX="$dir/install" -DIMGUI_SOURCE_DIR="$imgui_src" \
  -DGLFW_INCLUDE_DIR="$dir/install/include" >/dev/null
cmake --build "$dir/build-imgui" -j "$jobs"
cmake --install "$dir/build-imgui" >/dev/null

echo "$wanted" >"$stamp"
echo "windows-libraries: $wanted in $dir/install"
