# shellcheck shell=bash
# Sourced by the gates that check what a user builds: Release builds of
# strdemo without tests, made afresh, and lintian on their packages.

# A Release build of the program alone, made afresh in a folder, with
# cmake's further arguments (a toolchain, say).
release_build() { # build-folder [cmake-arg ...]
	rm -rf "$1"
	cmake -S . -B "$1" "${@:2}" >/dev/null
	cmake --build "$1" --target strdemo
}

# lintian, with every tag shown (-I --pedantic), fails on any tag that
# packaging/lintian-overrides does not override; and each override there
# has its reason in the comment above it.
lint_deb() { # package.deb ...
	awk '/^#/ { reason = 1; next }
		NF && !reason { print FILENAME ":" FNR ": no reason above: " $0;
		                bad = 1 }
		{ reason = 0 }
		END { exit bad }' packaging/lintian-overrides ||
		fail "packaging/lintian-overrides: an override without a reason"
	lintian -I --pedantic --fail-on error,warning,info,pedantic "$@"
}
