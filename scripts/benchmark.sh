#!/bin/bash
# The cleaner's benchmark: seeded, reproducible junk trees in the sandbox's
# temporary folder (category 1), every operation timed in one run, the rounds
# alternating, against the floors: native du -sb and rm -rf, a plain platform
# walk, the same walk with the measurement's attribute writes, a plain direct
# platform delete. Prints medians, ratios to each floor, cost per file and
# peak memory; then the rule engine on a generated rule file of 4,000 entries
# in the shape of the community database, with the 100,000-file tree below
# the folders its entries name, against reading the file whole and the plain
# walk and delete of the same files; then the scans of one very deep chain of
# folders; then the open of a rule file with the community database's mix of
# keys (bench/real_mix_rules.awk), once and twice over, five runs each.
# Usage: benchmark.sh [RUNS] [all|trees|rules|open|million] (default 3 runs of
# all; "trees": the category exports on the trees and flat folders only;
# "rules": the rule engine's part only; "open": the real mix's open only;
# "million": asked for alone, never part of all, the preview scan and clean of
# 1,000,000 files against the same of 100,000, per file)
set -euo pipefail
runs="${1:-3}"
part="${2:-all}"
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

c="$WINEPREFIX/drive_c"
temp="$c/users/$(id -un)/Temp"
junk="$temp/bench"
junk_windows='C:\users\'"$(id -un)"'\Temp\bench'
templates="$BUILD_DIR/bench-trees"  # outside the prefix: never reached by the cleaner
# The engine is measured on the 64-bit build, which runs natively everywhere:
# under emulation the 32-bit one would measure the emulator.
bench_build="$BUILD_DIR/x86_64"

