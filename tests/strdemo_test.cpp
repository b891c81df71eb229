// Runs strdemo as a child process with chosen descriptors and terminals and
// checks the bytes that reach each of them.
//
// usage: strdemo_tests [gtest options] -- command [arg ...]
//
// The command is the program, with a launcher in front of it if it needs
// one.  Built as strdemo_wine_tests, for the Windows build run under Wine,
// it leaves out the cases that cannot be run there and adds the ones for
// Wine's console.

#include "runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __FreeBSD__
// sys/param.h first, as statfs(2) includes them.
#include <sys/param.h>

#include <sys/mount.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace harness;
using harness::case_name;
// gtest prints a case by calling PrintTo, which it finds by argument-
// dependent lookup in the namespace of the case's type, this one; the
// using-declaration puts harness's PrintTo, which prints the case's name,
// here.
using harness::PrintTo;
using namespace std::chrono_literals;

std::vector<std::string> command;
constexpr bool wine = STRDEMO_TESTS_WINE;

// The marks of the rows that a build leaves out, each with its reason
// (tests/README.md, "Left out, or skipped").  A build with coverage
// counters writes them to a file of its own at exit.
constexpr bool coverage = STRDEMO_TESTS_COVERAGE;
// The cases that preload a library into the program, which this build may
// not be able to do (runner.h, can_preload).
const bool preloads = can_preload();

// /dev/full, strace and PID namespaces are Linux's: the cases that need
// them are left out off Linux (macOS, FreeBSD).
#ifdef __linux__
constexpr bool linux_only = true;
#else
constexpr bool linux_only = false;
#endif

// A row where the program leads the session that its terminal shows: left
// out on FreeBSD, which may throw away the terminal's unread output at the
// leader's exit (runner.cpp, lead).
#ifdef __FreeBSD__
constexpr bool not_freebsd = false;
#else
constexpr bool not_freebsd = true;
#endif

// What a file keeps of the output under a file-size limit of limit bytes:
// as much as fits, where the kernel cuts the write that crosses the limit
// short (Linux; on FreeBSD, UFS).  FreeBSD's ZFS fails that write
// whole, with EFBIG, and keeps only the lines before it
// (freebsd/freebsd-src, sys/contrib/openzfs: zfs_write's
// zn_rlimit_fsize_uio is vn_rlimit_fsize, which passes no residual to
// sys/kern/vfs_vnops.c's vn_rlimit_fsizex; sys/ufs/ffs/ffs_vnops.c's
// ffs_write passes one, and is cut short).
std::string
kept_under(size_t limit, const std::string &out)
{
#ifdef __FreeBSD__
	struct statfs fs;
	if (statfs(temp_folder().c_str(), &fs) == 0 &&
	    std::strcmp(fs.f_fstypename, "zfs") == 0) {
		std::string whole;
		for (const std::string &line : lines())
			if (whole.size() + line.size() + 1 <= limit)
				whole += line + "\n";
			else
				break;
		return whole;
	}
#endif
	return out.substr(0, limit);
}

const std::string title_sequence = "\033]0;" + title() + "\007";
// A write that takes all of the title sequence but its last byte, the BEL.
const std::string all_but_the_bel = std::to_string(title_sequence.size() - 1);
std::string
expected()
{
	return output(wine ? "\r\n" : "\n");
}

Result
run(const Spawn &s)
{
	return harness::run(s, command);
}

// The cases of a table that this build can run.
template <class Case>
std::vector<Case>
runnable(const std::vector<Case> &cases)
{
	std::vector<Case> v;
	for (const Case &c : cases)
		if (wine ? c.under_wine : c.native)
			v.push_back(c);
	return v;
}

// Wine's console on a Unix terminal wraps each write in escape sequences
// that hide and show the cursor, and puts a CR before each CR LF; this is
// the text without them.
std::string
shown(const std::string &terminal)
{
	static const std::regex console(R"(\x1b\[\?25[lh]|\r(?=\r\n))");
	return wine ? std::regex_replace(terminal, console, "") : terminal;
}

