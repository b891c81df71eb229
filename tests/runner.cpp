#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Reads what a pipe holds, to its end or to the first read that would
// block.
std::string
drain(const Fd &fd)
{
	std::string s;
	char buf[4096];
	struct pollfd p = {fd.get(), POLLIN, 0};
	while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
		ssize_t n = read(fd.get(), buf, sizeof buf);
		if (n <= 0)
			break;
		s.append(buf, static_cast<size_t>(n));
	}
	return s;
}

// What reached the terminal, read from its master side until a marker
// that the runner writes on the slave side once the child has ended: the
// child's bytes were written before it, so they come out before it.
std::string
terminal_output(const Fd &master, const Fd &slave)
{
	static const std::string marker = "\n[end of the test's output]\n";
	if (write(slave.get(), marker.data(), marker.size()) !=
	    static_cast<ssize_t>(marker.size()))
		throw std::runtime_error("cannot write to the terminal");
	std::string s;
	char buf[4096];
	struct pollfd p = {master.get(), POLLIN, 0};
	// A guard against a terminal that never delivers, not a wait for
	// quiet.
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (s.size() < marker.size() ||
	       s.compare(s.size() - marker.size(), marker.size(), marker) !=
		   0) {
		if (std::chrono::steady_clock::now() > deadline)
			throw std::runtime_error("the terminal's marker never "
						 "came; it had: " +
						 s);
		if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN))
			continue;
		ssize_t n = read(master.get(), buf, sizeof buf);
		if (n > 0)
			s.append(buf, static_cast<size_t>(n));
	}
	s.resize(s.size() - marker.size());
	return s;
}

// Exit code of an intermediate process when the job it runs is stopped.
constexpr int stopped_code = 250;

// A new PID namespace for the next child: as root, or else inside a user
// namespace of its own, where the kernel allows those.
bool
unshare_pid()
{
	return unshare(CLONE_NEWPID) == 0 ||
	       unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
}

// In the parent of a fork: waits for the child and exits as it did.
[[noreturn]] void
exit_as(pid_t child)
{
	int st;
	while (waitpid(child, &st, WUNTRACED) == -1)
		if (errno != EINTR)
			_exit(126);
	if (WIFSTOPPED(st)) {
		(void)kill(child, SIGKILL);
		_exit(stopped_code);
	}
	_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}

[[noreturn]] void
child(const Spawn &s, int in, int out, int err, int slave,
      const std::vector<char *> &argv)
{
	// Default dispositions, whatever the test runner inherited, so that
	// a program that forgets to handle SIGPIPE, SIGTTOU or SIGXFSZ is
	// caught.
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)std::signal(SIGPIPE, SIG_DFL);
	(void)std::signal(SIGTTOU, SIG_DFL);
	(void)std::signal(SIGXFSZ, SIG_DFL);
	const struct rlimit fsize = {s.file_size_limit, s.file_size_limit};
	if (s.file_size_limit != RLIM_INFINITY &&
	    setrlimit(RLIMIT_FSIZE, &fsize) == -1)
		_exit(126);
	// A session of its own, so that the terminal of whoever runs the
	// tests is never the program's.
	if (setsid() == -1)
		_exit(126);
	if (s.controlling && ioctl(slave, TIOCSCTTY, 0) == -1)
		_exit(126);
	if (s.background) {
		pid_t job = fork();
		if (job == -1)
			_exit(126);
		if (job != 0)
			exit_as(job);
		if (setpgid(0, 0) == -1)
			_exit(126);
	}
	// The program is the namespace's first process; its group, made
	// outside, has no number inside.
	if (s.pid_namespace) {
		if (!unshare_pid())
			_exit(126);
		pid_t first = fork();
		if (first == -1)
			_exit(126);
		if (first != 0)
			exit_as(first);
	}
	if (dup2(in, 0) == -1 || dup2(err, 2) == -1)
		_exit(126);
	if (out == -1)
		(void)close(1);
	else if (dup2(out, 1) == -1)
		_exit(126);
	execvp(argv[0], argv.data());
	_exit(127);
}

} // namespace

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
	const bool need_pty =
	    s.controlling || s.out == Out::terminal || s.err_to_terminal;
	Fd master, slave;
	if (need_pty) {
		master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
		if (master.get() == -1 || grantpt(master.get()) == -1 ||
		    unlockpt(master.get()) == -1)
			throw std::runtime_error("no pseudo-terminal");
		// Held open here too, so the terminal never hangs up while
		// its output is still being read.
		slave.reset(
		    open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
		struct termios t;
		if (slave.get() == -1 || tcgetattr(slave.get(), &t) == -1)
			throw std::runtime_error("no pseudo-terminal");
		// The bytes as written: no LF to CR LF on output.
		t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
		if (s.tostop)
			t.c_lflag |= TOSTOP;
		(void)tcsetattr(slave.get(), TCSANOW, &t);
		if (s.suspended)
			(void)tcflow(slave.get(), TCOOFF);
	}

	Fd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
	Fd err = tmpfile_fd();
	Fd out, out_read;
	switch (s.out) {
	case Out::file:
		out = tmpfile_fd();
		break;
	case Out::pipe:
	case Out::broken_pipe: {
		int p[2];
		if (pipe2(p, O_CLOEXEC) == -1)
			throw std::runtime_error("pipe");
		out_read.reset(p[0]);
		out.reset(p[1]);
		if (s.out == Out::broken_pipe)
			out_read.reset();
		break;
	}
	case Out::full:
		out.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
		break;
	case Out::terminal:
	case Out::closed:
		break;
	}
	int out_fd = s.out == Out::terminal ? slave.get() : out.get();
	int err_fd = s.err_to_terminal ? slave.get() : err.get();

	std::vector<std::string> words = s.wrapper;
	words.insert(words.end(), command.begin(), command.end());
	words.insert(words.end(), s.args.begin(), s.args.end());
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);

	pid_t pid = fork();
	if (pid == -1)
		throw std::runtime_error("fork");
	if (pid == 0)
		child(s, in.get(), out_fd, err_fd, slave.get(), argv);
	if (s.out != Out::file)
		out.reset(); // so that a reader of the pipe sees its end

	Result r;
	// A guard against a hung child, not a measure of its speed.
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::seconds(30);
	int st = 0;
	pid_t w;
	while ((w = waitpid(pid, &st, WNOHANG)) == 0 &&
	       std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (w == 0) {
		r.timed_out = true;
		(void)kill(-pid, SIGKILL);
		(void)waitpid(pid, &st, 0);
	}
	if (WIFEXITED(st)) {
		r.exited = true;
		r.code = WEXITSTATUS(st);
		if (s.background && r.code == stopped_code)
			r.stopped = true;
	} else if (WIFSIGNALED(st)) {
		r.signal = WTERMSIG(st);
	}

	if (s.out == Out::file)
		r.out = read_file(out);
	if (out_read.get() != -1) {
		(void)fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
		r.out = drain(out_read);
	}
	r.err = read_file(err);
	if (need_pty) {
		(void)tcflow(slave.get(), TCOON);
		r.terminal = terminal_output(master, slave);
	}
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
