// Runs strdemo as a child process with chosen descriptors and terminals and
// checks the bytes that reach each of them.
//
// usage: strdemo_tests [gtest options] [--wine] -- command [arg ...]
//
// The command is the program, with a launcher in front of it if it needs
// one; --wine says that the command is a Windows build run under Wine.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::vector<std::string> command;
bool wine = false;

const std::string title = "\033]0;www.example.com\007";
const char *const lines[] = {
    "strcpy( str3, str1) : Hello",
    "strcat( str1, str2): HelloWorld",
    "strlen(str1) : 10",
};

std::string
eol()
{
	return wine ? "\r\n" : "\n";
}

std::string
expected()
{
	std::string s;
	for (const char *line : lines)
		s += line + eol();
	return s;
}

#define SKIP_UNDER_WINE(why)                                                   \
	do {                                                                   \
		if (wine)                                                      \
			GTEST_SKIP() << "under Wine: " << why;                 \
	} while (0)

// Wine's console on a Unix terminal wraps each write in escape sequences
// that hide and show the cursor, and puts a CR before each CR LF; this is
// the text without them.
std::string
shown(const std::string &terminal)
{
	static const std::regex console(R"(\x1b\[\?25[lh]|\r(?=\r\n))");
	return wine ? std::regex_replace(terminal, console, "") : terminal;
}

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
	void reset(int fd = -1)
	{
		if (fd_ != -1)
			(void)close(fd_);
		fd_ = fd;
	}

      private:
	int fd_;
};

