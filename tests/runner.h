// The test harness: runs a program as a child process with chosen
// descriptors and terminals, in a session of its own, and collects what
// reaches each of them.

#ifndef STRDEMO_TESTS_RUNNER_H
#define STRDEMO_TESTS_RUNNER_H

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace harness
{

// strdemo's output, line by line, without the line ends: the lines of
// tests/expected.txt, which CI and the hosted workflow read too.
const std::vector<std::string> &lines();

// The whole output, each line ended by eol.
std::string output(const std::string &eol);

// The title that strdemo sets: the line of tests/expected-title.txt.
const std::string &title();

// The command line that gtest leaves: options "--name value", each of a
// name in known, then "--" and the command.  Prints usage and exits 2 on
// anything else, or where the command is missing and tests are to run.
struct Args {
	std::map<std::string, std::string> options;
	std::vector<std::string> command;
};
Args parse_args(int argc, char **argv, const std::vector<std::string> &known,
		const char *usage);

// An open descriptor, closed when it goes out of scope.
class Fd
{
      public:
	explicit Fd(int fd = -1) : fd_(fd)
	{
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	Fd(Fd &&o) noexcept : fd_(o.release())
	{
	}
	Fd &operator=(Fd &&o) noexcept
	{
		reset(o.release());
		return *this;
	}
	~Fd()
	{
		reset();
	}
	int get() const
	{
		return fd_;
	}
	int release()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}
	void reset(int fd = -1);

      private:
	int fd_;
};

// The folder for temporary files: $TMPDIR, or /tmp.
std::string temp_folder();

// A file that is gone from the file system as soon as it is made.
Fd tmpfile_fd();
std::string read_file(const Fd &fd);

// Where standard output goes: terminal is the child's terminal (the one that
// controls its session, where it has one); other_terminal is a terminal of
// its own, which controls nothing.
enum class Out {
	file,
	pipe,
	terminal,
	other_terminal,
	closed,
	full,
	broken_pipe
};

// What the program's descriptor of /dev/tty, where its title goes, does at
// each write and each poll, as a preloaded library plays it
// (terminal_preload.cpp): steps separated by commas, one for each call, the
// last one for every call after it.  Empty, the terminal's own.
struct TtyScript {
	// A number: the write takes at most that many bytes; "all"; "again":
	// it fails with EAGAIN.
	std::string writes;
	// "room": the terminal's own poll; "timeout": it returns 0, once its
	// timeout has run out (at once, for a poll without one); "fail": it
	// fails with EINTR; "hangup" or "error": it reports POLLHUP or POLLERR,
	// and from then on every write fails with EIO.  A hang-up raises SIGHUP
	// too, as the kernel sends it.  Each poll's timeout is recorded
	// (Result::tty_polls).
	std::string polls;
	bool empty() const
	{
		return writes.empty() && polls.empty();
	}
};

// The program's place among the terminal's jobs: its session, its process
// group, and whether that group is the terminal's foreground.  But for
// session_leader and container, a process of the runner's leads the
// session, as a shell does, and stays until the runner has read all that
// the program wrote: so no session leader's exit can take the terminal
// from under its output (runner.cpp, lead, says how it would).
enum class Job {
	// A session that no terminal controls, as cron or a service runs it.
	detached,
	// The terminal's foreground job, leading a group of its own, as an
	// interactive shell runs a command.
	foreground,
	// In the foreground group, which it does not lead, as a shell script
	// runs a command.
	foreground_not_group_leader,
	// A group of its own, not the foreground, as by &.
	background,
	// In the background too, as the first process of a PID namespace of
	// its own, which makes its group there, as a sandbox's first process
	// may: the foreground group, made outside, is 0 to it (tcgetpgrp), but
	// its own group is not (getpgrp).
	background_in_pid_namespace,
	// The first process of a PID namespace of its own, in a background
	// group made before the namespace, as by unshare --pid --fork ... &
	// from a shell with job control: its own group and the foreground group
	// are both 0 to it.
	background_in_pid_namespace_group_made_outside,
	// It leads the session that the terminal controls, and so the
	// foreground group, as a terminal emulator or ssh -t starts it.
	session_leader,
	// A container's first process: PID 1 of its own PID namespace, leading
	// a session there that the terminal controls.
	container,
};

// How the program is run.  run() refuses fields that contradict each
// other, or that this build cannot give.
struct Spawn {
	Out out = Out::file;
	bool in_closed = false; // standard input closed, as by <&-
	bool err_to_terminal = false;
	Job job = Job::detached;
	// The terminal's, and so need one (a job that it controls,
	// Out::terminal or err_to_terminal): tostop, suspended, congested,
	// room_after, typed_ahead.
	bool tostop = false;
	bool suspended = false; // terminal output stopped, as by ^S
	// The terminal in raw mode, its output queue full to within a few
	// bytes, as a slow one's can be.  It is read only once the program has
	// ended, unless room_after.
	bool congested = false;
	// The congested terminal is read, which makes room in it, from this
	// long after the program opened /dev/tty to write its title (as
	// Linux's /proc shows: the congested terminal is Linux's only).
	std::optional<std::chrono::milliseconds> room_after;
	// Typed into the terminal before the program starts, and left unread:
	// input waiting (echoed, but where the terminal is raw: congested).
	std::string typed_ahead;
	rlim_t file_size_limit = RLIM_INFINITY; // ulimit -f, in bytes
	// Signals that the caller ignores, as by trap '' (the others are left
	// at their defaults).
	std::vector<int> ignored;
	// With a preloaded library, the program's tcgetpgrp says that its own
	// group is the terminal's foreground group, whatever the terminal says:
	// as if it were moved to the background just after it asked.  Needs a
	// controlling terminal and can_preload(), as tty does.
	bool seen_as_foreground = false;
	TtyScript tty;
	std::vector<std::string> args;
	std::vector<std::string> wrapper; // runs in front of the command
	// A guard against a hung program, not a measure: past it, the whole job
	// is killed, every process of its session.
	std::chrono::seconds timeout{30};
};

// Whether this build can preload a library into the program, for
// seen_as_foreground and tty: not under an emulator, which it would be
// loaded into too, nor with sanitizers, whose runtime must be loaded first,
// nor into a static program, nor outside Linux (tests/CMakeLists.txt says
// why).
bool can_preload();

struct Result {
	// The runner's child, which leads the session: the session's leader,
	// or the program where it leads the session itself.
	pid_t pid = -1;
	bool exited = false;
	int code = -1;	// exit status, if exited
	int signal = 0; // the signal that ended it, if one did
	bool stopped = false;
	bool timed_out = false;
	// Standard output, where it was a file, a pipe or another terminal.
	std::string out;
	std::string err;
	// Why the child could not set itself up or run the command, where it
	// could not.
	std::string setup;
	// What reached the terminal, less what filled its queue beforehand.
	std::string terminal;
	// Under a TtyScript, the timeout of each poll on the title's
	// descriptor, in milliseconds (negative: none), as the program asked.
	std::vector<int> tty_polls;
};

// The processes of the session that sid leads, but for zombies.
std::vector<pid_t> in_session(pid_t sid);

// Whether the job runs in a PID namespace of its own, which the kernel
// makes only where no_pid_namespace() is "".
bool in_pid_namespace(Job job);

// Why this process cannot make a new PID namespace, or "" where it can.
std::string no_pid_namespace();

// Runs wrapper, command and args, as s says, and waits for the end.  Every
// pipe and terminal that the child is given is read while it runs (but for
// a congested one, as above), so that it never waits for room in one, nor,
// at its exit, for its terminal to be read, as a session leader does on
// macOS.  Throws std::invalid_argument for a Spawn that makes no sense, and
// std::runtime_error where the session's leader was gone before the
// program's output had all been read.
Result run(const Spawn &s, const std::vector<std::string> &command);

std::string describe(const Result &r);

// Exited by itself with status 0, having written nothing to stderr.
void expect_clean_exit(const Result &r);

// Each table of cases below names its cases, for the test names and for
// gtest's messages.
template <class Case>
std::string
case_name(const testing::TestParamInfo<Case> &i)
{
	return i.param.name;
}

template <class Case>
concept named_case = std::is_member_object_pointer_v<decltype(&Case::name)>;

// More constrained than gtest's own PrintTo, so chosen over it.  A test
// file brings it into the namespace of its cases with a using-declaration,
// where gtest's call finds it by argument-dependent lookup.
template <named_case Case>
void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

} // namespace harness

#endif
