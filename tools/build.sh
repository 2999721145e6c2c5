#!/usr/bin/env bash
# Set-up, build and test of the project; used by README.md, tests/README.md and .ci/run.
#
#   tools/build.sh deps [build|test]    install the missing Debian packages: only what building and
#                                       running need, that and the tests, or (default) every step's
#   tools/build.sh build DIR [ARGS...]  configure DIR with Ninja (Release unless ARGS say otherwise), build;
#                                       a DIR that has profiles keeps them while they fit the sources
#   tools/build.sh release [DIR]        the profile-guided release build in DIR (default build/release):
#                                       instrumented build, trained on bench/*.qel and the golden suite, then optimised build
#   tools/build.sh test DIR [ARGS...]   run ctest in the built DIR (ARGS go to ctest, e.g. -R golden32/)
#   tools/build.sh example              deps + release build + build/release/TesraD32 examples/hello.qel
#   tools/build.sh test                 deps + release build + every test in build/release
#   tools/build.sh sanitize             deps + ASan/UBSan build in build/asan + every test there
#   tools/build.sh format-check         clang-format --dry-run --Werror on the tracked *.cpp and *.h
#   tools/build.sh format               clang-format -i on the same files
#   tools/build.sh fuzz [SECONDS]       deps + the clang libFuzzer build in build/fuzz + every fuzz target
#                                       for SECONDS each (default 25) on its corpus; see fuzz/README.md
#   tools/build.sh package              deps + the profile-guided build without tests in build/package +
#                                       the Debian package (build/package/*.deb) + its lintian check
#   tools/build.sh package-twice        the package built twice from scratch; the two must be identical
#   tools/build.sh install-check [DEB]  unpack the package into a scratch root, run what it installed,
#                                       check that its dependencies name every library the programs load
#   tools/build.sh ci                   what .ci/run does: deps, test, sanitize, fuzz, format-check,
#                                       package (twice), install-check
#
# Every command that makes build/release or build/package (release, example, test, package, ci)
# makes it profile-guided; the sanitizer and fuzz builds never use profiles.
#
# Environment: QEL_TEST_JOBS (ctest parallelism, default: the number of cores, at least 2);
# QEL_PGO=0 builds build/release (and any DIR given to build) without profiles; QEL_WERROR=0 or 1
# turns compiler warnings into errors or not (default: errors, except for example, which a newer
# compiler than the project's should still build); SOURCE_DATE_EPOCH (the package's file times,
# default: the time of the last commit).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

release_dir=build/release
package_dir=build/package
asan_dir=build/asan
# -O1 keeps the sanitizer build reasonably fast; no -DNDEBUG, so assertions stay on.
asan_args=(-DQEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g")
fuzz_dir=build/fuzz
fuzz_args=(-DQEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g")
# Each fuzz target and the corpus it starts from (fuzz/corpus/NAME).
fuzz_targets=(script32:script script16:script compiler:script formats:formats environment:environment
    dos_path:dos_path bound_loader:bound_loader compiled_vs_walk:compiled_vs_walk streams:streams)
# The Debian packages, by the steps that need them. The names are those of Debian 12 (bookworm);
# only libclang-rt-14-dev (the fuzz build's runtime for bookworm's clang 14) is tied to that
# release, and the build itself needs nothing beyond the first list.
# Building and running: the compiler, CMake, Ninja, pkg-config, the CPU emulator's header and the
# terminfo reader's.
build_packages=(cmake ninja-build g++ pkg-config libunicorn-dev libtinfo-dev)
# The tests: GoogleTest, the Python runners, tmux (terminal tests), man-db (manual page check).
test_packages=(libgtest-dev python3 tmux man-db git)
# The other steps: formatting, the fuzz build, the Debian package (dpkg-dev and file for CPack's
# dependencies, lintian) and the benchmarks.
tool_packages=(clang-format clang libclang-rt-14-dev dpkg-dev file lintian hyperfine lua5.4 time valgrind)

say() { printf '\n==> %s\n' "$*"; }
die() {
    printf 'tools/build.sh: %s\n' "$*" >&2
    exit 1
}

# The packages of a set: build, test (build and test) or all.
packages_of() {
    case $1 in
    build) echo "${build_packages[*]}" ;;
    test) echo "${build_packages[*]} ${test_packages[*]}" ;;
    all) echo "${build_packages[*]} ${test_packages[*]} ${tool_packages[*]}" ;;
    *) die "no package set '$1' (build, test or all)" ;;
    esac
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