# FILES small files (100 to 999 bytes), 20 a folder, 50 folders a parent
# (by perl, which every Debian has: a million files in seconds, not minutes).
make_tree() {
    mkdir -p "$1"
    perl -e '
        my ($dir, $files) = @ARGV;
        for my $leaf (0 .. $files / 20 - 1) {
            my $parent = "$dir/p" . int($leaf / 50);
            my $folder = "$parent/f" . ($leaf % 50);
            mkdir $parent;
            mkdir $folder or die "$folder: $!\n";
            for my $file (1 .. 20) {
                open(my $handle, ">", "$folder/e$file.tmp") or die "$folder/e$file.tmp: $!\n";
                truncate($handle, 100 + $leaf * 37 % 900) or die "$!\n";
                close $handle;
            }
        }' "$1" "$2"
}
# A chain of DEPTH nested folders with a 1,000-byte file every 100 levels.
make_chain() {
    local dir="$1" depth="$2" level chain=""
    for ((level = 1; level <= depth; level++)); do
        chain+="/d"
        ((level % 100 == 0)) && mkdir -p "$dir$chain" && truncate -s 1000 "$dir$chain/f"
    done
    mkdir -p "$dir$chain"
}
# A rule file of 4,000 entries shaped like the community database: 3.5 FileKeys
# an entry, 40% of their paths with a wildcard folder segment, 15% of entries
# with a RegKey, 75% with DetectFile, 30% with Detect, 1% with an ExcludeKey;
# the 100,000 files (20 a folder) below the first two FileKeys' folders, and
# the registry keys the Detect-only entries need as a .reg file.
make_rules() {
    local rules="$1" tree="$2" reg="$3"
    awk -v rules="$rules" -v reg="$reg" 'BEGIN {
        root = "%LocalAppData%\\KvBench"
        printf "; generated for the benchmark\r\n" > rules
        printf "Windows Registry Editor Version 5.00\r\n\r\n" > reg
        for (i = 0; i < 4000; i++) {
            printf "[Bench App %d *]\r\n", i > rules
            printf (i % 8 == 0 ? "Section=Games\r\n" : "LangSecRef=3021\r\n") > rules
            if (i % 4 != 3) printf "DetectFile=%s\\app%d\r\n", root, i > rules
            if (i % 10 < 3) {
                printf "Detect=HKCU\\Software\\KvBench\\app%d\r\n", i > rules
                if (i % 4 == 3) printf "[HKEY_CURRENT_USER\\Software\\KvBench\\app%d]\r\n\r\n", i > reg
            }
            keys = i % 2 == 0 ? 4 : 3
            for (k = 0; k < keys; k++) {
                folder = (i * 4 + k) % 5 < 2 ? sprintf("%s\\app%d\\v*\\c%d", root, i, k) : sprintf("%s\\app%d\\c%d", root, i, k)
                masks = k % 3 == 0 ? "*.tmp" : (k % 3 == 1 ? "*" : "e1*.tmp;e2*.tmp;*.tmp")
                printf "FileKey%d=%s|%s%s\r\n", k + 1, folder, masks, k == 1 ? "|RECURSE" : "" > rules
            }
            if (i % 20 < 3) printf "RegKey1=HKCU\\Software\\KvBench\\app%d\\Cache\r\n", i > rules
            if (i % 100 == 0) printf "ExcludeKey1=FILE|%s\\app%d\\c0|e1.tmp\r\n", root, i > rules
            printf "\r\n" > rules
        }
    }'
    local j i k folder
    for ((j = 0; j < 5000; j++)); do
        i=$((j % 4000)) k=$((j / 4000))
        if (((i * 4 + k) % 5 < 2)); then folder="$tree/app$i/v1/c$k"; else folder="$tree/app$i/c$k"; fi
        mkdir -p "$folder"
        (cd "$folder" && truncate -s $((100 + j * 37 % 900)) $(seq -f 'e%g.tmp' 1 20))
    done
}
# The real mix's rule file, SCALE times over, at C:\kvbench-mixSCALE.ini, with
# the folders and registry keys of the entries it makes detected here.
make_mix_rules() {
    local scale="$1" work="$SANDBOX/mix" user_profile="$c/users/$(id -un)" folder
    mkdir -p "$work"
    awk -v scale="$scale" -v rules="$c/kvbench-mix$scale.ini" -v reg="$work/mix$scale.reg" \
        -v dirs="$work/mix$scale.dirs" -f "$REPO_ROOT/bench/real_mix_rules.awk"
    while IFS= read -r folder; do
        folder="$(sed -e "s|^%LocalAppData%|$user_profile/AppData/Local|; s|^%AppData%|$user_profile/AppData/Roaming|" \
                      -e "s|^%ProgramFiles%|$c/Program Files|; s|^%ProgramData%|$c/ProgramData|" \
                      -e "s|^%UserProfile%|$user_profile|; s|^%WinDir%|$c/windows|; s|^%SystemDrive%|$c|" \
                      -e "s|^%CommonProgramFiles%|$c/Program Files/Common Files|; s|^%Public%|$c/users/Public|" \
                      -e 's|\\|/|g' <<<"$folder")"
        mkdir -p "$folder" && echo "${folder%/App[0-9]*}" >>"$work/made"  # its Vendor folder is ours
    done <"$work/mix$scale.dirs"
    cp "$work/mix$scale.reg" "$c/kvbench-mix.reg"
    (cd "$c" && "$KORVANE_WINE" reg import 'C:\kvbench-mix.reg' >/dev/null 2>&1)
}
remove_mix_rules() {
    local folder
    [ -f "$SANDBOX/mix/made" ] && while IFS= read -r folder; do
        rm -rf "$folder"
    done <"$SANDBOX/mix/made"
    rm -rf "$SANDBOX/mix" "$c"/kvbench-mix*
    (cd "$c" && "$KORVANE_WINE" reg delete 'HKCU\Software\KvMix' /f >/dev/null 2>&1) || true
}
# The open of the real mix, once and twice over, 5 runs each, alternating.
open_benchmark() {
    local results="$SANDBOX/bench-results" round scale
    make_mix_rules 1
    make_mix_rules 2
    : >"$results"
    for ((round = 1; round <= 5; round++)); do
        for scale in 1 2; do
            echo "read-file-x$scale $(timed_program read-file "C:\\kvbench-mix$scale.ini")" >>"$results"
            echo "rules-open-x$scale $(timed_program rules-open "C:\\kvbench-mix$scale.ini")" >>"$results"
        done
    done
    remove_mix_rules
    echo
    echo "== The real mix's open: 4,067 entries (x1) and 8,134 (x2) (median of 5 runs)"
    awk "$median_awk"'
        { if (!($1 in seconds)) name[++n] = $1; seconds[$1] = seconds[$1] " " $2 }
        END {
            for (i = 1; i <= n; i++) { m[name[i]] = median(seconds[name[i]]); printf "%-16s %9.3f s   runs:%s\n", name[i], m[name[i]], seconds[name[i]] }
            printf "rules-open x2 / x1: %.2f\n", m["rules-open-x2"] / m["rules-open-x1"]
        }' "$results"
}
make_flat() {
    mkdir -p "$1"
    (cd "$1" && truncate -s 300 $(seq -f 'e%g.tmp' 1 "$2"))
}
# A fresh copy of a template, written out before anything is timed: the
# writeback of a million new files would otherwise run beside the operation.
fresh_junk() {
    rm -rf "$junk" "$c/windows/temp"/*
    cp -a "$1" "$junk"
    sync
}

# The median of a space-separated list, for the tables' awk programs.
median_awk='
    function median(list,    values, count, i, j, t) {
        count = split(list, values, " ")
        for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (values[j] < values[i]) { t = values[i]; values[i] = values[j]; values[j] = t }
        return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
    }'

now() { date +%s.%N; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.6f", end - start }'; }
# One timed operation; prints "seconds peak".
run_operation() {
    local operation="$1" start
    case "$operation" in
        du) start=$(now); du -sb "$junk" >/dev/null; echo "$(since "$start") -" ;;
        rm) start=$(now); rm -rf "$junk"; echo "$(since "$start") -" ;;
        walk | walk-attributes | delete) timed_program "$operation" "$junk_windows" ;;
        read-file | rules-*) timed_program "$operation" 'C:\kvbench-rules.ini' ;;
        *) timed_program "$operation" 1 ;;
    esac
}
timed_program() {
    "$REPO_ROOT/scripts/wine-run" "$SANDBOX" "$bench_build/bin" cleaner_benchmark.exe "$1" "$2" |
        tr -d '\r' | sed 's/seconds=\([^ ]*\) .*peak=\([0-9]*\).*/\1 \2/'
}
destructive() { case "$1" in rm | delete | clean-* | rules-clean) return 0 ;; *) return 1 ;; esac; }

