# shellcheck shell=bash
# Sourced by the gates that read an ELF program's hardening back.

# Debian's hardening-check: "yes" for each of its checks, with the
# exceptions below.
hardening_check() { # program
	local out what help skip=(--nocfprotection)
	# Control flow integrity reads "no" for every program on Debian 12 and
	# 13, whose C start files (Scrt1.o, crti.o) carry no IBT or
	# shadow-stack property, so the linker drops it; check-elf looks at the
	# program's own functions instead.  Branch protection (BTI and PAC) is
	# arm64's, and reads "no" for other programs: where the checker has
	# it, it is skipped unless the program is arm64's.  A check not
	# skipped that reads "no" makes the checker fail.
	help=$(hardening-check --help 2>&1 || true)
	if [[ $help == *--nobranchprotection* ]] &&
		! readelf -hW "$1" | grep -q 'Machine:.*AArch64'; then
		skip+=(--nobranchprotection)
	fi
	out=$(hardening-check "${skip[@]}" "$1") || fail "hardening-check: $out"
	echo "$out"
	for what in "Position Independent Executable" "Stack protected" \
		"Fortify Source functions" "Read-only relocations" \
		"Immediate binding"; do
		grep -q "^ $what: yes" <<<"$out" || fail "$1: $what"
	done
	# "unknown" where no stack frame is large enough to need a probe.
	grep -Eq '^ Stack clash protection: (yes|unknown)' <<<"$out" ||
		fail "$1: stack clash protection"
}
