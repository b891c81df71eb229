# shellcheck shell=bash
# Sourced by the gates that check what a user builds: Release builds of
# strdemo without tests, made afresh, for Linux in $1 and for Windows in
# $1-win32.
release_builds() { # build-folder
	rm -rf "$1" "$1-win32"
	cmake -S . -B "$1" >/dev/null
	cmake --build "$1" --target strdemo
	cmake -S . -B "$1-win32" --toolchain cmake/i686-w64-mingw32.cmake \
		>/dev/null
	cmake --build "$1-win32" --target strdemo
}

# The packages, from such builds in $1 and $1-win32.
make_packages() { # build-folder
	release_builds "$1"
	(cd "$1" && cpack && cpack -G DEB)
	(cd "$1-win32" && cpack)
}
