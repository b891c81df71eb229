#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <sys/param.h>
#include <sys/sysctl.h>
#endif
#ifdef __FreeBSD__
#include <sys/user.h>
#endif
#ifdef __APPLE__
#include <sys/proc.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness
{

const std::vector<std::string> &
lines()
{
	static const std::vector<std::string> v = [] {
		std::ifstream in(STRDEMO_EXPECTED_LINES);
		std::vector<std::string> l;
		for (std::string line; std::getline(in, line);)
			l.push_back(line);
		if (l.empty())
			throw std::runtime_error(
			    "no lines in " STRDEMO_EXPECTED_LINES);
		return l;
	}();
	return v;
}

const std::string &
title()
{
	static const std::string t = [] {
		std::ifstream in(STRDEMO_EXPECTED_TITLE);
		std::string line;
		if (!std::getline(in, line) || line.empty())
			throw std::runtime_error(
			    "no title in " STRDEMO_EXPECTED_TITLE);
		return line;
	}();
	return t;
}

std::string
output(const std::string &eol)
{
	std::string s;
	for (const std::string &line : lines())
		s += line + eol;
	return s;
}

Args
parse_args(int argc, char **argv, const std::vector<std::string> &known,
	   const char *usage)
{
	Args a;
	int i = 1;
	for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
		const std::string name = argv[i];
		if (i + 1 == argc || name.rfind("--", 0) != 0 ||
		    std::find(known.begin(), known.end(), name.substr(2)) ==
			known.end()) {
			std::fprintf(stderr, "unknown option %s\nusage: %s\n",
				     argv[i], usage);
			std::exit(2);
		}
		a.options[name.substr(2)] = argv[i + 1];
	}
	if (i < argc)
		a.command.assign(argv + i + 1, argv + argc);
	const bool missing =
	    a.command.empty() || a.options.size() != known.size();
	if (missing && !GTEST_FLAG_GET(list_tests)) {
		std::fprintf(stderr, "usage: %s\n", usage);
		std::exit(2);
	}
	return a;
}

void
Fd::reset(int fd)
{
	if (fd_ != -1)
		(void)close(fd_);
	fd_ = fd;
}

std::string
temp_folder()
{
	const char *dir = std::getenv("TMPDIR");
	return dir && *dir ? dir : "/tmp";
}

Fd
tmpfile_fd()
{
	std::string path = temp_folder() + "/strdemo_test.XXXXXX";
	int fd = mkostemp(path.data(), O_CLOEXEC);
	if (fd == -1)
		throw std::runtime_error("mkostemp: " +
					 std::string(std::strerror(errno)));
	(void)unlink(path.c_str());
	return Fd(fd);
}

std::string
read_file(const Fd &fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	off_t off = 0;
	while ((n = pread(fd.get(), buf, sizeof buf, off)) > 0) {
		s.append(buf, static_cast<size_t>(n));
		off += n;
	}
	return s;
}

namespace
{

// A pipe from the child, read as it comes, so that the child never waits
// for room in it.
class Inflow
{
      public:
	explicit Inflow(Fd fd) : fd_(std::move(fd))
	{
		if (fd_.get() != -1)
			(void)fcntl(fd_.get(), F_SETFL, O_NONBLOCK);
	}

	// Reads what the pipe holds now; at its end, it is closed.
	void read_now()
	{
		char buf[4096];
		ssize_t n = 0;
		while (fd_.get() != -1 &&
		       (n = read(fd_.get(), buf, sizeof buf)) > 0)
			got.append(buf, static_cast<size_t>(n));
		if (n == 0 || (n == -1 && errno != EAGAIN && errno != EINTR))
			fd_.reset();
	}

	// The read end, or -1 once the pipe has ended.
	int fd() const
	{
		return fd_.get();
	}

	std::string got;

      private:
	Fd fd_;
};

// A pipe, both ends closed on exec.  macOS has no pipe2, and its
// posix_openpt takes only O_RDWR and O_NOCTTY: there the flag is set
// after.
void
cloexec_pipe(int p[2])
{
#ifdef __APPLE__
	if (pipe(p) == -1)
		throw std::runtime_error("pipe");
	(void)fcntl(p[0], F_SETFD, FD_CLOEXEC);
	(void)fcntl(p[1], F_SETFD, FD_CLOEXEC);
#else
	if (pipe2(p, O_CLOEXEC) == -1)
		throw std::runtime_error("pipe");
#endif
}

int
open_pty_master()
{
#ifdef __APPLE__
	int fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd != -1)
		(void)fcntl(fd, F_SETFD, FD_CLOEXEC);
	return fd;
#else
	return posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
#endif
}

// A pseudo-terminal: its master side, which the runner reads, and its
// slave side, which a child is given.
struct Pty {
	Fd master, slave;
	// The slave side's modes, set again whenever it is opened again: once
	// a session leader has exited, macOS's kernel revokes its terminal,
	// and a slave opened after that has the default modes back, OPOST and
	// ONLCR among them (apple-oss-distributions/xnu, bsd/kern/kern_exit.c,
	// proc_exit, and bsd/kern/tty_dev.c, ptsopen).
	struct termios modes;
};

