# shellcheck shell=bash
# Sourced by the shell scripts of tests/, bench/ and .ci/: the functions
# that more than one of them needs.

# The file where a script notes each failure besides saying it; none
# unless the script sets it after sourcing this file, as .ci/lib.sh does.
failure_trail=
note_failure() { # where command status
	[ -z "$failure_trail" ] || printf '%s: %s (exit %s)\n' "$@" >>"$failure_trail"
}

# Says what failed, on standard error, and exits 1; and notes it as a
# failed command, with the calls that led to it where it is in a function.
fail() {
	local where=${BASH_SOURCE[1]}:${BASH_LINENO[0]} i
	for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do
		where+=" (in ${FUNCNAME[i]}, from ${BASH_SOURCE[i + 1]}:${BASH_LINENO[i]})"
	done
	note_failure "$where" "fail ${1:-}" 1
	echo "FAIL: $*" >&2
	exit 1
}

# Runs one check of many: prints "ok: WHAT" or "FAIL: WHAT", and sets
# failed=1 when it fails, so that a script runs every check and then
# exits "$failed".
failed=0
check() { # description command [arg ...]
	local what=$1
	shift
	if "$@"; then
		echo "ok: $what"
	else
		echo "FAIL: $what"
		# shellcheck disable=SC2034 # read by the script that sources this
		failed=1
	fi
}