// A file that is gone from the file system as soon as it is made.
Fd
tmpfile_fd()
{
	const char *dir = std::getenv("TMPDIR");
	std::string path =
	    std::string(dir && *dir ? dir : "/tmp") + "/strdemo_test.XXXXXX";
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

// Reads what is there now, then whatever follows within quiet_ms of it.
std::string
drain(const Fd &fd, int quiet_ms)
{
	std::string s;
	char buf[4096];
	struct pollfd p = {fd.get(), POLLIN, 0};
	while (poll(&p, 1, quiet_ms) > 0 && (p.revents & POLLIN)) {
		ssize_t n = read(fd.get(), buf, sizeof buf);
		if (n <= 0)
			break;
		s.append(buf, static_cast<size_t>(n));
	}
	return s;
}

enum class Out { file, pipe, terminal, closed, full, broken_pipe };

struct Spawn {
	Out out = Out::file;
	bool err_to_terminal = false;
	bool controlling = false; // the pseudo-terminal controls the session
	bool background = false;  // not in the terminal's foreground group
	bool tostop = false;
	bool suspended = false; // terminal output stopped, as by ^S
	std::vector<std::string> args;
	std::vector<std::string> wrapper; // runs in front of the command
};

struct Result {
	bool exited = false;
	int code = -1;	// exit status, if exited
	int signal = 0; // the signal that ended it, if one did
	bool stopped = false;
	bool timed_out = false;
	std::string out; // standard output, where it was a file or pipe
	std::string err;
	std::string terminal;
};

// Exit code of the intermediate process when the job it runs is stopped.
constexpr int stopped_code = 250;

[[noreturn]] void
child(const Spawn &s, int in, int out, int err, int slave,
      const std::vector<char *> &argv)
{
	// Default dispositions, whatever the test runner inherited, so that
	// a program that forgets to handle SIGPIPE or SIGTTOU is caught.
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)std::signal(SIGPIPE, SIG_DFL);
	(void)std::signal(SIGTTOU, SIG_DFL);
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
		if (job != 0) {
			int st;
			while (waitpid(job, &st, WUNTRACED) == -1)
				if (errno != EINTR)
					_exit(126);
			if (WIFSTOPPED(st)) {
				(void)kill(job, SIGKILL);
				_exit(stopped_code);
			}
			_exit(WIFEXITED(st) ? WEXITSTATUS(st)
					    : 128 + WTERMSIG(st));
		}
		if (setpgid(0, 0) == -1)
			_exit(126);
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

Result
run(const Spawn &s)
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
		r.out = drain(out_read, 0);
	}
	r.err = read_file(err);
	if (need_pty) {
		(void)tcflow(slave.get(), TCOON);
		r.terminal = drain(master, 250);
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

// Exited by itself with status 0, having written nothing to stderr.
void
expect_clean_exit(const Result &r)
{
	EXPECT_TRUE(r.exited && r.code == 0 && !r.stopped) << describe(r);
	EXPECT_EQ(r.err, "");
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

// Each table of cases below names its cases, for the test names and for
// gtest's messages.
template <class Case>
std::string
case_name(const testing::TestParamInfo<Case> &i)
{
	return i.param.name;
}

template <class Case>
concept named_case = requires(const Case &c)
{
	c.name;
};

// More constrained than gtest's own PrintTo, so chosen over it.
template <named_case Case>
void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

struct OutputCase {
	const char *name;
	Out out;
	std::vector<std::string> args;
};

class Output : public testing::TestWithParam<OutputCase>
{
};

// Whatever the arguments, a file or a pipe gets exactly the three lines.
TEST_P(Output, IsExactlyTheThreeLines)
{
	Spawn s;
	s.out = GetParam().out;
	s.args = GetParam().args;
	Result r = run(s);
	expect_clean_exit(r);
	EXPECT_EQ(r.out, expected());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Output,
    testing::Values(OutputCase{"file_no_args", Out::file, {}},
		    OutputCase{"file_many_args", Out::file, many_args()},
		    OutputCase{"file_odd_args", Out::file, odd_args},
		    OutputCase{"pipe_no_args", Out::pipe, {}},
		    OutputCase{"pipe_many_args", Out::pipe, many_args()},
		    OutputCase{"pipe_odd_args", Out::pipe, odd_args}),
    case_name<OutputCase>);

// Where the title and the lines go, for one arrangement of terminals.
struct TitleCase {
	const char *name;
	Spawn spawn;
	bool title_shown = false; // the terminal gets the title sequence
	bool lines_shown = false; // it is standard output, and gets the lines
	const char *not_under_wine = nullptr;
};

class Title : public testing::TestWithParam<TitleCase>
{
};

// The title goes to the controlling terminal of a foreground job, before
// the lines, and never into standard output or standard error.
TEST_P(Title, GoesOnlyToTheControllingTerminal)
{
	const TitleCase &c = GetParam();
	if (c.not_under_wine)
		SKIP_UNDER_WINE(c.not_under_wine);
	Result r = run(c.spawn);
	expect_clean_exit(r);
	EXPECT_EQ(shown(r.terminal), (c.title_shown ? title : "") +
					 (c.lines_shown ? expected() : ""))
	    << r.terminal;
	if (!c.lines_shown)
		EXPECT_EQ(r.out, expected());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Title,
    testing::Values(
	// Standard error on the terminal shows that nothing goes there.
	TitleCase{.name = "controlling_terminal",
		  .spawn = {.err_to_terminal = true, .controlling = true},
		  .title_shown = true},
	TitleCase{.name = "stdout_is_the_controlling_terminal",
		  .spawn = {.out = Out::terminal, .controlling = true},
		  .title_shown = true,
		  .lines_shown = true},
	// A terminal on standard output is no controlling terminal.
	TitleCase{.name = "stdout_is_a_terminal_not_controlling",
		  .spawn = {.out = Out::terminal},
		  .lines_shown = true,
		  .not_under_wine = "its console is the terminal that the "
				    "standard handles are on, controlling "
				    "or not"},
	// Not stopped by SIGTTOU, and no title from the background.
	TitleCase{
	    .name = "background_job_under_tostop",
	    .spawn = {.controlling = true, .background = true, .tostop = true}},
	// Output stopped, as by ^S: the title is dropped, not waited for.
	TitleCase{.name = "suspended_terminal",
		  .spawn = {.controlling = true, .suspended = true}}),
    case_name<TitleCase>);

// A standard output for the program, by name.
struct StreamCase {
	const char *name;
	Out out;
};

class WriteFailure : public testing::TestWithParam<StreamCase>
{
};

// Failed writes are ignored: status 0, no signal, nothing on stderr (which
// is the terminal); and with standard output closed the descriptor opened
// for the title must not carry the lines to the terminal.
TEST_P(WriteFailure, IsIgnored)
{
	Spawn s;
	s.out = GetParam().out;
	s.controlling = true;
	s.err_to_terminal = true;
	Result r = run(s);
	expect_clean_exit(r);
	EXPECT_EQ(r.terminal, title);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WriteFailure,
    testing::Values(StreamCase{"stdout_closed", Out::closed},
		    StreamCase{"dev_full", Out::full},
		    StreamCase{"reader_gone", Out::broken_pipe}),
    case_name<StreamCase>);

class Writes : public testing::TestWithParam<StreamCase>
{
};

// Each line leaves the process in a write of its own, whole and in order.
TEST_P(Writes, AreOnePerLine)
{
	SKIP_UNDER_WINE("strace sees Wine's system calls, not the program's");
	if (std::system("command -v strace >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "strace is not installed";
	Fd trace = tmpfile_fd();
	Spawn s;
	s.out = GetParam().out;
	std::string to = "/dev/fd/" + std::to_string(trace.get());
	// LeakSanitizer, in a sanitized build, cannot run under ptrace.
	// clang-format off
	s.wrapper = {"strace", "-f", "-qq", "-e", "trace=write,writev", "-o", to,
	             "env", "ASAN_OPTIONS=detect_leaks=0"};
	// clang-format on
	// The trace descriptor must outlive exec.
	(void)fcntl(trace.get(), F_SETFD, 0);
	Result r = run(s);
	(void)fcntl(trace.get(), F_SETFD, FD_CLOEXEC);
	EXPECT_TRUE(r.exited && r.code == 0) << describe(r);

	static const std::regex call(R"(^(?:\d+ +)?writev?\(1, .* = (\d+)$)");
	std::istringstream in(read_file(trace));
	std::vector<size_t> sizes;
	for (std::string l; std::getline(in, l);) {
		std::smatch m;
		if (std::regex_match(l, m, call))
			sizes.push_back(std::stoul(m[1]));
	}
	std::vector<size_t> want;
	for (const char *line : lines)
		want.push_back(std::strlen(line) + 1);
	EXPECT_EQ(sizes, want) << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(Streams, Writes,
			 testing::Values(StreamCase{"file", Out::file},
					 StreamCase{"pipe", Out::pipe},
					 StreamCase{"terminal", Out::terminal}),
			 case_name<StreamCase>);

// The Windows build on a console: Wine hides the cursor once for each write.
TEST(Writes, AreOnePerLineOnAConsole)
{
	if (!wine)
		GTEST_SKIP() << "for the Windows build under Wine";
	Spawn s;
	s.out = Out::terminal;
	Result r = run(s);
	expect_clean_exit(r);
	size_t writes = 0;
	for (size_t at = 0;
	     (at = r.terminal.find("\x1b[?25l", at)) != std::string::npos; at++)
		writes++;
	EXPECT_EQ(writes, std::size(lines)) << r.terminal;
}

} // namespace

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	int i = 1;
	for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
		if (std::strcmp(argv[i], "--wine") == 0) {
			wine = true;
		} else {
			std::fprintf(stderr,
				     "strdemo_tests: unknown option %s\n",
				     argv[i]);
			return 2;
		}
	}
	command.assign(argv + (i < argc ? i + 1 : argc), argv + argc);
	if (command.empty() && !GTEST_FLAG_GET(list_tests)) {
		std::fprintf(stderr, "usage: strdemo_tests [gtest options] "
				     "[--wine] -- command [arg ...]\n");
		return 2;
	}
	return RUN_ALL_TESTS();
}
