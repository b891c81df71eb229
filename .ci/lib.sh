# shellcheck shell=bash
# Sourced by the scripts in .ci, from the repository's top: strict mode,
# and what the gates share.  On Linux alone.
set -euo pipefail
# The helpers that the tests' scripts share too: fail, check.
# shellcheck source=tests/checks/lib.sh
. tests/checks/lib.sh

jobs=$(nproc)
# cmake --build, and so the workflow presets, build with every core.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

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
failure_trail=${CI_TRAIL:-}
set -E
trap 'note_failure "${BASH_SOURCE[0]}:$LINENO" "$BASH_COMMAND" "$?"' ERR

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

# Each gate is one file, .ci/gates/GATE, and says in its header (the
# comment lines at its top) what CI does with it, each in lines of their
# own:
#   # ci-order: N             .ci/run runs it in the order of N, which no
#                             other gate has;
#   # ci-job: JOB TIER [ARG]  the hosted job that runs it, as GATE=ARG
#                             where ARG is given, and the job's tier (draft
#                             or full, .ci/jobs); one line for each ARG;
#   # ci-needs: PACKAGE ...   the Debian packages that it needs besides
#                             every gate's, as .ci/install reads them
#                             (gate_packages); a comment line above says
#                             why, where what the gate checks does not.
# A gate with no ci-job line runs only where it is named; every other has
# a ci-order.  The first line of a gate's "# usage:" is what .ci/run --list
# shows of it, where it runs only where named or takes an argument.  The gates of one job run one after another, on what the job
# installs once for them and the builds they share; each other job runs in
# parallel with it.

# The ci- lines of the gates' headers, each as "GATE KEY VALUE ...".
gate_headers() {
	awk 'FNR == 1 { gate = FILENAME; sub(/.*\//, "", gate); head = 1 }
		head && !/^#/ { head = 0 }
		head && /^# ci-[a-z]+:/ {
			sub(/^# ci-/, ""); sub(/:/, ""); print gate, $0
		}' .ci/gates/*
}

# What .ci/run runs by default, in its order: "GATE[=ARG] JOB TIER" a
# line.  Fails, naming the gate, on a header that breaks the rules above.
gate_runs() {
	gate_headers | awk '
		function bad(why) {
			print ".ci/gates/" $1 ": its ci-" $2 " line: " why >"/dev/stderr"
			failed = 1; exit
		}
		$2 == "order" {
			if (NF != 3 || $3 !~ /^[0-9]+$/) bad("not ci-order: N")
			if ($1 in order) bad("a second ci-order")
			if ($3 in by) bad("the order of " by[$3] " too")
			order[$1] = $3; by[$3] = $1; next
		}
		$2 == "job" {
			if (NF < 4 || NF > 5 || $4 !~ /^(draft|full)$/)
				bad("not ci-job: JOB TIER [ARG], TIER draft or full")
			if (($3 in tier) && tier[$3] != $4) bad("job " $3 " in two tiers")
			tier[$3] = $4
			run[$1, ++runs[$1]] = $1 (NF == 5 ? "=" $5 : "") " " $3 " " $4
			next
		}
		$2 != "needs" { bad("no such key") }
		END {
			if (failed) exit 1
			for (g in runs) if (!(g in order)) {
				print ".ci/gates/" g ": a ci-job but no ci-order" >"/dev/stderr"
				exit 1
			}
			for (g in order) if (!(g in runs)) {
				print ".ci/gates/" g ": a ci-order but no ci-job" >"/dev/stderr"
				exit 1
			}
			for (g in runs) for (i = 1; i <= runs[g]; i++)
				print order[g], i, run[g, i]
		}' | sort -k1,1n -k2,2n | cut -d' ' -f3-
}

# The packages that a gate's header names, one a line.
gate_needs() { # gate
	gate_headers | awk -v gate="$1" '$1 == gate && $2 == "needs" {
		for (i = 3; i <= NF; i++) print $i }'
}

# What every gate needs; each gate's header names what it needs besides.
every_gate=(cmake make g++ git ca-certificates)

# The packages that a gate needs besides every gate's, one a line: its
# header's, where @GATE stands for what that gate needs, and cross for the
# cross compilers of .ci/architectures.txt (g++-TRIPLET), less this
# machine's.
gate_packages() { # gate
	local word
	gate_needs "$1" | while read -r word; do
		case $word in
		@*) gate_packages "${word#@}" ;;
		cross) architectures --other | awk '{ print "g++-" $2 }' ;;
		*) echo "$word" ;;
		esac
	done
}

# Of the packages that a gate needs, every gate's included, those that
# dpkg does not have installed, one a line.
gate_missing() { # gate
	local pkg
	{
		printf '%s\n' "${every_gate[@]}"
		gate_packages "$1"
	} | sort -u | while read -r pkg; do
		[[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true) == ii* ]] ||
			echo "$pkg"
	done
}

# "ARCH TRIPLET QEMU" for each line of .ci/architectures.txt; with --other,
# less this machine's own architecture.
architectures() { # [--other]
	local native=
	[ "${1:-}" != --other ] || native=$(dpkg --print-architecture)
	awk -v native="$native" '!/^#/ && NF == 3 && $1 != native' \
		.ci/architectures.txt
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