deps() {
    local packages=()
    read -ra packages <<<"$(packages_of "${1:-all}")"
    if ! command -v dpkg-query >/dev/null 2>&1; then
        say "not a Debian system: install these yourself if missing: ${packages[*]}"
        return 0
    fi
    local missing=() p
    for p in "${packages[@]}"; do
        if ! installed "$p"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]} == 0)); then
        say "all needed packages are installed"
        return 0
    fi
    say "installing: ${missing[*]}"
    local sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null 2>&1 || die "not root and no sudo: install ${missing[*]} as root"
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

configure() {
    local dir=$1
    shift
    say "configuring $dir"
    # A later -DCMAKE_BUILD_TYPE in the arguments wins over this default.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DQEL_WERROR=$werror" "${configure_extra[@]}" "$@"
}

build() {
    (($# >= 1)) || die "usage: tools/build.sh build DIR [CMAKE_ARGS...]"
    local dir=$1
    shift
    local drop=()
    # The profile flags live in the cached CMAKE_CXX_FLAGS of the release build; an incremental
    # build keeps them unless asked not to, or unless the sources changed since the training:
    # GCC refuses counts that no longer fit a function (an error under -Werror), so such a
    # build is made without profiles until the next tools/build.sh release trains again.
    if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fprofile-' "$dir/CMakeCache.txt" 2>/dev/null; then
        if ! pgo_wanted; then
            drop=(-DCMAKE_CXX_FLAGS=)
        elif (($# == 0)) && [[ $(cat "$dir/profile/trained-on" 2>/dev/null) != "$(pgo_fingerprint)" ]]; then
            say "the sources changed since $dir was trained: building it without profiles (tools/build.sh release trains again)"
            drop=(-DCMAKE_CXX_FLAGS=)
        fi
    fi
    configure "$dir" "${drop[@]}" "$@"
    say "building $dir"
    cmake --build "$dir"
}

run_tests() {
    (($# >= 1)) || die "usage: tools/build.sh test DIR [CTEST_ARGS...]"
    local dir=$1
    shift
    [[ -f $dir/CTestTestfile.cmake ]] || die "$dir is not a configured build (run: tools/build.sh build $dir)"
    local jobs=${QEL_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
    ((jobs >= 2)) || jobs=2
    say "testing $dir"
    # The sanitizer options matter only for the sanitizer build; they are harmless elsewhere.
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

source_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z -- '*.cpp' '*.h'
    else
        find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}

format_check() {
    say "checking formatting (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1))"
    local files=()
    mapfile -d '' files < <(source_files)
    if ((${#files[@]} == 0)); then
        echo "no *.cpp or *.h files to check"
        return 0
    fi
    clang-format --dry-run --Werror "${files[@]}"
    echo "${#files[@]} files formatted correctly"
}

format() {
    local files=()
    mapfile -d '' files < <(source_files)
    ((${#files[@]} == 0)) || clang-format -i "${files[@]}"
}

# Runs every fuzz target for the given seconds. New inputs go to a work corpus under build/fuzz
# (the checked-in seeds stay as they are); a finding is written to build/fuzz/artifacts and fails
# the run.
fuzz_run() {
    local seconds=$1 entry target corpus work artifacts
    artifacts=$root/$fuzz_dir/artifacts
    mkdir -p "$artifacts"
    say "fuzz targets reach what they fuzz (tools/fuzz-reach)"
    "$root/tools/fuzz-reach" "$root/$fuzz_dir" || die "a fuzz target does not reach what it fuzzes"
    for entry in "${fuzz_targets[@]}"; do
        target=${entry%%:*}
        corpus=$root/fuzz/corpus/${entry#*:}
        work=$root/$fuzz_dir/corpus/$target
        mkdir -p "$work"
        say "fuzzing $target for ${seconds}s"
        # Script targets end an input that reaches the fatal path without unwinding its memory
        # (so does formats: a width near 2^31 runs out of the fuzzer's memory limit), so the leak
        # checker is left to the value-record check and to tools/fuzz-scripts.
        local leaks=1
        [[ $target == script* || $target == formats ]] && leaks=0
        local log=$root/$fuzz_dir/$target.log status=0
        ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$root/$fuzz_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
            -malloc_limit_mb=2048 -detect_leaks=$leaks -close_fd_mask=3 -print_final_stats=1 \
            -dict="$root/fuzz/qel.dict" -artifact_prefix="$artifacts/$target-" "$work" "$corpus" >"$log" 2>&1 ||
            status=$?
        grep -E '(INITED|DONE) |stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
        if ((status != 0)); then
            tail -n 60 "$log"
            die "fuzz target $target found a fault (log $log, input in $artifacts)"
        fi
    done
}

# --- The profile-guided release build ---------------------------------------------------------
# The release build is compiled twice in its own directory: first instrumented
# (-fprofile-generate), then run on every benchmark with both editions, then compiled again with
# the counts it wrote (-fprofile-use). Training in the same directory keeps the object paths, so
# GCC finds each object's counts by its name; they are kept in DIR/profile.
#
# The counts fit only the sources they were taken from: GCC warns of stale ones
# (-Wcoverage-mismatch, kept a warning here) and refuses counts missing for a called function
# outright, so an incremental build after an edit (tools/build.sh build build/release) is made
# without profiles (see build). release_build trains again whenever the sources differ from
# the trained ones.
#
# -fprofile-partial-training: code the training never ran is still optimised for speed, not
# size. -Wno-missing-profile: the tests and the files the training never reaches have no counts.
#
# The warnings that depend on how GCC inlines and duplicates paths (maybe-uninitialized,
# array-bounds, stringop-*) change with the counts and then give false alarms on unchanged
# code; they stay warnings in the final compile only. The instrumented compile of the same
# sources is -O3 with every warning an error, and the sanitizer build checks them too.
pgo_use_flags="-fprofile-partial-training -Wno-missing-profile -Wno-error=coverage-mismatch
-Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=stringop-overflow
-Wno-error=stringop-overread"
pgo_use_flags=${pgo_use_flags//$'\n'/ }

pgo_wanted() { [[ ${QEL_PGO:-1} != 0 ]]; }

# What the counts depend on: the compiler, the interpreter's sources and build files, the
# training programs and the flags. Tests and fuzz targets are left out: they are not trained.
pgo_fingerprint() {
    local files=()
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
            '*.cpp' '*.h' CMakeLists.txt 'bench/*.qel' bench/make_data.py ':!tests/' ':!fuzz/')
    else
        mapfile -d '' files < <(find . \( -path ./build -o -path ./tests -o -path ./fuzz \) -prune -o \
            \( -name '*.cpp' -o -name '*.h' -o -path ./CMakeLists.txt -o -path './bench/*.qel' -o -path ./bench/make_data.py \) -print0 | sort -z)
    fi
    {
        "${CXX:-c++}" --version | head -1
        echo "$pgo_use_flags"
        # A file deleted but not yet staged counts by its absence.
        sha256sum "${files[@]}" 2>/dev/null || true
    } | sha256sum | cut -d' ' -f1
}

# Runs every benchmark with both instrumented editions, a few at a time; each must succeed.
# The file-reading programs get a data file of 2 MB rather than bench/run.sh's 20: the same
# paths run, in a tenth of the time.
pgo_train_runs() {
    local dir=$1 profile=$2 jobs=$3 program script name
    local work=$profile/runs
    mkdir -p "$work"
    python3 "$root/bench/make_data.py" "$work/data.txt" 2 || die "bench/make_data.py could not write the training data"
    for program in TesraD32 TesraD; do
        for script in "$root"/bench/*.qel; do
            name=$(basename "$script" .qel)
            while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
            (
                cd "$work"
                if "$dir/$program" "$script" "$work/data.txt" </dev/null >/dev/null 2>"$work/$program-$name.err"; then
                    touch "$work/$program-$name.ok"
                fi
            ) &
        done
    done
    wait
    local failed=0
    for program in TesraD32 TesraD; do
        for script in "$root"/bench/*.qel; do
            name=$(basename "$script" .qel)
            if [[ ! -f $work/$program-$name.ok ]]; then
                printf 'training run failed: %s %s\n' "$program" "bench/$name.qel" >&2
                sed 's/^/    /' "$work/$program-$name.err" >&2
                failed=1
            fi
        done
    done
    ((failed == 0)) || die "the training runs failed; the release build was not made"
    local core
    for core in qel_core32 qel_core16; do
        compgen -G "$profile/*#$core.dir#*.gcda" >/dev/null || die "the training wrote no counts for $core"
    done
}

# Runs the golden suite with both instrumented editions, so that the paths every script takes
# besides the benchmarks' (messages, the breadth of the library, the shell) are laid out by
# counts too. Whether a case passes is for the test suite to say; a failing case does not stop
# the training. The cases are not in the fingerprint: a new case shifts the counts a little
# without making the old ones wrong.
pgo_train_golden() {
    local dir=$1 jobs=$2 program edition cases
    for program in TesraD32 TesraD; do
        edition=32
        [[ $program == TesraD ]] && edition=16
        for cases in "$root"/tests/golden/*/; do
            while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
            python3 "$root/tests/golden/run_golden.py" --interpreter "$dir/$program" \
                --edition "$edition" --timeout-scale 4 "$cases" </dev/null >/dev/null 2>&1 &
        done
    done
    wait
}

release_build() {
    local dir=${1:-$release_dir}
    if ! pgo_wanted; then
        build "$dir" -DCMAKE_CXX_FLAGS=
        return
    fi
    if ! "${CXX:-c++}" -v 2>&1 | grep -q '^gcc version'; then
        say "the compiler is not GCC: building $dir without profiles"
        build "$dir" -DCMAKE_CXX_FLAGS=
        return
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [[ $dir != *[[:space:]]* ]] || die "the profile-guided build needs a directory without blanks, not '$dir' (or QEL_PGO=0)"
    local profile=$dir/profile fingerprint
    fingerprint=$(pgo_fingerprint)
    if [[ $(cat "$profile/trained-on" 2>/dev/null) != "$fingerprint" ]]; then
        local start=$SECONDS jobs
        jobs=$(nproc 2>/dev/null || echo 2)
        ((jobs <= 8)) || jobs=8
        # Old counts of other sources would be merged into the new ones.
        rm -rf "$profile"
        configure "$dir" "-DCMAKE_CXX_FLAGS=-fprofile-generate=$profile"
        say "building the instrumented interpreters in $dir"
        cmake --build "$dir" --target TesraD32 TesraD
        say "training: bench/*.qel and the golden suite with TesraD32 and TesraD ($jobs at once)"
        pgo_train_runs "$dir" "$profile" "$jobs"
        if ((train_on_golden)); then
            pgo_train_golden "$dir" "$jobs"
        fi
        echo "$fingerprint" >"$profile/trained-on"
        echo "trained in $((SECONDS - start)) s"
    else
        say "the profiles in $profile fit the sources"
    fi
    build "$dir" "-DCMAKE_CXX_FLAGS=-fprofile-use=$profile $pgo_use_flags"
}

# The .deb that CPack made in the package build, by its name (tesrad_<version>_<arch>.deb).
package_file() {
    local debs=()
    mapfile -t debs < <(ls -t "$package_dir"/tesrad_*.deb 2>/dev/null)
    ((${#debs[@]} > 0)) || die "no package in $package_dir (run: tools/build.sh package)"
    printf '%s\n' "${debs[0]}"
}

# The package's files take their times from SOURCE_DATE_EPOCH, so the same commit gives the same
# package: by default the time of the last commit (of the changelog's entry outside a clone).
source_date_epoch() {
    if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
        echo "$SOURCE_DATE_EPOCH"
    elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git log -1 --format=%ct
    else
        date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -1)" +%s
    fi
}

# The package is built in a directory of its own without the tests (what a distribution's
# build does), profile-guided like the release build, then checked with lintian, which shows
# every tag down to the pedantic ones and fails on errors and warnings. An info or pedantic tag
# that has to stay is overridden with its reason in packaging/lintian-overrides.
package() {
    configure_extra=(-DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)
    # The golden suite's counts vary from run to run (clocks, signals, timing), the benchmarks'
    # do not: trained on those alone, two builds of the package come out the same.
    train_on_golden=0
    release_build "$package_dir"
    train_on_golden=1
    configure_extra=()
    say "making the Debian package"
    rm -f "$package_dir"/tesrad_*.deb
    (cd "$package_dir" && SOURCE_DATE_EPOCH=$(source_date_epoch) cpack -G DEB)
    local deb
    deb=$(package_file)
    dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/\1:/p'
    say "lintian on $deb"
    lintian -EvI --pedantic --fail-on error,warning "$deb"
    echo "lintian: no errors or warnings"
    echo "package: $deb"
}

# Two builds of the package from nothing must give the same bytes.
package_twice() {
    local first
    first=$(mktemp --suffix=.deb)
    trap 'rm -f "$first"' RETURN
    rm -rf "$package_dir"
    package
    cp "$(package_file)" "$first"
    say "building the package a second time from nothing"
    rm -rf "$package_dir"
    package
    local deb
    deb=$(package_file)
    if ! cmp -s "$first" "$deb"; then
        local a b
        a=$(mktemp -d) b=$(mktemp -d)
        dpkg-deb -R "$first" "$a"
        dpkg-deb -R "$deb" "$b"
        diff -r "$a" "$b" || true
        rm -rf "$a" "$b"
        die "two builds of the package differ"
    fi
    echo "the two builds of the package are identical ($(sha256sum "$deb" | cut -d' ' -f1))"
}

# The libraries a program names: those it links (its NEEDED entries) and those it loads itself
# by their file names (the CPU emulator): every "lib*.so.N" text in the file.
program_libraries() {
    grep -aoE 'lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so\.[0-9]+' "$1" | sort -u
}

# Every library the installed programs name must come from a package the package depends on.
check_dependencies() {
    local deb=$1 bin=$2 depends library owner multiarch failed=0
    depends=$(dpkg-deb -f "$deb" Depends)
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    local declared=()
    mapfile -t declared < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
    for program in "$bin"/TesraD32 "$bin"/TesraD; do
        while read -r library; do
            # The library of this architecture, not a multilib one of the same name.
            owner=$(dpkg-query -S "*/$multiarch/$library" 2>/dev/null | head -1 | cut -d: -f1) || true
            if [[ -z $owner ]]; then
                echo "no installed package holds $library, which $(basename "$program") names" >&2
                failed=1
            elif ! printf '%s\n' "${declared[@]}" | grep -qx "$owner"; then
                echo "$(basename "$program") names $library (package $owner), which the package does not depend on" >&2
                failed=1
            fi
        done < <(program_libraries "$program")
    done
    ((failed == 0)) || die "the package's dependencies ($depends) miss a library the programs load"
    echo "every library the programs load is a declared dependency: $depends"
}

# Unpacks the package into a scratch root (no installation on this machine) and runs the
# installed programs on an installed example, reads the installed manual page and the guide.
install_check() {
    local deb=${1:-}
    [[ -n $deb ]] || deb=$(package_file)
    local scratch
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    say "unpacking $deb into a scratch root"
    dpkg-deb -x "$deb" "$scratch"
    local bin=$scratch/usr/bin doc=$scratch/usr/share/doc/tesrad
    local out
    for program in TesraD32 TesraD; do
        [[ -x $bin/$program ]] || die "the package has no usr/bin/$program"
        # Standard output is a DOS text stream: its lines end in CR LF.
        out=$(cd "$scratch" && "$bin/$program" "$doc/examples/hello.qel" package | tr -d '\r')
        [[ $out == "Hello package!" ]] || die "installed $program printed: $out"
        echo "installed $program runs examples/hello.qel: $out"
    done
    out=$(printf 'printf("%%s %%d\\n", _argv[1], 6 * 7);' | "$bin/TesraD32" - stdin | tr -d '\r')
    [[ $out == "stdin 42" ]] || die "installed TesraD32 - printed: $out"
    echo "installed TesraD32 runs a script from standard input: $out"
    [[ -f $doc/guide.md ]] || die "the package has no guide"
    out=$("$bin/TesraD32" "$doc/examples/wordcount.qel" "$doc/guide.md" 3 | tr -d '\r')
    [[ $out =~ ^[0-9]+\ words ]] || die "installed TesraD32 examples/wordcount.qel printed: $out"
    printf 'installed TesraD32 runs examples/wordcount.qel on the installed guide:\n%s\n' "$out"
    # The installed program (stripped) binds a script into a program of its own.
    (cd "$scratch" && "$bin/TesraD32" /BIND=upcase.exe "$doc/examples/upcase.qel" >/dev/null)
    out=$(echo bound | "$scratch/upcase.exe" | tr -d '\r')
    [[ $out == "BOUND" ]] || die "a program bound by the installed TesraD32 printed: $out"
    echo "installed TesraD32 binds examples/upcase.qel into a program: $out"
    for program in TesraD32 TesraD; do
        out=$("$bin/$program" "$doc/examples/machinecode.qel" 40 2 | tr -d '\r')
        [[ $out == "40 + 2 = 42" ]] || die "installed $program examples/machinecode.qel printed: $out"
        echo "installed $program runs machine code (examples/machinecode.qel): $out"
    done
    check_dependencies "$deb" "$bin"
    tools/check-manual "$scratch/usr/share/man"
    zcat "$scratch/usr/share/man/man1/TesraD32.1.gz" | grep -q '^\.BR /usr/share/doc/tesrad/ ,' ||
        die "the installed manual page does not name /usr/share/doc/tesrad/ under SEE ALSO"
    echo "the installed manual page names the installed documents"
}
asan_build() { build "$asan_dir" "${asan_args[@]}"; }

# The tests of build/release need the test packages; the builds that install only what building
# needs (example, release) leave the tests out while those are missing.
tests_if_installed() {
    local p
    for p in "${test_packages[@]}"; do
        installed "$p" || {
            configure_extra=(-DBUILD_TESTING=OFF)
            return 0
        }
    done
}

[[ ${QEL_PGO:-1} == [01] ]] || die "QEL_PGO must be 0 (no profiles) or 1 (the default), not '${QEL_PGO}'"
[[ ${QEL_WERROR:-1} == [01] ]] || die "QEL_WERROR must be 0 (warnings) or 1 (errors), not '${QEL_WERROR}'"

cmd=${1:-}
(($# == 0)) || shift
werror_default=ON
[[ $cmd == example ]] && werror_default=OFF
case ${QEL_WERROR:-} in
0) werror=OFF ;;
1) werror=ON ;;
*) werror=$werror_default ;;
esac
configure_extra=()
train_on_golden=1

case $cmd in
deps) deps "$@" ;;
build)
    if (($# >= 1)) && grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fprofile-generate' "$1/CMakeCache.txt" 2>/dev/null; then
        say "$1 holds the instrumented build of an unfinished training: tools/build.sh release finishes it"
    fi
    build "$@"
    ;;
test)
    if (($# == 0)); then
        deps test
        configure_extra=(-DBUILD_TESTING=ON)
        release_build
        run_tests "$release_dir"
    else
        run_tests "$@"
    fi
    ;;
example)
    deps build
    tests_if_installed
    release_build
    say "running $release_dir/TesraD32 examples/hello.qel"
    "$release_dir/TesraD32" examples/hello.qel
    ;;
sanitize)
    deps test
    asan_build
    run_tests "$asan_dir"
    ;;
fuzz)
    deps
    build "$fuzz_dir" "${fuzz_args[@]}"
    fuzz_run "${1:-25}"
    ;;
format-check) format_check ;;
format) format ;;
package)
    deps
    package
    ;;
package-twice)
    deps
    package_twice
    ;;
install-check) install_check "$@" ;;
release)
    deps build
    tests_if_installed
    release_build "$@"
    ;;
ci)
    deps
    configure_extra=(-DBUILD_TESTING=ON)
    release_build
    configure_extra=()
    run_tests "$release_dir"
    asan_build
    run_tests "$asan_dir"
    build "$fuzz_dir" "${fuzz_args[@]}"
    fuzz_run 25
    format_check
    package_twice
    install_check
    ;;
help | -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"
    ;;
*)
    [[ -z $cmd ]] || printf 'tools/build.sh: unknown step "%s"\n\n' "$cmd" >&2
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}" >&2
    exit 2
    ;;
esac
