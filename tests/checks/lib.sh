# shellcheck shell=bash
# Sourced by the shell scripts of tests/, bench/ and .ci/: the functions
# that more than one of them needs.

# Says what failed, on standard error, and exits 1.
fail() {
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
