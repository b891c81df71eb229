# shellcheck shell=bash
# Sourced by the scripts in .ci, from the repository's top: strict mode,
# and what the gates share.
set -euo pipefail
# fail, check.
# shellcheck source=tests/checks/lib.sh
. tests/checks/lib.sh

# (getconf, not nproc, which macOS lacks: the hosted macOS job sources
# this file too.)
jobs=$(getconf _NPROCESSORS_ONLN)
# cmake --build, and so the workflow presets, build with every core.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# The three lines, each with its newline.
expected=$(<tests/expected.txt)$'\n'
export expected

# Under GitHub Actions, each step is a group of the log, folded until it
# is opened (the ::group:: and ::endgroup:: workflow commands); a step
# ends the one before it.
step() {
	if [ "${GITHUB_ACTIONS:-}" = true ]; then
		printf '::endgroup::\n::group::%s\n' "$*"
	else
		printf '\n==== %s\n' "$*"
	fi
}

# Each command that fails in a script, in a function of it or in a
# subshell (set -E), innermost first, is noted in $CI_TRAIL where .ci/run
# sets it: FILE:LINE: COMMAND (exit STATUS); and so is each fail.
set -E
trap 'note_failure "${BASH_SOURCE[0]}:$LINENO" "$BASH_COMMAND" "$?"' ERR
note_failure() { # where command status
	[ -z "${CI_TRAIL:-}" ] || printf '%s: %s (exit %s)\n' "$@" >>"$CI_TRAIL"
}
# tests/checks/lib.sh's fail, noted as a failed command, with the calls
# that led to it where it is in a function.
fail() {
	local where=${BASH_SOURCE[1]}:${BASH_LINENO[0]} i
	for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do
		where+=" (in ${FUNCNAME[i]}, from ${BASH_SOURCE[i + 1]}:${BASH_LINENO[i]})"
	done
	note_failure "$where" "fail ${1:-}" 1
	echo "FAIL: $*" >&2
	exit 1
}

# What .ci/run says of a gate that failed: its name, and the commands
# that failed in it; under GitHub Actions, outside every group, and as an
# error annotation besides, which the run's summary shows.
gate_failed() { # gate status seconds trail
	local trail
	trail=$(cat "$4" 2>/dev/null || true)
	[ -n "$trail" ] || trail="(none noted: the gate exited $2)"
	if [ "${GITHUB_ACTIONS:-}" = true ]; then
		echo "::endgroup::"
		# A workflow command's message escapes %, CR and LF.
		local message=${trail//%/%25}
		message=${message//$'\r'/%0D}
		echo "::error title=gate $1 failed::${message//$'\n'/%0A}"
	fi
	printf '\n==== gate %s FAILED (exit %s, after %s s); the commands that failed, innermost first:\n%s\n' \
		"$1" "$2" "$3" "$trail" >&2
}

# Runs a command with its output in a log, shown only if it fails.
quietly() {
	local log
	log=$(mktemp)
	"$@" >"$log" 2>&1 || fail "$* failed: $(tail -n 20 "$log")"
	rm -f "$log"
}

# The commands of the README's block marked <!-- ci: NAME --> on the line
# before it, one a line, with continued lines joined.
readme() { # name
	local block
	block=$(awk -v m="<!-- ci: $1 -->" '$0 == m { f = 1; next }
		f && /^```/ { if (b++) exit; next }
		b { if (sub(/\\$/, "")) { part = part $0; next }
		    print part $0; part = "" }' README.md)
	[ -n "$block" ] || fail "README: no block marked <!-- ci: $1 -->"
	printf '%s\n' "$block"
}

# "ARCH TRIPLET QEMU" for each line of .ci/architectures; with --other,
# less this machine's own architecture.
architectures() { # [--other]
	local native=
	[ "${1:-}" != --other ] || native=$(dpkg --print-architecture)
	awk -v native="$native" '!/^#/ && NF == 3 && $1 != native' \
		.ci/architectures
}

# Fails if ctest's output says that a test was skipped or did not run.
no_skips() { # ctest-output
	if grep -E '\*\*\*Skipped|\*\*\*Not Run' <<<"$1"; then
		fail "tests were skipped with every tool installed"
	fi
}

# Copies the work tree's files, committed or not, less what Git ignores,
# into a folder.
copy_tree() { # folder
	mkdir -p "$1"
	git ls-files -z --cached --others --exclude-standard |
		tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
		tar -C "$1" -xf -
}

# Removes the Wine prefix of a build folder whose tests have run (their
# last test ended its server), so that CI's folders do not each keep one.
drop_wine_prefix() { # build-folder
	rm -rf "$1/tests/wineprefix"
}

# Runs a command with Wine as the tests do (tests/wine-env), in a prefix of
# its own in a folder, then ends that prefix's server and removes the
# prefix.
in_wine() { # folder command [arg ...]
	local prefix=$PWD/$1/wineprefix status=0
	shift
	tests/wine-env "$prefix" "$@" || status=$?
	tests/wine-env "$prefix" wineserver -k 2>/dev/null || true
	tests/wine-env "$prefix" wineserver -w || true
	rm -rf "$prefix"
	return "$status"
}
