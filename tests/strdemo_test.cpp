// Runs strdemo as a child process with chosen descriptors and terminals and
// checks the bytes that reach each of them.
//
// usage: strdemo_tests [gtest options] [--wine] -- command [arg ...]
//
// The command is the program, with a launcher in front of it if it needs
// one; --wine says that the command is a Windows build run under Wine.

#include "runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace harness;
using harness::case_name;
using harness::PrintTo;

std::vector<std::string> command;
bool wine = false;

const std::string title = "\033]0;www.example.com\007";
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
	Args args = split_args(argc, argv);
	for (const std::string &o : args.options) {
		if (o != "--wine") {
			std::fprintf(stderr,
				     "strdemo_tests: unknown option %s\n",
				     o.c_str());
			return 2;
		}
		wine = true;
	}
	command = args.command;
	if (command.empty() && !GTEST_FLAG_GET(list_tests)) {
		std::fprintf(stderr, "usage: strdemo_tests [gtest options] "
				     "[--wine] -- command [arg ...]\n");
		return 2;
	}
	return RUN_ALL_TESTS();
}
