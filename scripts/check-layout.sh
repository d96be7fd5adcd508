#!/usr/bin/env bash
# Checks the tree's naming and include rules (README, "Architecture"):
#  - a C++ file is named in PascalCase, except a program's main file in a tools/ folder,
#    named after the program in lower case with hyphens;
#  - scripts and pages, and folders, are in lower case with hyphens (a fuzz target's seeds
#    are in a folder named as the target);
#  - every include in quotes names a part ("sync/…", "framework/…", …) and a file there.
# Prints each breach and exits 1 if there is any.
set -u
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "layout: skipped: not a git checkout, so there is no list of tracked files" >&2
    exit 77
fi
declare -A part=([common]=common [platform]=platform [framework]=framework [host]=host [sim]=sim
                 [sync]=sync-plugin [content]=content-plugin [fuzz]=fuzz [tests]=tests)
bad=0
breach() { echo "$1"; bad=1; }

while IFS= read -r file; do
    name=${file##*/}
    dir=${file%/*}; [[ $file == */* ]] || dir=.
    case $file in
        */tools/*.cpp) [[ $name =~ ^[a-z][a-z0-9-]*\.cpp$ ]] || breach "$file: a program's file is named after the program" ;;
        *.cpp | *.h | *.c) [[ $name =~ ^[A-Z][A-Za-z0-9]*\.(cpp|h|c)$ ]] || breach "$file: not PascalCase" ;;
        *.sh | *.py | *.js) [[ $name =~ ^[a-z][a-z0-9-]*\.(sh|py|js)$ ]] || breach "$file: not lower case with hyphens" ;;
    esac
    if [[ $dir != fuzz/seeds/* && $dir != . ]]; then
        [[ $dir =~ ^[a-z0-9./-]+$ ]] || breach "$file: folder not lower case with hyphens"
    fi
    case $file in
        *.cpp | *.h | *.c)
            while IFS= read -r included; do
                prefix=${included%%/*}
                folder=${part[$prefix]:-}
                if [[ -z $folder || $included != */* ]]; then
                    breach "$file: include \"$included\" does not name its part"
                elif [[ ! -f $folder/${included#*/} ]]; then
                    breach "$file: include \"$included\" names no file"
                fi
            done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
            ;;
    esac
done < <(git ls-files -- . ':!shared' ':!.ci' ':!.gitignore')
exit $bad