# Times OPERATIONS on TEMPLATE (FILES files) RUNS times, alternating; prints a table.
benchmark() {
    local title="$1" template="$2" files="$3"
    shift 3
    local operations=("$@") results="$SANDBOX/bench-results" round operation
    : >"$results"
    for ((round = 1; round <= runs; round++)); do
        fresh_junk "$template"
        for operation in "${operations[@]}"; do
            destructive "$operation" && fresh_junk "$template"
            echo "$operation $(run_operation "$operation")" >>"$results"
        done
    done
    echo
    echo "== $title (median of $runs runs)"
    awk -v files="$files" "$median_awk"'
        {
            if (!($1 in seconds)) name[++n] = $1
            seconds[$1] = seconds[$1] " " $2
            if ($3 != "-" && $3 + 0 > peak[$1] + 0) peak[$1] = $3
        }
        END {
            floors = "du rm walk walk-attributes delete read-file"
            nfloors = split(floors, floor, " ")
            for (i = 1; i <= n; i++) m[name[i]] = median(seconds[name[i]])
            printf "%-16s %9s %9s %9s", "operation", "seconds", "us/file", "peak MiB"
            for (f = 1; f <= nfloors; f++) if (floor[f] in m) printf " %9s", "/" floor[f]
            printf "\n"
            for (i = 1; i <= n; i++) {
                op = name[i]
                printf "%-16s %9.3f %9.1f %9s", op, m[op], m[op] * 1e6 / files, op in peak ? sprintf("%.1f", peak[op] / 1048576) : "-"
                for (f = 1; f <= nfloors; f++) if (floor[f] in m) printf " %9.2f", m[op] / m[floor[f]]
                printf "\n"
            }
        }' "$results"
}

