// The Windows build on the Windows console API, under Wine: console_probe
// starts strdemo.exe sharing its console, with none, and with one of its
// own, and reads the title and version back; cmd.exe runs it as a user
// types it.
//
// usage: console_tests [gtest options] --strdemo strdemo.exe
//                      --probe console_probe.exe -- launcher [arg ...]
//
// The launcher runs a Windows program (wine, with its environment).

#include "runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace harness;
using harness::case_name;
// gtest finds PrintTo by argument-dependent lookup in the namespace of the
// case's type, this one: harness's, which prints the case's name, is
// brought here.
using harness::PrintTo;

std::vector<std::string> launcher;
std::string strdemo_exe;
std::string probe_exe;

const std::string expected = output("\r\n");

// The name of a Unix path on Wine's drive Z:, which is the root folder.
std::string
windows_path(const std::string &path)
{
	std::string w = "Z:" + path;
	for (char &c : w)
		if (c == '/')
			c = '\\';
	return w;
}

// A folder of its own for each test, removed with what it holds.
class TempDir
{
      public:
	TempDir()
	{
		path_ = temp_folder() + "/console_test.XXXXXX";
		if (mkdtemp(path_.data()) == nullptr)
			throw std::runtime_error("mkdtemp");
	}
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	~TempDir()
	{
		if (DIR *d = opendir(path_.c_str())) {
			while (const struct dirent *e = readdir(d))
				if (std::strcmp(e->d_name, ".") != 0 &&
				    std::strcmp(e->d_name, "..") != 0)
					(void)unlink(file(e->d_name).c_str());
			(void)closedir(d);
		}
		(void)rmdir(path_.c_str());
	}
	std::string file(const std::string &name) const
	{
		return path_ + "/" + name;
	}
	const std::string &path() const
	{
		return path_;
	}

      private:
	std::string path_;
};

std::string
read(const std::string &path)
{
	Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	return fd.get() == -1 ? "(missing)" : read_file(fd);
}

