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
# the package does not override (packaging/debian/strdemo.lintian-overrides);
# and each override there has its reason in the comment above it.
lint_deb() { # package.deb ...
	overrides_have_reasons packaging/debian/strdemo.lintian-overrides
	lintian -I --pedantic --fail-on error,warning,info,pedantic "$@"
}

# Fails unless each override of lintian's in the files has its reason in
# the comment above it.
overrides_have_reasons() { # file ...
	awk '/^#/ { reason = 1; next }
		NF && !reason { print FILENAME ":" FNR ": no reason above: " $0;
		                bad = 1 }
		{ reason = 0 }
		END { exit bad }' "$@" ||
		fail "$*: a lintian override without a reason"
}

# project()'s version, as CMakeLists.txt gives it: what make-release and
# the release-files gate name the files by, read before anything is built
# (CMake reads the same line for the build itself).
project_version() {
	local version
	version=$(awk '/^project\(/ { p = 1 }
		p && $1 == "VERSION" { print $2; exit }
		p && /\)/ { exit }' CMakeLists.txt)
	[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] ||
		fail "CMakeLists.txt: project() has no VERSION N.N.N: '$version'"
	echo "$version"
}

# The commit whose tree the release is built from, and its source tarball
# made of: the tree of the work tree as copy_tree sees it (what Git tracks
# and what it does not ignore).  With STRDEMO_RELEASE_TAG set, that must be
# the tag vVERSION of project()'s version, which must be HEAD, with a work
# tree that is its tree; otherwise the release is refused.  Without it, HEAD
# where the work tree is HEAD's tree, and else a commit of the work tree on
# top of HEAD, made with a temporary index and SOURCE_DATE_EPOCH's time, so
# that the same work tree gives the same commit: no ref, and not the index,
# is changed.  GIT_DIR may name the repository (a bare one too) of a copy
# of the tree in the current folder.
source_commit() { # version
	local index tree head tag=${STRDEMO_RELEASE_TAG:-}
	if [ -n "$tag" ] && [ "$tag" != "v$1" ]; then
		fail "tag $tag is not project()'s version, v$1"
	fi
	index=$(mktemp)
	export GIT_WORK_TREE=$PWD
	GIT_INDEX_FILE=$index git read-tree HEAD
	GIT_INDEX_FILE=$index git add -A
	tree=$(GIT_INDEX_FILE=$index git write-tree)
	rm -f "$index"
	head=$(git rev-parse HEAD)
	if [ -n "$tag" ]; then
		# The release workflow's checkout of a pushed tag fetches it as
		# refs/tags/TAG, at the tag's commit (actions/checkout's
		# src/ref-helper.ts, getRefSpec(), at 1d3ddcd6f).
		git rev-parse -q --verify "refs/tags/$tag" >/dev/null ||
			fail "no tag $tag in this repository"
		[ "$(git rev-parse "$tag^{commit}")" = "$head" ] ||
			fail "tag $tag is not HEAD, $head"
		[ "$tree" = "$(git rev-parse "$tag^{tree}")" ] ||
			fail "the work tree is not the tree of tag $tag: $(git diff --stat "$tag" "$tree" | tail -n 1)"
		echo "$head"
	elif [ "$tree" = "$(git rev-parse "HEAD^{tree}")" ]; then
		echo "$head"
	else
		GIT_AUTHOR_NAME=strdemo GIT_AUTHOR_EMAIL=strdemo@example.com \
			GIT_COMMITTER_NAME=strdemo GIT_COMMITTER_EMAIL=strdemo@example.com \
			GIT_AUTHOR_DATE="@$SOURCE_DATE_EPOCH +0000" \
			GIT_COMMITTER_DATE="@$SOURCE_DATE_EPOCH +0000" \
			git commit-tree -p "$head" -m "The work tree of $head" "$tree"
	fi
}

# strdemo's source tarball, as the release has it, of a commit (as
# source_commit gives it): the tree in a folder strdemo-VERSION/.
source_tarball() { # file version commit
	git archive --format=tar --prefix="strdemo-$2/" "$3" | gzip -9n >"$1"
}

# The Debian packages of the source package (packaging/debian) of an orig
# tarball, strdemo_VERSION.orig.tar.gz, as dpkg-buildpackage builds them,
# with its further arguments (-aARCH, -B, build profiles), in the folder
# FOLDER: the tarball unpacked there, its packaging/debian as debian/, and
# what dpkg-buildpackage makes beside it, with build.log.  Unsigned, and
# without the build dependencies checked (-d): the caller has the tools
# that the build needs, and no tests are run (nocheck); nor dbgsym
# packages made (noautodbgsym).  The cmake build's folder is
# FOLDER/strdemo-VERSION/obj-TRIPLET (debhelper's), the host's GNU type.
debian_build() { # folder orig-tarball [dpkg-buildpackage-arg ...]
	local folder=$1 orig=$2 version tree
	version=${orig##*/strdemo_}
	version=${version%.orig.tar.gz}
	tree=$folder/strdemo-$version
	rm -rf "$folder"
	mkdir -p "$folder"
	cp "$orig" "$folder/"
	tar -C "$folder" -xzf "$orig"
	cp -r "$tree/packaging/debian" "$tree/debian"
	(cd "$tree" && DEB_BUILD_OPTIONS="nocheck noautodbgsym" \
		dpkg-buildpackage -us -uc -d "${@:3}") >"$folder/build.log" 2>&1 ||
		fail "dpkg-buildpackage ${*:3} in $folder: $(tail -n 30 "$folder/build.log")"
}