std::vector<std::string>
many_args()
{
	std::vector<std::string> v;
	for (int i = 0; i < 1000; i++)
		v.push_back("arg" + std::to_string(i));
	return v;
}

const std::vector<std::string> odd_args = {
    "",
    "-",
    "--",
    "--help",
    "-h",
    "/?",
    "%s%n%s%n",
    "\n",
    "\t \r",
    "\x1b]0;x\x07",
    "\xff\xfe\x80",
    "caf\xc3\xa9",
    "*",
    "a b \"c\" d",
    std::string(4000, 'x'),
};

// A row of a table: its name, how the program is run, and which builds run
// it: native ones, and the Windows build under Wine where under_wine says
// so (tests/README.md, "The case tables", says why).
struct StreamCase {
	const char *name;
	Spawn spawn;
	bool native = true;
	bool under_wine = false;
};

class Output : public testing::TestWithParam<StreamCase>
{
};

// Whatever the arguments, a file or a pipe gets exactly the three lines.
TEST_P(Output, IsExactlyTheThreeLines)
{
	Result r = run(GetParam().spawn);
	expect_clean_exit(r);
	EXPECT_EQ(r.out, expected());
}

INSTANTIATE_TEST_SUITE_P(Streams, Output,
			 testing::ValuesIn(runnable<StreamCase>({
			     {.name = "file_no_args",
			      .spawn = {.out = Out::file},
			      .under_wine = true},
			     {.name = "file_many_args",
			      .spawn = {.out = Out::file, .args = many_args()},
			      .under_wine = true},
			     {.name = "file_odd_args",
			      .spawn = {.out = Out::file, .args = odd_args},
			      .under_wine = true},
			     {.name = "pipe_no_args",
			      .spawn = {.out = Out::pipe},
			      .under_wine = true},
			     {.name = "pipe_many_args",
			      .spawn = {.out = Out::pipe, .args = many_args()},
			      .under_wine = true},
			     {.name = "pipe_odd_args",
			      .spawn = {.out = Out::pipe, .args = odd_args},
			      .under_wine = true},
			 })),
			 case_name<StreamCase>);

// How much of the title sequence reaches the terminal: none of it, the whole,
// only a start of it (the wait for the rest given up), or exactly its first
// bytes.  Whatever follows is the lines, where standard output is the
// terminal (Out::terminal) and the program is not stopped.
struct TitleShown {
	enum Kind { none, whole, start, first } kind = none;
	size_t bytes = 0;
};
constexpr TitleShown whole_title = {TitleShown::whole};
constexpr TitleShown title_start = {TitleShown::start};
constexpr TitleShown
first_bytes_of_title(size_t n)
{
	return {TitleShown::first, n};
}

// Under a TtyScript, the polls of the wait for the rest of the title: each
// without a bound, or else exactly the timeouts of exactly, in
// milliseconds, in order (what the program asks for, not time measured);
// and no more than at_most of them.
struct Polls {
	bool unbounded = false;
	std::vector<int> exactly;
	size_t at_most = SIZE_MAX;
};

// Where the title and the lines go, for one arrangement of terminals.
struct TitleCase {
	const char *name;
	Spawn spawn;
	TitleShown title;
	// The program is stopped by the terminal once the title is written,
	// as any background job that writes its lines there under tostop.
	bool stopped_after_title = false;
	Polls polls;
	bool native = true;
	// Wine's console takes its terminal from the standard handles, so a
	// terminal on standard output is its console, controlling or not.
	bool under_wine = false;
};

class Title : public testing::TestWithParam<TitleCase>
{
};

