#!/usr/bin/env bash
# Cross-builds for x86_64 MinGW-w64 (posix threads) the static libraries that Debian ships only for
# Linux: GoogleTest/GMock from /usr/src/googletest, brotli and libsodium from their Debian source
# packages. They land in ${HALVORO_DEPS_DIR:-<repo>/.deps}/mingw64 (include/, lib/, lib/cmake/GTest).
#
# Run it as `bash scripts/lib/mingw-deps.sh`, or source it and call `halvoro_mingw_deps`.
# Quiet: everything goes to logs under <deps>/logs/; a failure prints one line naming its log.
# A stamp per library (<prefix>/.stamps/<name>) records the version built, so a warm run does nothing.

# The build steps are functions started in the background, which shellcheck cannot follow.
# shellcheck disable=SC2317

# Bump a recipe number when its build flags change, so caches built the old way are redone.
HALVORO_RECIPE_GOOGLETEST=1
HALVORO_RECIPE_BROTLI=2
HALVORO_RECIPE_LIBSODIUM=2

# The whole job runs in a subshell so that `set -e`, `exit`, traps and redirections never leak into
# a shell that sourced this file.
halvoro_mingw_deps() (
  set -euo pipefail
  shopt -s inherit_errexit

  local repo deps prefix src logs log toolchain triple codename
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  deps=${HALVORO_DEPS_DIR:-$repo/.deps}
  mkdir -p "$deps"
  deps=$(cd "$deps" && pwd)
  prefix=$deps/mingw64
  src=$deps/src
  logs=$deps/logs
  log=$logs/mingw-deps.log
  toolchain=$repo/native/cmake/mingw-w64-x86_64.cmake
  triple=x86_64-w64-mingw32
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

  # Two set-ups running at once must not build into the same tree.
  exec 9>"$deps/.mingw-deps.lock"
  flock 9

  # Wanted versions. googletest's comes from dpkg; the source packages' from the local source index
  # (empty when there is none yet: then any stamped version will do, and no look-up goes online).
  local gtest_version brotli_version sodium_version source_versions
  gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
  # apt-cache takes a few tenths of a second, so its answer is kept until the source index changes.
  read_source_versions() {
    local -a index=()
    local fingerprint cached cache=$prefix/.stamps/source-index
    shopt -s nullglob
    index=(/var/lib/apt/lists/*_source_Sources*)
    shopt -u nullglob
    source_versions=""
    if ((${#index[@]})); then
      fingerprint=$(stat -c '%i %s %Y %n' "${index[@]}")
      cached=""
      [[ -f $cache ]] && cached=$(<"$cache")
      if [[ $cached == *$'\n--\n'* && ${cached%%$'\n--\n'*} == "$fingerprint" ]]; then
        source_versions=${cached#*$'\n--\n'}
      else
        source_versions=$(apt-cache showsrc --only-source brotli libsodium 2>/dev/null |
          awk '/^Package: /{p = $2} /^Version: /{print p, $2}' || true)
        mkdir -p "$prefix/.stamps"
        printf '%s\n--\n%s\n' "$fingerprint" "$source_versions" >"$cache"
      fi
    fi
    brotli_version=$(newest_version brotli)
    sodium_version=$(newest_version libsodium)
  }
  newest_version() {
    local name version best=""
    while read -r name version; do
      [[ $name == "$1" ]] || continue
      if [[ -z $best ]] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
    done <<<"$source_versions"
    printf '%s' "$best"
  }
  read_source_versions

  # stamp_ok NAME VERSION RECIPE KEY-FILE: built already (any version if VERSION is empty).
  stamp_ok() {
    local stamp=$prefix/.stamps/$1
    [[ -f $prefix/$4 && -f $stamp ]] || return 1
    local built
    built=$(<"$stamp")
    if [[ -n $2 ]]; then
      [[ $built == "$2 recipe=$3" ]]
    else
      [[ $built == *" recipe=$3" ]]
    fi
  }
  local need_gtest=1 need_brotli=1 need_sodium=1
  [[ -n $gtest_version ]] &&
    stamp_ok googletest "$gtest_version" "$HALVORO_RECIPE_GOOGLETEST" lib/libgmock.a && need_gtest=0
  stamp_ok brotli "$brotli_version" "$HALVORO_RECIPE_BROTLI" lib/libbrotlidec.a && need_brotli=0
  stamp_ok libsodium "$sodium_version" "$HALVORO_RECIPE_LIBSODIUM" lib/libsodium.a && need_sodium=0
  if ((need_gtest + need_brotli + need_sodium == 0)); then
    return 0
  fi

  # From here on all output goes to the log; fd 3 keeps the caller's stderr for the one-line verdict.
  local step="starting"
  mkdir -p "$logs"
  exec 3>&2
  exec >"$log" 2>&1
  # On a failure, builds still running in the background are let finish before the verdict.
  verdict() {
    local rc=$?
    wait
    if ((rc != 0)); then echo "mingw-deps: $step failed (exit $rc); see $log" >&3; fi
  }
  trap verdict EXIT

  say() { printf '\n=== %s: %s\n' "$(date +%T)" "$*"; }
  as_root() {
    if ((EUID == 0)); then
      "$@"
    else
      sudo -n "$@"
    fi
  }
  apt_get() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
  }

  step="installing build tools"
  say "$step"
  local -a tools=(googletest cmake ninja-build make gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix)
  ((need_brotli + need_sodium)) && tools+=(dpkg-dev)
  # libsodium's Debian source carries no generated configure script; Debian's own build runs autoreconf.
  ((need_sodium)) && tools+=(autoconf automake libtool)
  local -a missing=()
  local pkg
  for pkg in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    apt_get install --no-install-recommends "${missing[@]}"
    gtest_version=$(dpkg-query -W -f='${Version}' googletest)
    stamp_ok googletest "$gtest_version" "$HALVORO_RECIPE_GOOGLETEST" lib/libgmock.a && need_gtest=0
  fi

  local jobs
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  local -a cmake_common=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DHALVORO_MINGW_PREFIX="$prefix"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DBUILD_SHARED_LIBS=OFF
  )
  mkdir -p "$prefix/.stamps" "$prefix/include" "$prefix/lib" "$src"
  # Each function and object in a section of its own, so that Halvoro.exe's link keeps only
  # the ones it calls.
  local section_flags="-ffunction-sections -fdata-sections"

  # Unpacks Debian source package NAME=VERSION into $src/NAME/ and prints the unpacked folder.
  fetch_source() { # name version
    if [[ -z $2 ]]; then
      echo "the source index has no package $1" >&2
      return 1
    fi
    rm -rf "${src:?}/$1"
    mkdir -p "$src/$1"
    (cd "$src/$1" && apt-get -q source --only-source "$1=$2" >&2)
    find "$src/$1" -mindepth 1 -maxdepth 1 -type d | head -n 1
  }

  # Adds a deb-src twin of the main archive's entry for suite $1 unless one is configured already;
  # prints "added" when it wrote a file.
  add_deb_src() {
    local suite=$1 dir=/etc/apt/sources.list.d
    local -a lists=() sources=()
    [[ -f /etc/apt/sources.list ]] && lists+=(/etc/apt/sources.list)
    compgen -G "$dir/*.list" >/dev/null && lists+=("$dir"/*.list)
    compgen -G "$dir/*.sources" >/dev/null && sources+=("$dir"/*.sources)

    # One-line format: "deb[-src] [options] URI suite components..."
    local line_re="^[[:space:]]*deb([[:space:]]+\\[[^]]*\\])?[[:space:]]+[^[:space:]]+[[:space:]]+${suite}[[:space:]]"
    if ((${#lists[@]})) && grep -Eq "${line_re/deb/deb-src}" "${lists[@]}"; then
      return 0
    fi
    # deb822 format: a stanza whose Types hold deb-src (has-src) or deb (twin) and whose Suites hold the suite.
    # shellcheck disable=SC2016
    local stanza_awk='
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; suites = ""; enabled = "yes"; body = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^[[:space:]]*#/) continue
          key = tolower(line); sub(/:.*/, "", key)
          val = line; sub(/^[^:]*:[[:space:]]*/, "", val)
          if (key == "types") types = " " val " "
          else if (key == "suites") suites = " " val " "
          else if (key == "enabled") enabled = tolower(val)
          if (key != "types") body = body line "\n"
        }
        if (enabled == "no" || index(suites, " " suite " ") == 0) next
        if (mode == "has-src" && index(types, " deb-src ")) { found = 1; exit }
        if (mode == "twin" && index(types, " deb ")) { printf "Types: deb-src\n%s", body; exit }
      }
      END { if (mode == "has-src") exit !found }'
    if ((${#sources[@]})) && awk -v mode=has-src -v suite="$suite" "$stanza_awk" "${sources[@]}"; then
      return 0
    fi

    local twin=""
    ((${#sources[@]})) && twin=$(awk -v mode=twin -v suite="$suite" "$stanza_awk" "${sources[@]}")
    if [[ -n $twin ]]; then
      printf '%s\n' "$twin" | as_root tee "$dir/halvoro-src.sources" >/dev/null
      echo added
      return 0
    fi
    ((${#lists[@]})) && twin=$(grep -Eh "$line_re" "${lists[@]}" | sed -E 's/^[[:space:]]*deb/deb-src/' || true)
    if [[ -n $twin ]]; then
      printf '%s\n' "$twin" | as_root tee "$dir/halvoro-src.list" >/dev/null
      echo added
      return 0
    fi
    echo "no apt entry for suite '$suite' to mirror as deb-src" >&2
    return 1
  }

  build_googletest() {
    rm -rf "$src/googletest"
    cmake -S /usr/src/googletest -B "$src/googletest/build" "${cmake_common[@]}" \
      -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
    cmake --build "$src/googletest/build" -j "$jobs"
    cmake --install "$src/googletest/build"
  }

  build_brotli() { # source-dir
    # Only the three libraries: the command-line tool is of no use here. -O2, not -Os: the page's
    # files are decompressed at every request.
    cmake -S "$1" -B "$src/brotli/build" "${cmake_common[@]}" -DBROTLI_DISABLE_TESTS=ON \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG $section_flags"
    cmake --build "$src/brotli/build" -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static
    local part
    for part in common dec enc; do
      # brotli 1.0.9 names its static archives libbrotli<part>-static.a; the plain names are what
      # find_library(brotlidec), -lbrotlidec and its own pkg-config files ask for.
      install -m 644 "$src/brotli/build/libbrotli$part-static.a" "$prefix/lib/libbrotli$part.a"
      install -D -m 644 "$src/brotli/build/libbrotli$part.pc" "$prefix/lib/pkgconfig/libbrotli$part.pc"
    done
    rm -rf "$prefix/include/brotli"
    cp -r "$1/c/include/brotli" "$prefix/include/"
  }

  build_libsodium() { # source-dir
    (cd "$1" && autoreconf -fi)
    mkdir -p "$src/libsodium/build"
    cd "$src/libsodium/build"
    # Without configure's default -g, which would make the debug information most of Halvoro.exe.
    "$1/configure" --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CC="$triple-gcc-posix" CFLAGS="-Os $section_flags"
    make -j "$jobs" install
  }

  # The builds run side by side, each with its own log; a stamp is written only when its build passed.
  local -A pids=() stamps=()
  start_build() { # name version recipe build-function [args]
    local name=$1 version=$2 recipe=$3
    shift 3
    rm -f "$prefix/.stamps/$name"
    say "building $name $version (log: $logs/$name.log)"
    stamps[$name]="$version recipe=$recipe"
    "$@" >"$logs/$name.log" 2>&1 &
    pids[$name]=$!
  }

  ((need_gtest)) && start_build googletest "$gtest_version" "$HALVORO_RECIPE_GOOGLETEST" build_googletest

  if ((need_brotli + need_sodium)); then
    step="adding a deb-src entry for $codename"
    say "$step"
    local added dir
    added=$(add_deb_src "$codename")
    if [[ $added == added ]] || ! compgen -G "/var/lib/apt/lists/*_dists_${codename}_*_source_Sources*" >/dev/null; then
      step="apt-get update"
      say "$step"
      apt_get update
      read_source_versions
    fi

    if ((need_brotli)); then
      step="fetching brotli source"
      say "$step"
      dir=$(fetch_source brotli "$brotli_version")
      start_build brotli "$brotli_version" "$HALVORO_RECIPE_BROTLI" build_brotli "$dir"
    fi
    if ((need_sodium)); then
      step="fetching libsodium source"
      say "$step"
      dir=$(fetch_source libsodium "$sodium_version")
      start_build libsodium "$sodium_version" "$HALVORO_RECIPE_LIBSODIUM" build_libsodium "$dir"
    fi
  fi

  local name failed=""
  for name in googletest brotli libsodium; do
    [[ -n ${pids[$name]:-} ]] || continue
    if wait "${pids[$name]}"; then
      printf '%s\n' "${stamps[$name]}" >"$prefix/.stamps/$name"
      say "built $name"
    elif [[ -z $failed ]]; then
      failed=$name
    fi
  done
  if [[ -n $failed ]]; then
    step="building $failed"
    log=$logs/$failed.log
    return 1
  fi
  say "done"
)

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  halvoro_mingw_deps
fi
