#!/usr/bin/env bash
# Prepares a Debian 12 (bookworm, x86_64) machine to build, test and run Corvane.
#
#   - Debian 12 packages: compilers and build tools, JUCE's Linux libraries, FLAC/Vorbis/Ogg,
#     libsodium, FFmpeg, the pocketfft header (gemmi-dev), test tools and benchmark peers, clang
#     with its sanitizer and libFuzzer runtimes and llvm-symbolizer (the sanitizer stage)
#   - JUCE 8.0.6, built from Debian trixie's source package and installed into the cache
#   - ggml 1.1.1 from Debian trixie-backports, made to load on this glibc, unpacked into the cache
#   - the ggml Vulkan back end with Mesa's software driver, when the archive serves it
#   - the six Archivo cuts that the editor embeds, with their licence (OFL), made from the npm
#     registry's font packages with Debian's woff2 and fonttools
#
# The machine's own apt sources stay as they are: trixie is reached through private apt settings
# inside the cache. Every step is skipped when its result is in place, so a second run takes a
# second and works without the network. The cache folder is $CORVANE_DEPS, by default
# ~/.cache/corvane-deps; it ends with $CORVANE_DEPS/deps.cmake for `cmake -C`.
#
# usage: tools/setup.sh [--no-vulkan] [--rebuild]
set -euo pipefail

readonly JUCE_PACKAGE=8.0.6+ds-2        # trixie source package
readonly GGML_PACKAGE=1.1.1-3~bpo13+1   # trixie-backports binary packages
readonly ARCHIVO_STATIC=@expo-google-fonts/archivo@0.4.2          # normal-width TTFs
readonly ARCHIVO_STATIC_INTEGRITY=sha512-FLhI4/ZVIFSHHxx15Z7Rr4QX/4ZrJozEebBEFSdHSRRwULGCuSIpbb3dz56Hslux6LZEnJ1mVpZ6CyVpUzLwIg==
readonly ARCHIVO_VARIABLE=@fontsource-variable/archivo@5.3.0     # the width axis, as woff2
readonly ARCHIVO_VARIABLE_INTEGRITY=sha512-HogK8FJelrD1o7TlZlkIVtHgc20bO5PZRWE7mUeUTdMN055alznQV6/00J00IBeu8FQAH4s3zW9UJNvKExXf+g==
readonly KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
cache=$(realpath -m "${CORVANE_DEPS:-$HOME/.cache/corvane-deps}")
want_vulkan=1 rebuild=0
for arg in "$@"; do
    case "$arg" in
        --no-vulkan) want_vulkan=0 ;;
        --rebuild) rebuild=1 ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "setup: unknown option $arg" >&2; exit 2 ;;
    esac
done