// The polls of the wait for the rest of the title, as c says.
void
expect_polls(const Polls &c, const Result &r)
{
	if (c.unbounded) {
		EXPECT_FALSE(r.tty_polls.empty());
		for (int t : r.tty_polls)
			EXPECT_LT(t, 0) << "a poll of " << t << " ms";
	}
	if (!c.exactly.empty()) {
		EXPECT_EQ(r.tty_polls, c.exactly)
		    << "the polls' timeouts, in ms";
	}
	EXPECT_LE(r.tty_polls.size(), c.at_most) << "polls of the wait";
}

// The bytes of s, with each control byte as \xNN, so that a failure shows
// what reached a terminal.
std::string
visible(const std::string &s)
{
	std::string v;
	for (const char c : s) {
		const auto ch = static_cast<unsigned char>(c);
		if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
			v += static_cast<char>(ch);
		} else {
			char hex[5];
			(void)std::snprintf(hex, sizeof hex, "\\x%02x", ch);
			v += hex;
		}
	}
	return v;
}

// The title goes to the controlling terminal of a foreground job, before
// the lines, and never into standard output or standard error; a terminal
// that takes only part of it gets the rest when it has room, as long as it
// takes if it is standard output too, and for a short while if not, unless
// it hangs up or fails, or a poll fails, which ends the wait.
TEST_P(Title, GoesOnlyToTheControllingTerminal)
{
	const TitleCase &c = GetParam();
	if (in_pid_namespace(c.spawn.job)) {
		if (const std::string why = no_pid_namespace(); !why.empty())
			GTEST_SKIP() << why;
	}
	Result r = run(c.spawn);
	SCOPED_TRACE("the terminal got \"" + visible(r.terminal) + "\"");
	if (c.stopped_after_title) {
		EXPECT_TRUE(r.stopped) << describe(r);
		EXPECT_EQ(r.err, "");
	} else {
		expect_clean_exit(r);
	}
	const bool lines_shown =
	    c.spawn.out == Out::terminal && !c.stopped_after_title;
	const std::string lines = lines_shown ? expected() : "";
	const std::string terminal = shown(r.terminal);
	switch (c.title.kind) {
	case TitleShown::none:
		EXPECT_EQ(terminal, lines);
		break;
	case TitleShown::whole:
		EXPECT_EQ(terminal, title_sequence + lines);
		break;
	case TitleShown::start:
		ASSERT_TRUE(terminal.ends_with(lines));
		EXPECT_LT(terminal.size() - lines.size(),
			  title_sequence.size());
		EXPECT_TRUE(title_sequence.starts_with(
		    terminal.substr(0, terminal.size() - lines.size())));
		break;
	case TitleShown::first:
		EXPECT_EQ(terminal,
			  title_sequence.substr(0, c.title.bytes) + lines);
		break;
	}
	if (c.spawn.out == Out::closed) {
		EXPECT_EQ(r.out, "");
	} else if (!lines_shown && !c.stopped_after_title) {
		EXPECT_EQ(r.out, expected());
	}
	expect_polls(c.polls, r);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Title,
    testing::ValuesIn(runnable<TitleCase>({
	// Standard error on the terminal shows that nothing goes there.
	{.name = "controlling_terminal",
	 .spawn = {.err_to_terminal = true, .job = Job::foreground},
	 .title = whole_title,
	 .under_wine = true},
	{.name = "stdout_is_the_controlling_terminal",
	 .spawn = {.out = Out::terminal, .job = Job::foreground},
	 .title = whole_title,
	 .under_wine = true},
	// Started by a terminal emulator (xterm -e) or by ssh -t, it leads the
	// session that the terminal controls.  Wine's console is the same
	// either way.
	{.name = "session_leader",
	 .spawn = {.out = Out::terminal, .job = Job::session_leader},
	 .title = whole_title,
	 .native = not_freebsd},
	// A terminal on standard output is no controlling terminal.
	{.name = "stdout_is_a_terminal_not_controlling",
	 .spawn = {.out = Out::terminal}},
	// With standard input closed (<&-) the terminal opens as descriptor
	// 0, which is a descriptor like any other.
	{.name = "stdin_closed",
	 .spawn = {.in_closed = true,
		   .err_to_terminal = true,
		   .job = Job::foreground},
	 .title = whole_title},
	// A command of a shell script or a make recipe is in the foreground
	// group without leading it.
	{.name = "foreground_job_not_group_leader",
	 .spawn = {.job = Job::foreground_not_group_leader},
	 .title = whole_title},
	// No title from the background, whether or not a write there would
	// stop the job.
	{.name = "background_job",
	 .spawn = {.job = Job::background},
	 .under_wine = true},
	// With standard output closed too, the descriptor that the program
	// opens to look at the terminal takes its number, 1, and is closed
	// again whatever it found: the lines go nowhere, not to the terminal.
	{.name = "background_job_stdout_closed",
	 .spawn = {.out = Out::closed,
		   .err_to_terminal = true,
		   .job = Job::background}},
	// Not stopped by SIGTTOU either.
	{.name = "background_job_under_tostop",
	 .spawn = {.job = Job::background, .tostop = true},
	 .under_wine = true},
	// A job moved to the background under tostop between its look at the
	// foreground group and its write, which the preload stands in for: the
	// title step is not stopped, but the lines to the terminal are.
	{.name = "moved_to_background_before_the_title",
	 .spawn = {.out = Out::terminal,
		   .job = Job::background,
		   .tostop = true,
		   .seen_as_foreground = true},
	 .title = whole_title,
	 .stopped_after_title = true,
	 .native = preloads},
	// The same job, from a caller that ignores SIGTTOU (trap '' TTOU):
	// the title step leaves it ignored, as it found it, and so the lines
	// reach the terminal too.
	{.name = "moved_to_background_caller_ignores_sigttou",
	 .spawn = {.out = Out::terminal,
		   .job = Job::background,
		   .tostop = true,
		   .ignored = {SIGTTOU},
		   .seen_as_foreground = true},
	 .title = whole_title,
	 .native = preloads},
	// Moved to the background after the first write, which the terminal
	// took only in part: SIGTTOU stays ignored until the title is
	// finished, so the rest is written, and the job is not stopped.
	{.name = "moved_to_background_during_the_wait",
	 .spawn = {.job = Job::background,
		   .tostop = true,
		   .seen_as_foreground = true,
		   .tty = {.writes = "3,all"}},
	 .title = whole_title,
	 .native = preloads},
	// A container's first process, started with a terminal: PID 1 of its
	// namespace leads its session there, and so the foreground group.
	{.name = "container_first_process",
	 .spawn = {.err_to_terminal = true, .job = Job::container},
	 .title = whole_title,
	 .native = linux_only},
	// A background job in a PID namespace of its own, as in a sandbox,
	// whose group is made there: the foreground group, made outside, is 0
	// to it, and so not its own.  The Windows build has no process groups
	// to look at.
	{.name = "background_job_in_pid_namespace",
	 .spawn = {.job = Job::background_in_pid_namespace},
	 .native = linux_only},
	// Its group made outside the namespace, as the shell's job of
	// unshare --pid --fork strdemo > log &: both groups are 0 to it, so
	// it cannot tell where it is, and writes no title, under tostop too.
	{.name = "background_job_in_pid_namespace_group_made_outside",
	 .spawn = {.job = Job::background_in_pid_namespace_group_made_outside,
		   .tostop = true},
	 .native = linux_only},
	// Output stopped, as by ^S: the title is dropped, not waited for.
	// Linux's pseudo-terminal takes no write while stopped (torvalds/linux,
	// drivers/tty/pty.c, pty_write); macOS's queues it
	// (apple-oss-distributions/xnu, bsd/kern/tty.c, ttwrite), and the
	// program's exit then waits for it to drain.
	{.name = "suspended_terminal",
	 .spawn = {.job = Job::foreground, .suspended = true},
	 .native = linux_only,
	 .under_wine = true},
	// A terminal that takes only the start of the title: where it is
	// standard output too, the rest of the title is written as it
	// drains, and then the lines.  How a pseudo-terminal's queue fills is
	// the kernel's: the runner fills one to within a few bytes on Linux.
	{.name = "congested_stdout_is_the_terminal",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .congested = true,
		   .room_after = 100ms},
	 .title = whole_title,
	 .native = linux_only},
	// Where standard output is a file, and the terminal is not read
	// until the program has ended, the title is given up after a short
	// wait, and the program runs to the end (a wait without end would
	// run into the runner's guard against a hung child).
	{.name = "congested_stdout_is_a_file",
	 .spawn = {.job = Job::foreground, .congested = true},
	 .title = title_start,
	 .native = linux_only},
	// Input typed ahead, waiting, does not end the wait: it waits for room
	// to write, not for anything to read.  Where standard output is a
	// file, the terminal has room again 20 ms after the program opened
	// it, within the short wait, and the title comes out whole ...
	{.name = "congested_typed_ahead_stdout_is_a_file",
	 .spawn = {.job = Job::foreground,
		   .congested = true,
		   .room_after = 20ms,
		   .typed_ahead = "make\r"},
	 .title = whole_title,
	 .native = linux_only},
	// ... and where it is the terminal, the wait does not spin on the
	// input: each poll that returns lets a write take a byte at least, so
	// there are no more of them than the title has bytes.  The preload
	// only counts them.
	{.name = "congested_typed_ahead_stdout_is_the_terminal",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .congested = true,
		   .room_after = 100ms,
		   .typed_ahead = "make\r",
		   .tty = {.writes = "all"}},
	 .title = whole_title,
	 .polls = {.unbounded = true, .at_most = title_sequence.size()},
	 .native = preloads},
	// The terminal as a script plays it, by a preloaded stand-in.  One
	// byte a write, on standard output too: one whole sequence, then the
	// lines.
	{.name = "scripted_a_byte_at_a_time",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .tty = {.writes = "1"}},
	 .title = whole_title,
	 .native = preloads},
	// Where standard output is a file, the wait is bounded, and still
	// long enough for a terminal that has room again at once: the rest
	// goes out in one more write.
	{.name = "scripted_part_then_room_stdout_is_a_file",
	 .spawn = {.job = Job::foreground, .tty = {.writes = "3,all"}},
	 .title = whole_title,
	 .native = preloads},
	// Three pieces: each byte once, in order.
	{.name = "scripted_three_pieces",
	 .spawn = {.job = Job::foreground, .tty = {.writes = "3,2,all"}},
	 .title = whole_title,
	 .native = preloads},
	// A poll that times out before the terminal has room does not end the
	// wait, which room then ends within its bound.
	{.name = "scripted_poll_times_out_then_room",
	 .spawn = {.job = Job::foreground,
		   .tty = {.writes = "3,all", .polls = "timeout,room"}},
	 .title = whole_title,
	 .native = preloads},
	// Standard output is a terminal too, but not the controlling one, whose
	// lines do not wait for it: the wait is bounded, the title is given up
	// (a wait without end would run into the runner's guard), and the
	// lines go to standard output.
	{.name = "scripted_stdout_is_another_terminal",
	 .spawn = {.out = Out::other_terminal,
		   .job = Job::foreground,
		   .tty = {.writes = "3,again"}},
	 .title = first_bytes_of_title(3),
	 .native = preloads},
	// The wait's polls: without a bound where standard output is the
	// terminal; where it is a file, five of 10 ms, no more and no fewer
	// (the manual's "some 50 milliseconds"): fewer would give up on a
	// terminal that has room by then, more would wait longer than that.
	{.name = "scripted_polls_stdout_is_the_terminal",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .tty = {.writes = "3,again,again,all"}},
	 .title = whole_title,
	 .polls = {.unbounded = true},
	 .native = preloads},
	{.name = "scripted_polls_stdout_is_a_file",
	 .spawn = {.job = Job::foreground, .tty = {.writes = "3,again"}},
	 .title = first_bytes_of_title(3),
	 .polls = {.exactly = {10, 10, 10, 10, 10}},
	 .native = preloads},
	// A refused write in between is not counted: no byte twice, none lost.
	{.name = "scripted_refused_write_in_between",
	 .spawn = {.job = Job::foreground, .tty = {.writes = "3,again,all"}},
	 .title = whole_title,
	 .native = preloads},
	{.name = "scripted_all_but_the_bel",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .tty = {.writes = all_but_the_bel + ",all"}},
	 .title = whole_title,
	 .native = preloads},
	// A terminal that hangs up, or fails, during the wait, for a caller
	// that ignores SIGHUP: where standard output is the terminal the wait
	// has no bound but this, and it ends there.  Only the title's
	// descriptor is hung up, so the lines still show where it ended.
	{.name = "scripted_hang_up_during_the_wait",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .ignored = {SIGHUP},
		   .tty = {.writes = "3", .polls = "hangup"}},
	 .title = first_bytes_of_title(3),
	 .native = preloads},
	{.name = "scripted_error_during_the_wait",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .tty = {.writes = "3", .polls = "error"}},
	 .title = first_bytes_of_title(3),
	 .native = preloads},
	// A poll that fails ends the wait, once, and the program goes on.
	{.name = "scripted_poll_fails",
	 .spawn = {.out = Out::terminal,
		   .job = Job::foreground,
		   .tty = {.writes = "3", .polls = "fail,room"}},
	 .title = first_bytes_of_title(3),
	 .native = preloads},
    })),
    case_name<TitleCase>);

