#!/usr/bin/env bash
# Installs one component of a build into a scratch root and checks that it holds exactly
# the expected files, so nothing is left out of a component or installed without one.
#   check-component.sh CMAKE BUILD-DIR COMPONENT|all EXPECTED-FILE...
set -u
cmake=$1 build=$2 component=$3
shift 3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
args=()
[ "$component" = all ] || args=(--component "$component")
DESTDIR=$root "$cmake" --install "$build" --prefix /usr "${args[@]}" >/dev/null || exit 1
diff <(printf '%s\n' "$@" | sort) <(cd "$root" && find . -type f -printf '/%P\n' | sort) || {
  echo "component $component: '<' expected but not installed, '>' installed but not expected"
  exit 1
}