// A new pseudo-terminal, whose output is the bytes as written (no LF to
// CR LF), or raw in every way.
Pty
new_pty(bool raw)
{
	Pty p;
	p.master.reset(open_pty_master());
	if (p.master.get() == -1 || grantpt(p.master.get()) == -1 ||
	    unlockpt(p.master.get()) == -1)
		throw std::runtime_error("no pseudo-terminal");
	p.slave.reset(
	    open(ptsname(p.master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
	struct termios t;
	if (p.slave.get() == -1 || tcgetattr(p.slave.get(), &t) == -1)
		throw std::runtime_error("no pseudo-terminal");
	if (raw)
		cfmakeraw(&t);
	t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
	if (tcsetattr(p.slave.get(), TCSANOW, &t) == -1)
		throw std::runtime_error("tcsetattr");
	p.modes = t;
	return p;
}

// What fills a terminal's queue, written in pieces of one size: a size
// that fills the kernel's blocks of queue exactly, so that the same writes
// always fill a queue the same way.
constexpr char filler = '.';
constexpr size_t piece = 512;

// The slave side of pty, opened apart to write to it without waiting, in
// pty's modes.
Fd
writer(const Pty &pty)
{
	Fd slave(open(ptsname(pty.master.get()),
		      O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
	if (slave.get() == -1)
		throw std::runtime_error("cannot open the terminal");
	if (tcsetattr(slave.get(), TCSANOW, &pty.modes) == -1)
		throw std::runtime_error("tcsetattr");
	return slave;
}

// Writes filler on the slave side of pty until it takes no more, or until
// it has taken limit bytes, and returns how much it took.
// The kernel moves the queue on to the master's reading side as it can, so
// the queue is full only when a poll for room times out and one more write
// takes nothing.
size_t
fill(const Pty &pty, size_t limit)
{
	const Fd slave = writer(pty);
	const std::string bytes(piece, filler);
	size_t took = 0;
	bool settled = false;
	while (took < limit) {
		const size_t want = std::min(piece, limit - took);
		ssize_t n = write(slave.get(), bytes.data(), want);
		if (n > 0) {
			took += static_cast<size_t>(n);
			settled = false;
			continue;
		}
		if (n == -1 && errno != EAGAIN)
			throw std::runtime_error(
			    "cannot write to the terminal");
		if (settled)
			break;
		struct pollfd p = {slave.get(), POLLOUT, 0};
		settled = poll(&p, 1, 50) == 0;
	}
	return took;
}

// What the reading side of master's terminal holds.
int
readable(const Fd &master)
{
	int n = -1;
	(void)ioctl(master.get(), FIONREAD, &n);
	return n;
}

// Fills pty's queue with bytes of filler, and waits until its reading side
// holds what a full one does, held, and so takes no more of it.
void
fill_to(const Pty &pty, size_t bytes, int held)
{
	if (fill(pty, bytes) != bytes)
		throw std::runtime_error("the terminal took less than before");
	// A guard against a terminal that never settles, not a measure.
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (readable(pty.master) != held) {
		if (std::chrono::steady_clock::now() > deadline)
			throw std::runtime_error("the terminal never settled");
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// Bytes of room that a congested terminal has left: fewer than the title
// sequence takes.
constexpr size_t room = 12;

// Fills pty's queue to within room bytes, and returns how much it took.  How
// much a queue holds is the kernel's affair, so that is measured on a terminal
// of its own first; on another, filled to within room bytes, one more write
// must then take exactly room bytes, which shows that the same writes leave the
// same room here.
size_t
congest(const Pty &pty)
{
	const Pty scratch = new_pty(true);
	const size_t full = fill(scratch, SIZE_MAX);
	const int held = readable(scratch.master);
	const Pty rehearsal = new_pty(true);
	if (full <= room)
		throw std::runtime_error("the terminal takes nothing");
	fill_to(rehearsal, full - room, held);
	const std::string bytes(piece, filler);
	if (write(writer(rehearsal).get(), bytes.data(), bytes.size()) !=
	    static_cast<ssize_t>(room))
		throw std::runtime_error("a terminal's queue cannot be filled "
					 "to within a few bytes here");
	fill_to(pty, full - room, held);
	return full - room;
}

// A terminal of the child's and what has reached it.
class Terminal
{
      public:
	// One that controls nothing, as a standard output of its own.
	Terminal() : pty_(new_pty(false))
	{
		// Read without waiting, while the child runs.
		(void)fcntl(pty_.master.get(), F_SETFL, O_NONBLOCK);
	}

	// The child's terminal, as s says.
	explicit Terminal(const Spawn &s) : pty_(new_pty(s.congested))
	{
		(void)fcntl(pty_.master.get(), F_SETFL, O_NONBLOCK);
		if (s.tostop) {
			pty_.modes.c_lflag |= TOSTOP;
			(void)tcsetattr(slave(), TCSANOW, &pty_.modes);
		}
		if (s.suspended)
			(void)tcflow(slave(), TCOOFF);
		if (s.congested)
			filled_ = congest(pty_);
		type(s.typed_ahead);
	}

	// Held open here too, so the terminal never hangs up while its output
	// is still being read.
	int slave() const
	{
		return pty_.slave.get();
	}

	int master() const
	{
		return pty_.master.get();
	}

	// Types text into the terminal, as its input.
	void type(const std::string &text) const
	{
		if (!text.empty() &&
		    write(pty_.master.get(), text.data(), text.size()) !=
			static_cast<ssize_t>(text.size()))
			throw std::runtime_error("the terminal took no input");
	}

	// Output stopped, as by ^S, goes on.
	void resume() const
	{
		(void)tcflow(writer(pty_).get(), TCOON);
	}

	// Reads what the terminal holds now.
	void read_now()
	{
		char buf[4096];
		ssize_t n;
		while ((n = read(pty_.master.get(), buf, sizeof buf)) > 0)
			got_.append(buf, static_cast<size_t>(n));
	}

	// What reached the terminal, less the filler, once the child has
	// ended: read until a marker that the runner writes on the slave
	// side, which comes out after the child's bytes.
	std::string rest();

      private:
	Pty pty_;
	size_t filled_ = 0;
	std::string got_;
};

std::string
Terminal::rest()
{
	static const std::string marker = "\n[end of the test's output]\n";
	// The queue may be full: the marker is written as it takes it, and
	// without waiting, from a descriptor of its own.
	const Fd to = writer(pty_);
	(void)tcflow(to.get(), TCOON);
	size_t sent = 0;
	struct pollfd p = {pty_.master.get(), POLLIN, 0};
	// A guard against a terminal that never delivers, not a wait for
	// quiet.
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!got_.ends_with(marker)) {
		if (std::chrono::steady_clock::now() > deadline)
			throw std::runtime_error(
			    "the terminal's marker never came; it had: " +
			    got_);
		ssize_t n =
		    write(to.get(), marker.data() + sent, marker.size() - sent);
		if (n > 0)
			sent += static_cast<size_t>(n);
		if (poll(&p, 1, 100) > 0)
			read_now();
	}
	got_.resize(got_.size() - marker.size());
	if (got_.size() < filled_ || got_.find_first_not_of(filler) < filled_)
		throw std::runtime_error(
		    "the terminal lost some of its filler");
	return got_.substr(filled_);
}

// In the child, where it says why it could not set itself up: a pipe that
// the runner reads once the child has ended, and which exec closes.
int reason_fd = -1;

// Writes the reason, what failed and errno's message on one line, and exits
// with code: 126 for the child's own set-up, 127 where the command cannot be
// run, as a shell does.
[[noreturn]] void
fail_setup(const std::string &what, int code = 126)
{
	const std::string line = what + ": " + std::strerror(errno) + "\n";
	ssize_t n = write(reason_fd, line.data(), line.size());
	(void)n; // the exit status stands alone if the runner cannot hear why
	_exit(code);
}

// A new PID namespace for the next child: as root, or else inside a user
// namespace of its own, where the kernel allows those.  Only Linux has
// them.
bool
unshare_pid()
{
#ifdef __linux__
	return unshare(CLONE_NEWPID) == 0 ||
	       unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
#else
	return false;
#endif
}

// Whether the program is a job of a session that a process of the runner's
// leads.
bool
led(const Spawn &s)
{
	return s.job != Job::session_leader;
}

// Whether the terminal controls the session of the program's.
bool
controlled(const Spawn &s)
{
	return s.job != Job::detached;
}

// The descriptors that the child is given; polls, where the preloaded
// terminal records its polls, is -1 where there is none.  The session's
// leader writes the job's wait status to status, and waits for go's end.
struct Fds {
	int in, out, err, terminal, reason, polls, status, go;
};

// The libraries that the program is given to preload, as LD_PRELOAD takes
// them, or "".
std::string
preloads(const Spawn &s)
{
	std::string libs;
	if (s.seen_as_foreground)
		libs = STRDEMO_FOREGROUND_PRELOAD;
	if (!s.tty.empty())
		libs += (libs.empty() ? "" : ":") +
			std::string(STRDEMO_TERMINAL_PRELOAD);
	return libs;
}

// The environment that the preloaded terminal reads its script from, and
// the descriptor where it records its polls, which stays open in the
// program.
void
set_tty_script(const TtyScript &tty, int polls)
{
	if ((!tty.writes.empty() &&
	     setenv("STRDEMO_TTY_WRITES", tty.writes.c_str(), 1) == -1) ||
	    (!tty.polls.empty() &&
	     setenv("STRDEMO_TTY_POLLS", tty.polls.c_str(), 1) == -1))
		fail_setup("setenv STRDEMO_TTY_*");
	if (polls != -1 && (fcntl(polls, F_SETFD, 0) == -1 ||
			    setenv("STRDEMO_TTY_POLL_LOG",
				   std::to_string(polls).c_str(), 1) == -1))
		fail_setup("STRDEMO_TTY_POLL_LOG");
}

// Makes a session of the PID namespace's, which terminal controls.  The
// guard cannot find it among the runner's session: it ends with the
// process that waits for it.
void
lead_namespace_session(int terminal)
{
#ifdef __linux__
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1)
		fail_setup("prctl PR_SET_PDEATHSIG");
#endif
	if (setsid() == -1)
		fail_setup("setsid in the PID namespace");
	if (ioctl(terminal, TIOCSCTTY, 0) == -1)
		fail_setup("TIOCSCTTY in the PID namespace");
}

// Puts the job in its place among the session's groups, as a shell with job
// control does: a group of its own, which the job itself gives the terminal
// to before it runs the command where it is the foreground, so that the
// command never starts in the background.  In a PID namespace of its own,
// the group that it makes has a number there, and the foreground group,
// made outside, has none (0), so the two differ; a group made outside, by
// the session's leader (join_group_made_outside), has none either.
void
place_job(const Spawn &s, int terminal)
{
	switch (s.job) {
	case Job::foreground: {
		if (setpgid(0, 0) == -1)
			fail_setup("setpgid for the foreground job");
		// From the background, until it is done: SIGTTOU ignored.
		void (*ttou)(int) = std::signal(SIGTTOU, SIG_IGN);
		if (tcsetpgrp(terminal, getpgrp()) == -1)
			fail_setup("tcsetpgrp for the foreground job");
		(void)std::signal(SIGTTOU, ttou);
		break;
	}
	case Job::background:
	case Job::background_in_pid_namespace:
		if (setpgid(0, 0) == -1)
			fail_setup("setpgid for the background job");
		break;
	case Job::container:
		lead_namespace_session(terminal);
		break;
	case Job::detached:
	case Job::foreground_not_group_leader:
	case Job::background_in_pid_namespace_group_made_outside:
	case Job::session_leader:
		break;
	}
}

// The job: in its place, with the signals, limits, environment and
// descriptors that s gives it, it runs the command.
[[noreturn]] void
run_job(const Spawn &s, const Fds &fds, const std::vector<char *> &argv)
{
	place_job(s, fds.terminal);
	// Default dispositions, whatever the test runner inherited, so that
	// a program that forgets to handle SIGPIPE, SIGTTOU or SIGXFSZ is
	// caught.
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)std::signal(SIGPIPE, SIG_DFL);
	(void)std::signal(SIGTTOU, SIG_DFL);
	(void)std::signal(SIGXFSZ, SIG_DFL);
	for (int sig : s.ignored)
		if (std::signal(sig, SIG_IGN) == SIG_ERR)
			fail_setup("ignoring signal " + std::to_string(sig));
	const struct rlimit fsize = {s.file_size_limit, s.file_size_limit};
	if (s.file_size_limit != RLIM_INFINITY &&
	    setrlimit(RLIMIT_FSIZE, &fsize) == -1)
		fail_setup("setrlimit RLIMIT_FSIZE");
	if (const std::string libs = preloads(s);
	    !libs.empty() && setenv("LD_PRELOAD", libs.c_str(), 1) == -1)
		fail_setup("setenv LD_PRELOAD");
	set_tty_script(s.tty, fds.polls);
	if (s.in_closed)
		(void)close(0);
	else if (dup2(fds.in, 0) == -1)
		fail_setup("dup2 to standard input");
	if (dup2(fds.err, 2) == -1)
		fail_setup("dup2 to standard error");
	if (fds.out == -1)
		(void)close(1);
	else if (dup2(fds.out, 1) == -1)
		fail_setup("dup2 to standard output");
	execvp(argv[0], argv.data());
	fail_setup(std::string("cannot run ") + argv[0], 127);
}

// The session's leader: waits for the job, and tells the runner how it
// ended (a job that a signal stops is then killed), and stays until the
// runner has read all that the job wrote and closes go.  Where a session
// leader exits, FreeBSD revokes its controlling terminal, and the revoke
// flushes the terminal's output queue unread (freebsd/freebsd-src,
// sys/kern/kern_proc.c, killjobc's VOP_REVOKE, and sys/kern/tty.c,
// ttydev_close: "If revoking, flush output now to avoid draining it
// later"); macOS waits there instead, for it to be read.
[[noreturn]] void
lead(pid_t job, const Fds &fds)
{
	if (write(fds.status, &job, sizeof job) != sizeof job)
		fail_setup("the job's process to the runner");
	int st;
	while (waitpid(job, &st, WUNTRACED) == -1)
		if (errno != EINTR)
			fail_setup("waitpid for the job");
	if (WIFSTOPPED(st)) {
		(void)kill(job, SIGKILL);
		(void)waitpid(job, nullptr, 0);
	}
	if (write(fds.status, &st, sizeof st) != sizeof st)
		fail_setup("the job's status to the runner");
	char c;
	while (read(fds.go, &c, 1) == -1 && errno == EINTR) {
	}
	_exit(0);
}

// A background group made outside the PID namespace that the job is to be
// the first process of, as a shell makes a job's group before the job's
// first command (unshare --pid --fork) makes the namespace: a process that
// leads it until the job has joined it (join_group_made_outside), and that
// ends where placed, a pipe, ends first.
struct GroupMadeOutside {
	pid_t leader = -1;
	int placed[2] = {-1, -1};
};

GroupMadeOutside
make_group_outside()
{
	GroupMadeOutside g;
	// Not closed on exec: the job closes it before it runs the command.
	if (pipe(g.placed) == -1)
		fail_setup("pipe for the job's group");
	g.leader = fork();
	if (g.leader == -1)
		fail_setup("fork for the job's group");
	if (g.leader == 0) {
		(void)close(g.placed[1]);
		char c;
		while (read(g.placed[0], &c, 1) == -1 && errno == EINTR) {
		}
		_exit(0);
	}
	if (setpgid(g.leader, g.leader) == -1)
		fail_setup("setpgid for the job's group");
	return g;
}

// In the job: waits until the session's leader has put it in g's group,
// and exits where the leader failed to, having said why.
void
wait_for_group(const GroupMadeOutside &g)
{
	(void)close(g.placed[1]);
	char c;
	ssize_t n;
	while ((n = read(g.placed[0], &c, 1)) == -1 && errno == EINTR) {
	}
	if (n != 1)
		_exit(126);
	(void)close(g.placed[0]);
}

// In the session's leader: puts the job, which waits for it, in g's group,
// whose own leader is then no longer needed, and lets the job go.  Only
// from outside can the group be named: inside, it has no number.
void
join_group_made_outside(pid_t job, GroupMadeOutside &g)
{
	if (setpgid(job, g.leader) == -1)
		fail_setup("setpgid for the job, into its group");
	(void)kill(g.leader, SIGKILL);
	(void)waitpid(g.leader, nullptr, 0);
	if (write(g.placed[1], "", 1) != 1)
		fail_setup("the job's group, to the job");
	(void)close(g.placed[0]);
	(void)close(g.placed[1]);
}

// The runner's child: a session of its own, so that the terminal of
// whoever runs the tests is never the program's.  It runs the job as a
// process of its own, which it then leads (lead), or it is the program,
// where that leads the session.
[[noreturn]] void
child(const Spawn &s, const Fds &fds, const std::vector<char *> &argv)
{
	reason_fd = fds.reason;
	if (setsid() == -1)
		fail_setup("setsid");
	if (controlled(s) && s.job != Job::container &&
	    ioctl(fds.terminal, TIOCSCTTY, 0) == -1)
		fail_setup("TIOCSCTTY on the terminal");
	if (!led(s))
		run_job(s, fds, argv);
	const bool outside =
	    s.job == Job::background_in_pid_namespace_group_made_outside;
	GroupMadeOutside group;
	if (outside)
		group = make_group_outside();
	// The job is the namespace's first process.
	if (in_pid_namespace(s.job) && !unshare_pid())
		fail_setup("unshare CLONE_NEWPID");
	pid_t job = fork();
	if (job == -1)
		fail_setup("fork for the job");
	if (job == 0) {
		if (outside)
			wait_for_group(group);
		run_job(s, fds, argv);
	}
	if (outside)
		join_group_made_outside(job, group);
	lead(job, fds);
}

// The child's standard streams, but for a terminal: standard input is
// /dev/null, standard error a file, standard output as s says; out_read is
// the end of a pipe that the runner reads.
struct Streams {
	Fd in, out, out_read, err;
};

Streams
open_streams(const Spawn &s)
{
	Streams f;
	f.in.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
	f.err = tmpfile_fd();
	switch (s.out) {
	case Out::file:
		f.out = tmpfile_fd();
		break;
	case Out::pipe:
	case Out::broken_pipe: {
		int p[2];
		cloexec_pipe(p);
		f.out_read.reset(p[0]);
		f.out.reset(p[1]);
		if (s.out == Out::broken_pipe)
			f.out_read.reset();
		break;
	}
	case Out::full:
		f.out.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
		break;
	case Out::terminal:
	case Out::other_terminal:
	case Out::closed:
		break;
	}
	return f;
}

// Wrapper, command and arguments, as execvp takes them; they point into
// words.
std::vector<char *>
argv_of(std::vector<std::string> &words)
{
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	return argv;
}

// Whether process pid has /dev/tty open, as Linux's /proc shows.  Its
// descriptors may close meanwhile: then it looks again next time.
bool
opens_dev_tty(pid_t pid)
{
	std::error_code ec;
	const std::filesystem::path fds =
	    "/proc/" + std::to_string(pid) + "/fd";
	for (std::filesystem::directory_iterator it(fds, ec), end;
	     !ec && it != end; it.increment(ec))
		if (std::filesystem::read_symlink(it->path(), ec) == "/dev/tty")
			return true;
	return false;
}

// Everything that the child writes to and the runner reads: read while it
// runs, as it comes.
struct Readers {
	Inflow out, reason;
	// The job's wait status, from the session's leader.
	Inflow status;
	Terminal *terminal = nullptr;
	Terminal *other = nullptr;
	// A congested terminal is held unread until the child has ended, or
	// until room_after has passed since the program opened /dev/tty to
	// write its title (opened_at): the runner cannot tell when it wrote,
	// and the program may start late (under an emulator).
	bool hold = false;
	std::optional<std::chrono::milliseconds> room_after;
	std::optional<std::chrono::steady_clock::duration> opened_at;
	pid_t program = -1; // where the runner's child is the program itself

	// Waits a few milliseconds at most for any of them to have something,
	// and reads what each has: the terminal too where all is set, or where
	// it is not held.
	void read(std::chrono::steady_clock::duration elapsed, bool all)
	{
		if (hold && room_after && !opened_at) {
			pid_t job = program;
			if (job == -1 && status.got.size() >= sizeof job)
				std::memcpy(&job, status.got.data(),
					    sizeof job);
			if (job > 0 && opens_dev_tty(job))
				opened_at = elapsed;
		}
		const bool tty =
		    terminal &&
		    (all || !hold ||
		     (opened_at && elapsed >= *opened_at + *room_after));
		std::vector<struct pollfd> fds;
		for (int fd : {out.fd(), reason.fd(), status.fd(),
			       tty ? terminal->master() : -1,
			       other ? other->master() : -1})
			if (fd != -1)
				fds.push_back({fd, POLLIN, 0});
		(void)poll(fds.data(), static_cast<nfds_t>(fds.size()), 5);
		out.read_now();
		reason.read_now();
		status.read_now();
		if (tty)
			terminal->read_now();
		if (other)
			other->read_now();
	}

	// Output stopped on a terminal, as by ^S, goes on.
	void resume() const
	{
		for (const Terminal *t : {terminal, other})
			if (t)
				t->resume();
	}
};

#if !defined(__FreeBSD__) && !defined(__APPLE__)
// The session of a process, from /proc, or -1 where it is gone or a zombie.
pid_t
session_of(const std::filesystem::path &proc)
{
	std::ifstream in(proc / "stat");
	std::string stat;
	if (!std::getline(in, stat))
		return -1;
	// pid (command) state ppid pgrp session ...; the command may hold
	// spaces and parentheses, and ends at the last ')'.
	const size_t end = stat.rfind(')');
	if (end == std::string::npos)
		return -1;
	std::istringstream fields(stat.substr(end + 1));
	char state = 0;
	pid_t ppid = 0, pgrp = 0, session = -1;
	if (!(fields >> state >> ppid >> pgrp >> session) || state == 'Z' ||
	    state == 'X')
		return -1;
	return session;
}
#endif

} // namespace

// FreeBSD has no /proc, but lists a session's processes by sysctl
// (freebsd/freebsd-src, sys/kern/kern_proc.c, sysctl_kern_proc's
// KERN_PROC_SESSION).  macOS defines KERN_PROC_SESSION but does not
// implement it (apple-oss-distributions/xnu, bsd/kern/kern_sysctl.c,
// sysctl_prochandle, which filters by PID, group, terminal and user only):
// there every process is listed (KERN_PROC_ALL), and getsid, which takes
// any process (bsd/kern/kern_prot.c), tells which are the session's.
std::vector<pid_t>
in_session(pid_t sid)
{
	std::vector<pid_t> v;
#if defined(__FreeBSD__) || defined(__APPLE__)
#ifdef __FreeBSD__
	int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_SESSION, sid};
#else
	int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
#endif
	const u_int names = sizeof mib / sizeof mib[0];
	std::vector<struct kinfo_proc> procs;
	size_t size = 0;
	// The session may grow between the two calls: room for a few more.
	if (sysctl(mib, names, nullptr, &size, nullptr, 0) == -1)
		return v;
	procs.resize(size / sizeof(struct kinfo_proc) + 8);
	size = procs.size() * sizeof(struct kinfo_proc);
	if (sysctl(mib, names, procs.data(), &size, nullptr, 0) == -1)
		return v;
	procs.resize(size / sizeof(struct kinfo_proc));
	for (const struct kinfo_proc &p : procs) {
#ifdef __FreeBSD__
		if (p.ki_stat != SZOMB)
			v.push_back(p.ki_pid);
#else
		if (p.kp_proc.p_stat != SZOMB && getsid(p.kp_proc.p_pid) == sid)
			v.push_back(p.kp_proc.p_pid);
#endif
	}
#else
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
		const std::string name = e.path().filename();
		if (name.find_first_not_of("0123456789") == std::string::npos &&
		    session_of(e.path()) == sid)
			v.push_back(std::stoi(name));
	}
#endif
	return v;
}

namespace
{

// Kills every process of the session that sid leads: the job's groups, and
// any that one of its processes made with setpgid.  One may fork meanwhile,
// so it looks again until it finds none.
void
end_session(pid_t sid)
{
	for (std::vector<pid_t> left; !(left = in_session(sid)).empty();) {
		for (pid_t p : left)
			(void)kill(p, SIGKILL);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// The job's wait status, once the session's leader has sent it all, after
// the job's process.
std::optional<int>
job_status(const Inflow &status)
{
	int st;
	if (status.got.size() != sizeof(pid_t) + sizeof st)
		return std::nullopt;
	std::memcpy(&st, status.got.data() + sizeof(pid_t), sizeof st);
	return st;
}

// Waits for the job to end and returns its wait status, reading what it
// writes meanwhile: the leader's report, where a process of the runner's
// leads the session, or else the child's own.  The leader that ends without
// a report, having failed to set up, is the child whose status counts.  A
// job that runs past the guard against hanging is killed, with its whole
// session.
int
wait_for(pid_t pid, std::chrono::seconds timeout, Readers &readers,
	 bool &timed_out, bool &reported)
{
	const auto start = std::chrono::steady_clock::now();
	const auto deadline = start + timeout;
	const bool led = readers.status.fd() != -1;
	int st = 0;
	pid_t w = 0;
	for (;;) {
		if (led ? job_status(readers.status) ||
			      readers.status.fd() == -1
			: (w = waitpid(pid, &st, WNOHANG)) != 0)
			break;
		if (std::chrono::steady_clock::now() >= deadline)
			break;
		readers.read(std::chrono::steady_clock::now() - start, false);
	}
	if (const std::optional<int> job = job_status(readers.status)) {
		reported = true;
		timed_out = false;
		return *job;
	}
	if (led && readers.status.fd() == -1)
		w = waitpid(pid, &st, 0);
	timed_out = w == 0;
	if (timed_out) {
		(void)kill(-pid, SIGKILL);
		end_session(pid);
		// A session leader that has begun to exit takes no signal, and
		// on macOS waits there, without a bound, until its terminal's
		// output has been read (apple-oss-distributions/xnu,
		// bsd/kern/kern_exit.c, proc_exit's ttywait, and
		// bsd/kern/kern_sig.c): so the output goes on, and is read,
		// until it has gone.  A guard against a child that never does.
		const auto reaped =
		    std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (waitpid(pid, &st, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > reaped)
				throw std::runtime_error(
				    "the child outlived SIGKILL");
			readers.resume();
			readers.read(std::chrono::steady_clock::now() - start,
				     true);
		}
	}
	return st;
}

// Lets the session's leader go, now that the job's output has all been
// read, and throws where it had gone before.
void
release_leader(pid_t pid, Fd &go)
{
	int st;
	if (waitpid(pid, &st, WNOHANG) != 0)
		throw std::runtime_error(
		    "the session's leader was gone before the job's output had "
		    "all been read");
	go.reset();
	while (waitpid(pid, &st, 0) == -1)
		if (errno != EINTR)
			throw std::runtime_error("waitpid for the leader");
	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
		throw std::runtime_error("the session's leader failed");
}

// How the job ended, in r.
void
record_status(int st, Result &r)
{
	if (WIFEXITED(st)) {
		r.exited = true;
		r.code = WEXITSTATUS(st);
	} else if (WIFSIGNALED(st)) {
		r.signal = WTERMSIG(st);
	} else if (WIFSTOPPED(st)) {
		r.stopped = true;
	}
}

// Throws for a Spawn whose fields contradict each other, or that this
// build cannot give, rather than running something else than it says.
void
check(const Spawn &s)
{
	const auto refuse = [](const std::string &why) {
		throw std::invalid_argument("Spawn: " + why);
	};
	const bool terminal =
	    controlled(s) || s.out == Out::terminal || s.err_to_terminal;
	if (!terminal && (s.tostop || s.suspended || s.congested ||
			  s.room_after || !s.typed_ahead.empty()))
		refuse("tostop, suspended, congested, room_after and "
		       "typed_ahead are a terminal's, and there is none: set a "
		       "job that it controls, out = Out::terminal or "
		       "err_to_terminal");
	if (s.room_after && !s.congested)
		refuse("room_after is a congested terminal's: every other "
		       "terminal is read while the program runs");
	if (!controlled(s) && (s.seen_as_foreground || !s.tty.empty()))
		refuse("seen_as_foreground and tty need a controlling "
		       "terminal: set a job that it controls");
	if ((s.seen_as_foreground || !s.tty.empty()) && !can_preload())
		refuse("this build preloads nothing (an emulator, sanitizers "
		       "or a static program): seen_as_foreground and tty "
		       "cannot be given; leave the case out here");
}

} // namespace

bool
can_preload()
{
	return *STRDEMO_FOREGROUND_PRELOAD != '\0' &&
	       *STRDEMO_TERMINAL_PRELOAD != '\0';
}

bool
in_pid_namespace(Job job)
{
	return job == Job::background_in_pid_namespace ||
	       job == Job::background_in_pid_namespace_group_made_outside ||
	       job == Job::container;
}

std::string
no_pid_namespace()
{
	pid_t pid = fork();
	if (pid == -1)
		throw std::runtime_error("fork");
	if (pid == 0)
		_exit(unshare_pid() ? 0 : 1);
	int st;
	while (waitpid(pid, &st, 0) == -1)
		if (errno != EINTR)
			throw std::runtime_error("waitpid");
	if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
		return "";
	return "the kernel makes no new PID namespace for this user: it "
	       "needs root, or unprivileged user namespaces "
	       "(sysctl kernel.unprivileged_userns_clone=1)";
}

Result
run(const Spawn &s, const std::vector<std::string> &command)
{
	check(s);
	std::optional<Terminal> terminal;
	std::optional<Terminal> other;
	if (controlled(s) || s.out == Out::terminal || s.err_to_terminal)
		terminal.emplace(s);
	if (s.out == Out::other_terminal)
		other.emplace();
	Streams f = open_streams(s);
	const int slave = terminal ? terminal->slave() : -1;
	int reason[2];
	cloexec_pipe(reason);
	Fd reason_read(reason[0]);
	Fd reason_write(reason[1]);
	int status[2] = {-1, -1}, go[2] = {-1, -1};
	if (led(s)) {
		cloexec_pipe(status);
		cloexec_pipe(go);
	}
	Fd status_read(status[0]), status_write(status[1]);
	Fd go_read(go[0]), go_write(go[1]);
	const Fd polls = s.tty.empty() ? Fd() : tmpfile_fd();
	const Fds fds = {
	    .in = f.in.get(),
	    .out = s.out == Out::terminal	  ? slave
		   : s.out == Out::other_terminal ? other->slave()
						  : f.out.get(),
	    .err = s.err_to_terminal ? slave : f.err.get(),
	    .terminal = slave,
	    .reason = reason_write.get(),
	    .polls = polls.get(),
	    .status = status_write.get(),
	    .go = go_read.get(),
	};

	std::vector<std::string> words = s.wrapper;
	words.insert(words.end(), command.begin(), command.end());
	words.insert(words.end(), s.args.begin(), s.args.end());
	const std::vector<char *> argv = argv_of(words);

	pid_t pid = fork();
	if (pid == -1)
		throw std::runtime_error("fork");
	if (pid == 0) {
		go_write.reset(); // so that the leader sees go's end
		child(s, fds, argv);
	}
	Result r;
	r.pid = pid;
	if (s.out != Out::file)
		f.out.reset(); // so that a reader of the pipe sees its end
	reason_write.reset();
	status_write.reset();
	go_read.reset();

	Readers readers = {
	    .out = Inflow(std::move(f.out_read)),
	    .reason = Inflow(std::move(reason_read)),
	    .status = Inflow(std::move(status_read)),
	    .terminal = terminal ? &*terminal : nullptr,
	    .other = other ? &*other : nullptr,
	};
	readers.hold = s.congested;
	readers.room_after = s.room_after;
	if (!led(s))
		readers.program = pid;
	bool reported = false;
	record_status(wait_for(pid, s.timeout, readers, r.timed_out, reported),
		      r);
	// What is left in the pipes, without waiting for their ends, which
	// a process that outlives the child may hold open.
	readers.out.read_now();
	readers.reason.read_now();
	r.setup = readers.reason.got;
	if (r.setup.ends_with('\n'))
		r.setup.pop_back();
	if (s.out == Out::file)
		r.out = read_file(f.out);
	else
		r.out = other ? other->rest() : readers.out.got;
	r.err = read_file(f.err);
	if (terminal)
		r.terminal = terminal->rest();
	std::istringstream timeouts(polls.get() == -1 ? "" : read_file(polls));
	for (int t; timeouts >> t;)
		r.tty_polls.push_back(t);
	if (reported)
		release_leader(pid, go_write);
	return r;
}

std::string
describe(const Result &r)
{
	std::ostringstream os;
	if (r.timed_out)
		os << "timed out; ";
	if (r.stopped)
		os << "stopped by a signal; ";
	if (r.signal)
		os << "killed by signal " << r.signal << "; ";
	if (r.exited)
		os << "exit status " << r.code << "; ";
	if (!r.setup.empty())
		os << "the child's set-up failed: " << r.setup << "; ";
	os << "stderr: \"" << r.err << "\"";
	return os.str();
}

void
expect_clean_exit(const Result &r)
{
	EXPECT_TRUE(r.exited && r.code == 0 && !r.stopped) << describe(r);
	EXPECT_EQ(r.err, "");
}

} // namespace harness