class WriteFailure : public testing::TestWithParam<StreamCase>
{
};

// Failed writes are ignored: status 0, no signal, nothing on stderr (which
// is the terminal), and a file keeps what fitted; with standard output
// closed the descriptor opened for the title must not carry the lines to
// the terminal.
TEST_P(WriteFailure, IsIgnored)
{
	Spawn s = GetParam().spawn;
	s.job = Job::foreground;
	s.err_to_terminal = true;
	Result r = run(s);
	expect_clean_exit(r);
	EXPECT_EQ(r.terminal, title_sequence);
	if (s.out == Out::file) {
		EXPECT_EQ(r.out, kept_under(s.file_size_limit, expected()));
	}
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WriteFailure,
    testing::ValuesIn(runnable<StreamCase>({
	{.name = "stdout_closed",
	 .spawn = {.out = Out::closed},
	 .under_wine = true},
	{.name = "dev_full",
	 .spawn = {.out = Out::full},
	 .native = linux_only,
	 .under_wine = true},
	{.name = "reader_gone",
	 .spawn = {.out = Out::broken_pipe},
	 .under_wine = true},
	// ulimit -f: the limit falls in the second line.  It would stop the
	// coverage counters' file too; under Wine, what a signal does is
	// Wine's.
	{.name = "file_size_limit",
	 .spawn = {.out = Out::file, .file_size_limit = 40},
	 .native = !coverage},
    })),
    case_name<StreamCase>);

