# shellcheck shell=bash
# Sourced by the gates that work in a pristine Debian root, made once from
# Debian's packages with the same sources as this machine's apt, and kept
# as a tarball under build/.  The root gets this repository's files in
# /root/strdemo, and runs a script of them in .ci/root.

# Prints the tarball's path, making it first if it is not there.
debian_root() { # release (11, 12, 13)
	local release=$1 codename tar=build/debian-roots/debian-$1.tar
	case $release in
	11) codename=bullseye ;;
	12) codename=bookworm ;;
	13) codename=trixie ;;
	*) fail "no Debian release $release" ;;
	esac
	if [ ! -s "$tar" ]; then
		mkdir -p build/debian-roots
		debian_sources "$codename" >"build/debian-roots/debian-$release.sources"
		mmdebstrap --quiet --variant=apt --format=tar "$codename" \
			"$tar.part" "build/debian-roots/debian-$release.sources" >&2 ||
			fail "mmdebstrap could not make a Debian $release root ($codename)"
		mv "$tar.part" "$tar"
	fi
	echo "$tar"
}

# deb822 sources for a release: the archive and security mirrors that
# this machine's apt uses for its own release.  A machine whose apt names
# no archive for its release cannot make a root; one that names no
# security mirror makes a root without one, as its own is.
debian_sources() { # codename
	local host sites archive security
	# shellcheck source=/dev/null
	host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
	# $(RELEASE) and $(SITE) are apt's, not the shell's.
	# shellcheck disable=SC2016
	sites=$(apt-get indextargets --format '$(RELEASE) $(SITE)' 2>/dev/null || true)
	archive=$(awk -v r="$host" '$1 == r { print $2; exit }' <<<"$sites")
	security=$(awk -v r="$host-security" '$1 == r { print $2; exit }' <<<"$sites")
	[ -n "$archive" ] || fail "apt names no archive for Debian ${host:-(no codename)}" \
		"(apt-get indextargets); a Debian root takes its mirror from there"
	cat <<-SOURCES
		Types: deb
		URIs: $archive
		Suites: $1 $1-updates
		Components: main
		Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
	SOURCES
	[ -n "$security" ] || return 0
	cat <<-SOURCES

		Types: deb
		URIs: $security
		Suites: $1-security
		Components: main
		Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
	SOURCES
}

# A root unpacked afresh from a tarball, set up as a user's machine is (apt
# asks nothing, sudo is there, and the network is this machine's), with
# this repository's files as they are in the work tree, committed or not
# (less what Git ignores), in /root/strdemo.
unpack_root() { # tarball folder
	rm -rf "$2"
	mkdir -p "$2"
	tar -C "$2" -xf "$1"
	echo 'APT::Get::Assume-Yes "true";' >"$2/etc/apt/apt.conf.d/90ci"
	cp .ci/root/sudo "$2/usr/local/bin/sudo"
	cp /etc/resolv.conf "$2/etc/resolv.conf"
	# The certificate authorities that this machine adds to Debian's, for
	# a network that needs them, which ca-certificates takes in when it is
	# installed.
	if [ -d /usr/local/share/ca-certificates ]; then
		mkdir -p "$2/usr/local/share/ca-certificates"
		cp -r /usr/local/share/ca-certificates/. \
			"$2/usr/local/share/ca-certificates/"
	fi
	copy_tree "$2/root/strdemo"
}

# Runs a script of .ci/root in an unpacked root, in a mount namespace of
# its own so that its mounts end with it; the packages it downloads are
# kept beside the tarball for the next run.
in_root() { # folder tarball script [arg ...]
	local dir=$1 cache=${2%.tar}.cache script=$3
	shift 3
	mkdir -p "$cache"
	unshare -m --propagation private .ci/root/enter "$(realpath "$dir")" \
		"$(realpath "$cache")" bash "/root/strdemo/.ci/root/$script" "$@" \
		</dev/null
}