say() { printf '[setup %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
fail() { echo "setup: $*" >&2; exit 1; }
[ "$(dpkg --print-architecture)" = amd64 ] || fail "this set-up knows only amd64 Debian"
as_root=()
[ "$(id -u)" = 0 ] || as_root=(sudo)

mkdir -p "$cache"/{downloads/juce,downloads/ggml,downloads/fonts,apt,include,build}
exec 9>"$cache/.lock"
flock 9 || fail "another set-up holds $cache/.lock"
started=$SECONDS

# Files fetched earlier and kept beside the repository, for when the archive no longer serves
# the pinned versions.
seed="$repo/../shared/deps-seed"
if [ -d "$seed" ]; then
    for kind in juce ggml; do
        [ -d "$seed/$kind" ] || continue
        for file in "$seed/$kind"/*.deb "$seed/$kind"/*.dsc "$seed/$kind"/*.tar.*; do
            [ -f "$file" ] && [ ! -f "$cache/downloads/$kind/$(basename "$file")" ] && cp "$file" "$cache/downloads/$kind/"
        done
    done
fi

# --- Debian 12 packages ---------------------------------------------------------------------
packages=(build-essential cmake ninja-build pkgconf ccache python3 dpkg-dev patch patchelf xz-utils clang-format
    libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxcb1-dev libxtst-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgl-dev libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    libsodium-dev gemmi-dev libgomp1
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev
    xvfb xauth sox flac ffmpeg espeak-ng openssl libsoxr-dev libzita-convolver-dev ardour
    clang libclang-rt-14-dev llvm
    woff2 fonttools python3-fonttools)
# npm fetches the font packages; the machine's Node.js may bring its own
command -v npm >/dev/null || packages+=(npm)
[ $want_vulkan = 1 ] && packages+=(libvulkan1 mesa-vulkan-drivers)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing Debian packages: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
else
    say "Debian packages: all ${#packages[@]} installed"
fi

# --- private apt settings for trixie ---------------------------------------------------------
mirror=${DEBIAN_MIRROR:-$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)}
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*debian\)[[:space:]].*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1)

private_apt() { # suite, apt-get|apt-cache, arguments...
    local root="$cache/apt/$1" tool=$2
    shift 2
    "$tool" -o Dir::State::Lists="$root/lists" -o Dir::Etc::SourceList="$root/sources.list" \
        -o Dir::Etc::SourceParts=/dev/null -o Dir::Cache="$root/cache" -o Dir::Cache::pkgcache= \
        -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root -o APT::Get::List-Cleanup=0 "$@"
}
declare -A indexed=()
private_index() { # suite: writes its sources and reads its index once per run
    local root="$cache/apt/$1"
    [ -n "${indexed[$1]:-}" ] && return 0
    [ -n "$mirror" ] || fail "no Debian archive in the apt sources; set DEBIAN_MIRROR"
    mkdir -p "$root/lists/partial" "$root/cache/archives/partial"
    printf 'deb [signed-by=%s] %s %s main\ndeb-src [signed-by=%s] %s %s main\n' \
        "$KEYRING" "$mirror" "$1" "$KEYRING" "$mirror" "$1" > "$root/sources.list"
    say "reading the $1 index"
    private_apt "$1" apt-get update -qq || fail "could not read the $1 index from $mirror"
    indexed[$1]=1
}

# --- JUCE 8.0.6 --------------------------------------------------------------------------------
juce="$cache/juce"
juce_ready="juce $JUCE_PACKAGE"
if [ $rebuild = 0 ] && [ "$(cat "$juce/.corvane-ready" 2>/dev/null)" = "$juce_ready" ]; then
    say "JUCE $JUCE_PACKAGE: ready in $juce"
else
    downloads="$cache/downloads/juce"
    upstream=${JUCE_PACKAGE%-*}
    if [ ! -f "$downloads/juce_$JUCE_PACKAGE.dsc" ] || [ ! -f "$downloads/juce_$upstream.orig.tar.xz" ] \
        || [ ! -f "$downloads/juce_$JUCE_PACKAGE.debian.tar.xz" ]; then
        private_index trixie
        say "JUCE: fetching the source package $JUCE_PACKAGE"
        (cd "$downloads" && private_apt trixie apt-get source -q --download-only "juce=$JUCE_PACKAGE" >/dev/null) \
            || fail "trixie no longer serves juce $JUCE_PACKAGE"
    fi
    source_tree="$cache/build/juce-$JUCE_PACKAGE"
    if [ ! -f "$source_tree/.unpacked" ]; then
        say "JUCE: unpacking with Debian's patches"
        rm -rf "$source_tree"
        dpkg-source -x "$downloads/juce_$JUCE_PACKAGE.dsc" "$source_tree" >/dev/null 2>&1 \
            || fail "could not unpack the JUCE source package"
        # Debian pins /usr/share/juce into its CMake package; without that patch the install is
        # relocatable. The others (system zlib, png, jpeg, FLAC, Vorbis) stay.
        patch -s -R -p1 -d "$source_tree" < "$source_tree/debian/patches/debian_cmake.patch"
        touch "$source_tree/.unpacked"
    fi
    say "JUCE: building its tools and installing into $juce"
    build="$cache/build/juce-build"
    rm -rf "$build" "$juce"
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    log="$cache/build/juce.log"
    { cmake -S "$source_tree" -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$juce" \
        && cmake --build "$build" -j"$(nproc)" --target juce_vst3_helper juce_lv2_helper \
        && cmake --install "$build"; } > "$log" 2>&1 || { tail -n 40 "$log" >&2; fail "the JUCE build failed (log: $log)"; }
    [ -x "$juce/bin/JUCE-${upstream%+*}/juceaide" ] || fail "JUCE installed without juceaide"
    rm -rf "$build"
    echo "$juce_ready" > "$juce/.corvane-ready"
fi

# --- ggml 1.1.1 --------------------------------------------------------------------------------
ggml="$cache/ggml"
ggml_lib="$ggml/usr/lib/x86_64-linux-gnu"
ggml_ready="ggml $GGML_PACKAGE vulkan=$want_vulkan"
if [ $rebuild = 0 ] && [ "$(cat "$ggml/.corvane-ready" 2>/dev/null)" = "$ggml_ready" ]; then
    say "ggml $GGML_PACKAGE: ready in $ggml"
else
    downloads="$cache/downloads/ggml"
    fetch_deb() { # package; returns 1 when the archive lacks it
        local file="$downloads/${1}_${GGML_PACKAGE}_amd64.deb" sum
        [ -f "$file" ] && return 0
        private_index trixie-backports
        say "ggml: fetching $1 $GGML_PACKAGE"
        (cd "$downloads" && private_apt trixie-backports apt-get download -q "$1=$GGML_PACKAGE" >/dev/null 2>&1) || return 1
        sum=$(private_apt trixie-backports apt-cache show "$1=$GGML_PACKAGE" | sed -n 's/^SHA256: //p' | head -n1)
        [ -z "$sum" ] || echo "$sum  $file" | sha256sum -c --quiet - || { rm -f "$file"; fail "$1: checksum mismatch"; }
    }
    debs=(libggml1 libggml-dev)
    for p in "${debs[@]}"; do fetch_deb "$p" || fail "trixie-backports no longer serves $p $GGML_PACKAGE"; done
    if [ $want_vulkan = 1 ]; then
        if fetch_deb libggml1-backend-vulkan; then debs+=(libggml1-backend-vulkan)
        else say "ggml: the Vulkan back end is not served; going on without it"; fi
    fi
    stage="$cache/build/ggml-stage"
    rm -rf "$stage"
    mkdir -p "$stage"
    for p in "${debs[@]}"; do dpkg-deb -x "$downloads/${p}_${GGML_PACKAGE}_amd64.deb" "$stage"; done
    libs="$stage/usr/lib/x86_64-linux-gnu"
    base_lib=$(ls "$libs"/libggml-base.so.*.*.* | head -n1)
    say "ggml: making it load on glibc $(ldd --version | head -n1 | awk '{print $NF}')"
    gcc -O2 -fPIC -shared -Wall -Wl,-soname,libggml-glibc-compat.so -o "$libs/libggml-glibc-compat.so" "$here/setup/glibc-compat.c"
    mapfile -t objects < <(find "$libs" -name '*.so*' -type f ! -name 'libggml-glibc-compat.so')
    python3 "$here/setup/relax-symbol-versions.py" "${objects[@]}" >/dev/null
    patchelf --add-needed libggml-glibc-compat.so "$base_lib"
    patchelf --set-rpath '$ORIGIN' "$base_lib"
    smoke="$cache/build/ggml-smoke"
    gcc -O1 -Wall -I"$stage/usr/include" "$here/setup/ggml-smoke.c" -o "$smoke" -L"$libs" -Wl,-rpath,"$libs" -lggml -lggml-base -lm
    "$smoke" "$libs/ggml/backends1" 2>"$smoke.err" >/dev/null || { cat "$smoke.err" >&2; fail "ggml does not compute here"; }
    ! grep -q 'version' "$smoke.err" || { cat "$smoke.err" >&2; fail "the loader complains about ggml's symbol versions"; }
    rm -rf "$ggml"
    mv "$stage" "$ggml"
    # a back end that the archive does not serve is not asked for again until --rebuild
    echo "$ggml_ready" > "$ggml/.corvane-ready"
fi

# --- the Archivo cuts ------------------------------------------------------------------------------
# Three normal-width cuts come as TTFs; the Expanded and SemiExpanded ones are instances of the
# variable font's width axis. Each is cut to Latin and named as the editor asks for it.
fonts="$cache/fonts"
fonts_ready="fonts $ARCHIVO_STATIC $ARCHIVO_VARIABLE $(sha256sum "$here/setup/name-font.py" | cut -c1-16)"
font_files=(Archivo-Regular Archivo-Medium Archivo-SemiBold ArchivoExpanded-SemiBold ArchivoExpanded-Bold
    ArchivoSemiExpanded-Medium)
if [ $rebuild = 0 ] && [ "$(cat "$fonts/.corvane-ready" 2>/dev/null)" = "$fonts_ready" ]; then
    say "Archivo fonts: ready in $fonts"
else
    downloads="$cache/downloads/fonts"
    fetch_npm() { # spec, pinned integrity; prints the checked tarball's path
        local spec=$1 integrity=$2 file pack actual
        file="$downloads/$(printf '%s' "${spec#@}" | tr '/@' '--').tgz"
        if [ ! -f "$file" ]; then
            say "fonts: fetching $spec"
            pack=$(mktemp -d "$downloads/.pack.XXXXXX")
            (cd "$pack" && npm pack --silent "$spec" >/dev/null 2>"$pack/npm.log") && mv "$pack"/*.tgz "$file" \
                || { cat "$pack/npm.log" >&2; rm -rf "$pack"; fail "could not fetch $spec from the npm registry, so the editor's fonts cannot be made"; }
            rm -rf "$pack"
        fi
        actual="sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)"
        [ "$actual" = "$integrity" ] || { rm -f "$file"; fail "$spec: the package is not the pinned one (sha512 differs); the editor's fonts cannot be made"; }
        printf '%s\n' "$file"
    }
    static_tgz=$(fetch_npm "$ARCHIVO_STATIC" "$ARCHIVO_STATIC_INTEGRITY")
    variable_tgz=$(fetch_npm "$ARCHIVO_VARIABLE" "$ARCHIVO_VARIABLE_INTEGRITY")
    work="$cache/build/fonts"
    rm -rf "$work"
    mkdir -p "$work/static" "$work/variable" "$work/out"
    tar -xzf "$static_tgz" -C "$work/static" && tar -xzf "$variable_tgz" -C "$work/variable" \
        || fail "could not unpack the Archivo font packages"
    say "fonts: making the six Archivo cuts"
    latin="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2190-2193,U+2212,U+2215,U+FEFF,U+FFFD"
    cut() { # source TTF, family, style
        local out="$work/out/$2-$3.ttf"
        pyftsubset "$1" --unicodes="$latin" --layout-features='*' --output-file="$out" \
            && /usr/bin/python3 "$here/setup/name-font.py" "$out" "$2" "$3" \
            || fail "could not cut $2 $3 from $(basename "$1")"
    }
    for style in 400Regular:Regular 500Medium:Medium 600SemiBold:SemiBold; do
        cut "$work/static/package/${style%%:*}/Archivo_${style%%:*}.ttf" Archivo "${style#*:}"
    done
    woff2="$work/variable/package/files/archivo-latin-wdth-normal.woff2"
    woff2_decompress "$woff2" >/dev/null || fail "could not decompress $(basename "$woff2")"
    for instance in ArchivoExpanded:SemiBold:125:600 ArchivoExpanded:Bold:125:700 ArchivoSemiExpanded:Medium:112.5:500; do
        IFS=: read -r family style width weight <<< "$instance"
        fonttools varLib.instancer -q -o "$work/$family-$style.ttf" "${woff2%.woff2}.ttf" "wdth=$width" "wght=$weight" \
            || fail "could not make $family $style from the variable Archivo"
        cut "$work/$family-$style.ttf" "$family" "$style"
    done
    licence="$work/static/package/LICENSE_FONT"
    grep -q 'SIL Open Font License' "$licence" || fail "the Archivo package carries no OFL licence text"
    cp "$licence" "$work/out/OFL.txt"
    rm -rf "$fonts"
    mv "$work/out" "$fonts"
    rm -rf "$work"
    echo "$fonts_ready" > "$fonts/.corvane-ready"
fi
for name in "${font_files[@]}"; do [ -s "$fonts/$name.ttf" ] || fail "$fonts/$name.ttf is missing; run tools/setup.sh --rebuild"; done

# --- pocketfft -----------------------------------------------------------------------------------
pocketfft=/usr/include/gemmi/third_party/pocketfft_hdronly.h
[ -f "$pocketfft" ] || fail "$pocketfft is missing (package gemmi-dev)"
cmp -s "$pocketfft" "$cache/include/pocketfft_hdronly.hpp" || cp "$pocketfft" "$cache/include/pocketfft_hdronly.hpp"

cat > "$cache/deps.cmake.tmp" <<EOF
# Written by Corvane's tools/setup.sh; read with cmake -C.
set(CMAKE_PREFIX_PATH "$juce;$ggml/usr" CACHE STRING "JUCE and ggml")
set(CORVANE_GGML_BACKEND_DIR "$ggml_lib/ggml/backends1" CACHE PATH "ggml's loadable back ends")
set(CORVANE_POCKETFFT_DIR "$cache/include" CACHE PATH "holds pocketfft_hdronly.hpp")
set(CORVANE_FONTS_DIR "$fonts" CACHE PATH "the six Archivo cuts the editor embeds, with OFL.txt")
EOF
mv "$cache/deps.cmake.tmp" "$cache/deps.cmake"
say "ready in $((SECONDS - started)) s: $cache/deps.cmake"