echo "== Making the junk trees in $templates"
rm -rf "$templates"
rm -rf "$temp"/* "$c/windows/temp"/*
if [ "$part" = all ] || [ "$part" = trees ]; then
    make_tree "$templates/tree-10000" 10000
    make_tree "$templates/tree-100000" 100000
    make_flat "$templates/flat-1000" 1000
    make_flat "$templates/flat-16000" 16000
    # Junk from last month, as a user's is: the keep-recent runs (the front
    # ends' default) then judge every file and keep none.
    find "$templates" -type f -exec touch -d '30 days ago' {} +
    all=(du walk scan-preview scan-recent walk-attributes scan-classic rm delete clean-preview clean-recent clean-classic)
    benchmark "10,000 small files, 20 a folder" "$templates/tree-10000" 10000 "${all[@]}"
    benchmark "100,000 small files, 20 a folder" "$templates/tree-100000" 100000 "${all[@]}"
    flat=(walk scan-preview scan-recent delete clean-preview clean-recent clean-classic)
    benchmark "1,000 files in one folder" "$templates/flat-1000" 1000 "${flat[@]}"
    benchmark "16,000 files in one folder" "$templates/flat-16000" 16000 "${flat[@]}"
fi
if [ "$part" = all ] || [ "$part" = rules ]; then
    # The rule engine: the tree sits where the rule file's entries look.
    make_rules "$c/kvbench-rules.ini" "$templates/rules-tree" "$c/kvbench-rules.reg"
    (cd "$c" && "$KORVANE_WINE" reg import 'C:\kvbench-rules.reg' >/dev/null 2>&1)
    junk="$c/users/$(id -un)/AppData/Local/KvBench"
    junk_windows='C:\users\'"$(id -un)"'\AppData\Local\KvBench'
    benchmark "4,000 rule entries over 100,000 small files" "$templates/rules-tree" 100000 \
        read-file rules-open walk rules-scan delete rules-clean
    rm -rf "$junk" "$c/kvbench-rules.ini" "$c/kvbench-rules.reg"
    (cd "$c" && "$KORVANE_WINE" reg delete 'HKCU\Software\KvBench' /f >/dev/null 2>&1) || true
    junk="$temp/bench"
    junk_windows='C:\users\'"$(id -un)"'\Temp\bench'
fi
if [ "$part" = all ] || [ "$part" = open ]; then
    open_benchmark
fi
if [ "$part" = million ]; then
    # The same shape ten times over: the cost per file must not grow with the tree.
    make_tree "$templates/tree-100000" 100000
    make_tree "$templates/tree-1000000" 1000000
    find "$templates" -type f -exec touch -d '30 days ago' {} +
    million=(walk scan-preview delete clean-preview)
    benchmark "100,000 small files, 20 a folder" "$templates/tree-100000" 100000 "${million[@]}"
    mv "$SANDBOX/bench-results" "$SANDBOX/bench-results-100000"
    rm -rf "$templates/tree-100000"
    benchmark "1,000,000 small files, 20 a folder" "$templates/tree-1000000" 1000000 "${million[@]}"
    echo
    echo "== Per file, 1,000,000 files against 100,000 (medians)"
    awk "$median_awk"'
        FNR == 1 { tree++ }
        { if (!($1 in seconds1)) name[++n] = $1; if (tree == 1) seconds1[$1] = seconds1[$1] " " $2; else seconds2[$1] = seconds2[$1] " " $2 }
        END { for (i = 1; i <= n; i++) printf "%-16s %9.2f\n", name[i], (median(seconds2[name[i]]) / 1e6) / (median(seconds1[name[i]]) / 1e5) }
    ' "$SANDBOX/bench-results-100000" "$SANDBOX/bench-results"
    rm -f "$SANDBOX/bench-results-100000"
fi
if [ "$part" = all ]; then
    # Every platform call at depth d costs Wine time in d squared, so a pass
    # over the chain takes minutes: one run, scans only (us/file is per level).
    make_chain "$templates/chain-1900" 1900
    runs=1 benchmark "A chain of 1,900 nested folders" "$templates/chain-1900" 1900 walk scan-preview scan-classic
fi
rm -rf "$junk" "$templates"
