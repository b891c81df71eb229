# shellcheck shell=bash
# Sourced by the gates that check what a user builds: Release builds of
# strdemo without tests, made afresh, and their packages.

# A Release build of the program alone, made afresh in a folder, with
# cmake's further arguments (a toolchain, say).
release_build() { # build-folder [cmake-arg ...]
	rm -rf "$1"
	cmake -S . -B "$1" "${@:2}" >/dev/null
	cmake --build "$1" --target strdemo
}

# Release builds for Linux in $1 and for Windows in $1-win32.
release_builds() { # build-folder
	release_build "$1"
	release_build "$1-win32" --toolchain "$PWD/cmake/i686-w64-mingw32.cmake"
}

# The packages, from such builds: strdemo-VERSION-linux-ARCH.tar.gz and
# strdemo_VERSION-1_ARCH.deb in $1, strdemo-VERSION-win32.zip in $1-win32.
make_packages() { # build-folder
	release_builds "$1"
	(cd "$1" && cpack -G 'TGZ;DEB')
	(cd "$1-win32" && cpack)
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