void
write(const std::string &path, const std::string &text)
{
	Fd fd(
	    open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
	if (fd.get() == -1 || ::write(fd.get(), text.data(), text.size()) !=
				  static_cast<ssize_t>(text.size()))
		throw std::runtime_error("cannot write " + path);
}

// What console_probe saw, and what strdemo.exe wrote where it could.
struct Probed {
	Result run; // of the probe itself
	std::map<std::string, std::string> report;
	std::string out, err, raw_report;
};

Probed
probe(const std::string &mode, const Spawn &s = {},
      const std::vector<std::string> &args = {"a", "b"})
{
	TempDir dir;
	std::vector<std::string> command = launcher;
	command.insert(command.end(),
		       {probe_exe, mode, windows_path(dir.path()),
			windows_path(strdemo_exe)});
	command.insert(command.end(), args.begin(), args.end());
	Probed p;
	p.run = run(s, command);
	p.raw_report = read(dir.file("report"));
	std::istringstream in(p.raw_report);
	for (std::string line; std::getline(in, line);) {
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			p.report[line.substr(0, eq)] = line.substr(eq + 1);
	}
	p.out = read(dir.file("out"));
	p.err = read(dir.file("err"));
	return p;
}

// The probe ran to the end, and so did strdemo.exe, with status 0.
void
expect_ran(const Probed &p)
{
	expect_clean_exit(p.run);
	EXPECT_EQ(p.report.count("error"), 0U) << p.raw_report;
	EXPECT_EQ(p.report.count("exit") ? p.report.at("exit") : "(none)", "0")
	    << p.raw_report;
}

// A console to share: Wine makes one for a program on a terminal.
const Spawn on_a_console = {.out = Out::terminal, .job = Job::foreground};

// The program sets the title of the console it shares with the probe, and
// its lines reach the standard output that the probe gave it.
TEST(Console, SharedTakesTheTitle)
{
	Probed p = probe("share", on_a_console);
	expect_ran(p);
	// The probe's own title took, so the one after is not a stale one.
	EXPECT_EQ(p.report["title_before"], "console_probe") << p.raw_report;
	EXPECT_EQ(p.report["title"], title()) << p.raw_report;
	EXPECT_EQ(p.out, expected);
	EXPECT_EQ(p.err, "");
}

// A console of its own takes the title; the probe's stays as it was.
TEST(Console, OfItsOwnLeavesTheProbesTitle)
{
	Probed p = probe("new-console", on_a_console);
	expect_ran(p);
	EXPECT_EQ(p.report["title_before"], "console_probe") << p.raw_report;
	EXPECT_EQ(p.report["title"], "console_probe") << p.raw_report;
}

struct ModeCase {
	const char *name;
	const char *mode;
};

class NoConsole : public testing::TestWithParam<ModeCase>
{
};

// With no console, setting the title fails; that is ignored, and the
// lines are written all the same.
TEST_P(NoConsole, StillWritesTheLines)
{
	Probed p = probe(GetParam().mode);
	expect_ran(p);
	EXPECT_EQ(p.out, expected);
	EXPECT_EQ(p.err, "");
}

INSTANTIATE_TEST_SUITE_P(Console, NoConsole,
			 testing::Values(ModeCase{"file", "detached-file"},
					 ModeCase{"pipe", "detached-pipe"}),
			 case_name<ModeCase>);

// On a message-mode pipe each write arrives as a message of its own: one
// for each line, whole.  (Wine's runtime writes each printf at once, so
// this cannot catch a missing fflush here; the Windows runners can.)
TEST(Console, WritesOneMessagePerLine)
{
	Probed p = probe("detached-messages");
	expect_ran(p);
	EXPECT_EQ(p.report["writes"], std::to_string(lines().size()))
	    << p.raw_report;
	EXPECT_EQ(p.out, expected);
	EXPECT_EQ(p.err, "");
}

// Explorer's Properties, Details reads these through the same API.
TEST(Version, ReadsBackThroughTheWindowsApi)
{
	Probed p = probe("version", {}, {});
	EXPECT_TRUE(p.run.exited && p.run.code == 0) << describe(p.run);
	EXPECT_EQ(p.report.count("error"), 0U) << p.raw_report;
	EXPECT_EQ(p.report["fixed_file_version"], STRDEMO_FILE_VERSION);
	EXPECT_EQ(p.report["translation"], "040904b0");
	EXPECT_EQ(p.report["FileVersion"], STRDEMO_FILE_VERSION);
	EXPECT_EQ(p.report["ProductVersion"], STRDEMO_FILE_VERSION);
	EXPECT_EQ(p.report["FileDescription"], STRDEMO_DESCRIPTION);
	EXPECT_EQ(p.report["LegalCopyright"], STRDEMO_LEGAL_COPYRIGHT);
}

// A line of a batch file that cmd.exe runs; EXE stands for strdemo.exe and
// OUT for a file of the test's.
struct CmdCase {
	const char *name;
	const char *line;
	bool to_out; // the lines go to OUT, not to cmd's standard output
	// A pager may end its output with a line end of its own: Wine 10's
	// more does, Wine 8's does not.
	bool pager = false;
};

class Cmd : public testing::TestWithParam<CmdCase>
{
};

std::string
substitute(std::string line, const std::string &from, const std::string &to)
{
	for (size_t at = 0; (at = line.find(from, at)) != std::string::npos;
	     at += to.size())
		line.replace(at, from.size(), to);
	return line;
}

// As a user runs it from cmd.exe: the lines reach a redirection or a pipe
// exactly, and %ERRORLEVEL% is 0 after it, not what it was before.
TEST_P(Cmd, RunsAsTyped)
{
	TempDir dir;
	std::string line =
	    substitute(GetParam().line, "EXE", windows_path(strdemo_exe));
	line = substitute(line, "OUT", windows_path(dir.file("out")));
	write(dir.file("run.bat"), "@echo off\r\n"
				   "cmd /c exit 7\r\n" +
				       line +
				       "\r\n"
				       ">\"" +
				       windows_path(dir.file("code")) +
				       "\" echo %ERRORLEVEL%\r\n");
	std::vector<std::string> command = launcher;
	command.insert(command.end(),
		       {"cmd", "/c", windows_path(dir.file("run.bat"))});
	Result r = run(Spawn{}, command);
	expect_clean_exit(r);
	EXPECT_EQ(read(dir.file("code")), "0\r\n");
	if (GetParam().to_out) {
		EXPECT_EQ(read(dir.file("out")), expected);
		EXPECT_EQ(r.out, "");
	} else if (GetParam().pager && r.out == expected + "\r\n") {
		SUCCEED() << "the pager added a line end";
	} else {
		EXPECT_EQ(r.out, expected);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Console, Cmd,
    testing::Values(CmdCase{"redirected", R"("EXE" > "OUT")", true},
		    CmdCase{"redirected_with_args",
			    R"("EXE" a "b c" /? -- > "OUT")", true},
		    CmdCase{"stderr_to_nul", R"("EXE" 2>nul > "OUT")", true},
		    CmdCase{"piped_to_more", R"("EXE" | more)", false, true}),
    case_name<CmdCase>);

} // namespace

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	Args args = parse_args(argc, argv, {"strdemo", "probe"},
			       "console_tests [gtest options] --strdemo "
			       "strdemo.exe --probe console_probe.exe -- "
			       "launcher [arg ...]");
	launcher = args.command;
	strdemo_exe = args.options["strdemo"];
	probe_exe = args.options["probe"];
	return RUN_ALL_TESTS();
}