class Writes : public testing::TestWithParam<StreamCase>
{
};

// Each line leaves the process in a write of its own, whole and in order;
// and the title sequence, where there is a controlling terminal with room,
// in one write there, so that another writer to it cannot split the
// sequence.
TEST_P(Writes, AreOnePerLine)
{
	if (std::system("command -v strace >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "strace is not installed";
	Fd trace = tmpfile_fd();
	Spawn s = GetParam().spawn;
	std::string to = "/dev/fd/" + std::to_string(trace.get());
	// LeakSanitizer, in a sanitized build, cannot run under ptrace.
	// clang-format off
	s.wrapper = {"strace", "-f", "-qq",
	             "-e", "trace=open,openat,close,write,writev", "-o", to,
	             "env", "ASAN_OPTIONS=detect_leaks=0"};
	// clang-format on
	// The trace descriptor must outlive exec.
	(void)fcntl(trace.get(), F_SETFD, 0);
	Result r = run(s);
	(void)fcntl(trace.get(), F_SETFD, FD_CLOEXEC);
	EXPECT_TRUE(r.exited && r.code == 0) << describe(r);

	// The program's, after env's: what each write to standard output
	// took, and each to the descriptor that /dev/tty is open as, from its
	// open to its close.
	static const std::regex tty(
	    R"(^(?:\d+ +)?open(?:at)?\(.*"/dev/tty", .* = (\d+)$)");
	static const std::regex closed(R"(^(?:\d+ +)?close\((\d+)\) += 0$)");
	static const std::regex call(
	    R"(^(?:\d+ +)?writev?\((\d+), .* = (-?\d+).*$)");
	std::istringstream in(read_file(trace));
	std::vector<size_t> sizes;
	std::vector<long> title_writes;
	std::string tty_fd = "none";
	for (std::string l; std::getline(in, l);) {
		std::smatch m;
		if (std::regex_match(l, m, tty))
			tty_fd = m[1];
		else if (std::regex_match(l, m, closed) && m[1] == tty_fd)
			tty_fd = "none";
		else if (std::regex_match(l, m, call) && m[1] == "1")
			sizes.push_back(std::stoul(m[2]));
		else if (std::regex_match(l, m, call) && m[1] == tty_fd)
			title_writes.push_back(std::stol(m[2]));
	}
	std::vector<size_t> want;
	for (const std::string &line : lines())
		want.push_back(line.size() + 1);
	EXPECT_EQ(sizes, want) << read_file(trace);
	std::vector<long> want_title;
	if (s.job != Job::detached)
		want_title.push_back(static_cast<long>(title_sequence.size()));
	EXPECT_EQ(title_writes, want_title) << read_file(trace);
}

// strace would see Wine's system calls, not the program's.
INSTANTIATE_TEST_SUITE_P(
    Streams, Writes,
    testing::ValuesIn(runnable<StreamCase>({
	{.name = "file", .spawn = {.out = Out::file}, .native = linux_only},
	{.name = "pipe", .spawn = {.out = Out::pipe}, .native = linux_only},
	{.name = "terminal",
	 .spawn = {.out = Out::terminal},
	 .native = linux_only},
	{.name = "controlling_terminal",
	 .spawn = {.out = Out::terminal, .job = Job::foreground},
	 .native = linux_only},
	{.name = "file_and_controlling_terminal",
	 .spawn = {.out = Out::file, .job = Job::foreground},
	 .native = linux_only},
    })),
    case_name<StreamCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Writes);

class ConsoleWrites : public testing::TestWithParam<StreamCase>
{
};

// The Windows build on a console: Wine hides the cursor once for each write.
TEST_P(ConsoleWrites, AreOnePerLine)
{
	Result r = run(GetParam().spawn);
	expect_clean_exit(r);
	size_t writes = 0;
	for (size_t at = 0;
	     (at = r.terminal.find("\x1b[?25l", at)) != std::string::npos; at++)
		writes++;
	EXPECT_EQ(writes, lines().size()) << r.terminal;
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsoleWrites,
			 testing::ValuesIn(runnable<StreamCase>({
			     {.name = "console",
			      .spawn = {.out = Out::terminal},
			      .native = false,
			      .under_wine = true},
			 })),
			 case_name<StreamCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConsoleWrites);

// The runner itself, where strdemo cannot show it (under Wine too, where it
// is the same runner).  A job that hangs, one of whose processes made a
// group of its own, is ended whole at the guard, not only its first group.
TEST(Runner, EndsTheWholeJobAtTheGuard)
{
	// The background job is a group of its own, and waits for ever.
	const Spawn s = {.job = Job::background,
			 .wrapper = {"sh", "-c", "exec sleep 3600"},
			 .timeout = std::chrono::seconds(1)};
	// The listing of a session finds processes on this system, so that
	// finding none below means that none is left: a child of this one is
	// in its session.  (Not this one itself, whose /proc/self/stat
	// qemu-user makes up.)
	const pid_t helper = fork();
	if (helper == 0) {
		(void)pause();
		_exit(0);
	}
	ASSERT_NE(helper, -1);
	const std::vector<pid_t> mine = in_session(getsid(0));
	(void)kill(helper, SIGKILL);
	(void)waitpid(helper, nullptr, 0);
	ASSERT_NE(std::find(mine.begin(), mine.end(), helper), mine.end())
	    << "in_session lists no process of this system's";
	Result r = run(s);
	EXPECT_TRUE(r.timed_out) << describe(r);
	for (pid_t p : in_session(r.pid)) {
		ADD_FAILURE() << "process " << p << " outlived the guard";
		(void)kill(p, SIGKILL);
	}
}

// Every stream that a child is given is read while it runs: a child that
// writes more than a pipe or a terminal holds before its lines runs to the
// end, and not into the guard.
TEST(Runner, ReadsEveryStreamWhileTheChildRuns)
{
	const std::string megabyte(1 << 20, 'x');
	const std::vector<std::string> writes = {
	    "sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo done"};
	const std::pair<Spawn, std::string Result::*> cases[] = {
	    {{.out = Out::pipe, .timeout = std::chrono::seconds(10)},
	     &Result::out},
	    {{.out = Out::terminal, .timeout = std::chrono::seconds(10)},
	     &Result::terminal},
	};
	for (const auto &[spawn, stream] : cases) {
		Result r = harness::run(spawn, writes);
		expect_clean_exit(r);
		EXPECT_TRUE(r.*stream == megabyte + "done\n")
		    << (r.*stream).size() << " bytes";
	}
}

// A child that cannot set itself up, or cannot run the command, says why,
// in the test's failure.
TEST(Runner, SaysWhyTheChildFailed)
{
	struct {
		Spawn spawn;
		std::vector<std::string> command;
		int code;
		std::string why;
	} const cases[] = {
	    {{.ignored = {SIGKILL}},
	     command,
	     126,
	     "ignoring signal " + std::to_string(SIGKILL) +
		 ": Invalid argument"},
	    {{},
	     {"/nonexistent/strdemo"},
	     127,
	     "cannot run /nonexistent/strdemo: No such file or directory"},
	};
	for (const auto &c : cases) {
		Result r = harness::run(c.spawn, c.command);
		EXPECT_TRUE(r.exited && r.code == c.code) << describe(r);
		EXPECT_EQ(r.setup, c.why);
		EXPECT_NE(describe(r).find(c.why), std::string::npos)
		    << describe(r);
	}
}

// A Spawn that makes no sense is refused, and says why.
TEST(Runner, RefusesASpawnThatMakesNoSense)
{
	const std::vector<std::pair<Spawn, std::string>> cases = {
	    {{.suspended = true}, "are a terminal's, and there is none"},
	    {{.out = Out::terminal, .seen_as_foreground = true},
	     "need a controlling terminal"},
	    {{.out = Out::terminal, .room_after = std::chrono::milliseconds(1)},
	     "room_after is a congested terminal's"},
	    {{.typed_ahead = "x"}, "are a terminal's, and there is none"},
	};
	for (const auto &[spawn, why] : cases) {
		try {
			(void)run(spawn);
			ADD_FAILURE() << "not refused: " << why;
		} catch (const std::invalid_argument &e) {
			EXPECT_NE(std::string(e.what()).find(why),
				  std::string::npos)
			    << e.what();
		}
	}
}

} // namespace

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	command =
	    parse_args(argc, argv, {},
		       "strdemo_tests [gtest options] -- command [arg ...]")
		.command;
	return RUN_ALL_TESTS();
}
