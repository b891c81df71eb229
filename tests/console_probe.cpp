// console_probe: runs strdemo.exe the ways Windows can start a console
// program and writes down what the console API saw, for the tests to read.
//
// usage: console_probe share|detached-file|detached-pipe|detached-messages|
//                      new-console DIR strdemo.exe [arg ...]
//        console_probe version DIR strdemo.exe
//
// DIR receives "report", lines of "key=value", and for the modes that give
// the program standard handles of the probe's choosing, "out" and "err":
// what it wrote to them.  The probe's own console output is never the
// report, since a console may wrap it in escape sequences of its own.
//
//   share          the program shares the probe's console; its standard
//                  output and error are files.  Reports the title that the
//                  probe set before (title_before) and the one after.
//   detached-file  no console at all (DETACHED_PROCESS); standard output
//   detached-pipe  and error are files, or output is a pipe that the probe
//                  reads to its end.
//   detached-messages
//                  the same with a message-mode pipe, which keeps each
//                  write a message of its own; reports how many arrived
//                  (writes).
//   new-console    a console of its own (CREATE_NEW_CONSOLE); reports the
//                  probe's own title before and after.
//   version        the version resource, through GetFileVersionInfoA.
//
// Every mode reports "exit", the program's exit code, or "error", what
// failed in the probe itself; the probe exits 0 once the report is written.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char probe_title[] = "console_probe";

// How a mode runs the program.
enum class Run {
	direct,	      // with the standard handles, if any, that it is given
	pipe,	      // standard output an anonymous pipe, which is read
	message_pipe, // the same, in message mode; reports the writes
	version,      // not at all: the version resource is read
};

struct Mode {
	const char *name;
	Run run;
	DWORD flags = 0;     // for CreateProcessA
	bool files = false;  // standard output and error are "out" and "err"
	bool titles = false; // the probe's title is set and read back
};

const Mode modes[] = {
    {.name = "share", .run = Run::direct, .files = true, .titles = true},
    {.name = "detached-file",
     .run = Run::direct,
     .flags = DETACHED_PROCESS,
     .files = true},
    {.name = "detached-pipe",
     .run = Run::pipe,
     .flags = DETACHED_PROCESS,
     .files = true},
    {.name = "detached-messages",
     .run = Run::message_pipe,
     .flags = DETACHED_PROCESS,
     .files = true},
    {.name = "new-console",
     .run = Run::direct,
     .flags = CREATE_NEW_CONSOLE,
     .titles = true},
    {.name = "version", .run = Run::version},
};

std::string dir;
std::string report;

void
put(const char *key, const std::string &value)
{
	report += key;
	report += '=';
	report += value;
	report += '\n';
}

std::string
last_error(const char *what)
{
	return std::string(what) + " failed, error " +
	       std::to_string(GetLastError());
}

std::string
title()
{
	char buf[1024];
	DWORD n = GetConsoleTitleA(buf, sizeof buf);
	return n ? std::string(buf, n)
		 : "(" + last_error("GetConsoleTitleA") + ")";
}

HANDLE
create(const char *name, DWORD access, DWORD disposition)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	std::string path = dir + "\\" + name;
	return CreateFileA(path.c_str(), access, FILE_SHARE_READ, &inherit,
			   disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The command line that gives the program exactly these arguments, quoted
// as the C runtime splits them.
std::string
command_line(int argc, char **argv)
{
	std::string line;
	for (int i = 0; i < argc; i++) {
		if (i)
			line += ' ';
		line += '"';
		size_t slashes = 0;
		for (const char *p = argv[i]; *p; p++) {
			if (*p == '\\') {
				slashes++;
			} else {
				if (*p == '"')
					line.append(slashes + 1, '\\');
				slashes = 0;
			}
			line += *p;
		}
		line.append(slashes, '\\');
		line += '"';
	}
	return line;
}

// A pipe whose write end the program inherits: anonymous, or a named one
// in message mode.
bool
pipe(bool messages, HANDLE *rd, HANDLE *wr)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	if (!messages)
		return CreatePipe(rd, wr, &inherit, 0) &&
		       SetHandleInformation(*rd, HANDLE_FLAG_INHERIT, 0);
	std::string name = "\\\\.\\pipe\\console_probe-" +
			   std::to_string(GetCurrentProcessId());
	*rd = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
			       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE |
				   PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
			       1, 4096, 4096, 0, nullptr);
	if (*rd == INVALID_HANDLE_VALUE)
		return false;
	*wr = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit,
			  OPEN_EXISTING, 0, nullptr);
	return *wr != INVALID_HANDLE_VALUE;
}

// Starts the program; the process, or nullptr with an "error" reported.
HANDLE
start(int argc, char **argv, DWORD flags, HANDLE out, HANDLE err)
{
	STARTUPINFOA si = {};
	si.cb = sizeof si;
	if (out != nullptr) {
		si.dwFlags = STARTF_USESTDHANDLES;
		si.hStdInput = INVALID_HANDLE_VALUE;
		si.hStdOutput = out;
		si.hStdError = err;
	}
	PROCESS_INFORMATION pi = {};
	std::string line = command_line(argc, argv);
	BOOL ok =
	    CreateProcessA(argv[0], &line[0], nullptr, nullptr, out != nullptr,
			   flags, nullptr, nullptr, &si, &pi);
	// The probe's copies are closed, so that a pipe's reader sees its
	// end when the program's copy closes.
	if (out != nullptr) {
		(void)CloseHandle(out);
		(void)CloseHandle(err);
	}
	if (!ok) {
		put("error", last_error("CreateProcessA"));
		return nullptr;
	}
	(void)CloseHandle(pi.hThread);
	return pi.hProcess;
}

// Waits for the program to end; reports "exit", or "error".
void
finish(HANDLE process)
{
	DWORD code = 0;
	if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
	    GetExitCodeProcess(process, &code))
		put("exit", std::to_string(code));
	else
		put("error", last_error("waiting for the program"));
	(void)CloseHandle(process);
}

void
version(const char *exe)
{
	DWORD ignored = 0;
	DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
	if (size == 0) {
		put("error", last_error("GetFileVersionInfoSizeA"));
		return;
	}
	std::string data(size, '\0');
	if (!GetFileVersionInfoA(exe, 0, size, &data[0])) {
		put("error", last_error("GetFileVersionInfoA"));
		return;
	}
	VS_FIXEDFILEINFO *fixed = nullptr;
	UINT len = 0;
	if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed),
			   &len) &&
	    len >= sizeof *fixed) {
		const DWORD ms = fixed->dwFileVersionMS;
		const DWORD ls = fixed->dwFileVersionLS;
		std::string v = std::to_string(HIWORD(ms)) + "." +
				std::to_string(LOWORD(ms)) + "." +
				std::to_string(HIWORD(ls)) + "." +
				std::to_string(LOWORD(ls));
		put("fixed_file_version", v);
	}
	WORD *lang = nullptr;
	if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
			    reinterpret_cast<void **>(&lang), &len) ||
	    len < 2 * sizeof *lang) {
		put("error", "no translation");
		return;
	}
	char block[64];
	(void)std::snprintf(block, sizeof block, "%04x%04x", lang[0], lang[1]);
	put("translation", block);
	for (const char *key : {"FileDescription", "FileVersion",
				"ProductVersion", "LegalCopyright"}) {
		std::string path =
		    std::string("\\StringFileInfo\\") + block + "\\" + key;
		char *value = nullptr;
		if (VerQueryValueA(data.data(), path.c_str(),
				   reinterpret_cast<void **>(&value), &len) &&
		    len > 0)
			put(key, std::string(value, std::strlen(value)));
	}
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc < 4) {
		std::fprintf(stderr,
			     "usage: console_probe MODE DIR strdemo.exe "
			     "[arg ...]\n");
		return 2;
	}
	const Mode *m = nullptr;
	for (const Mode &each : modes)
		if (std::strcmp(each.name, argv[1]) == 0)
			m = &each;
	if (m == nullptr) {
		std::fprintf(stderr, "console_probe: unknown mode %s\n",
			     argv[1]);
		return 2;
	}
	dir = argv[2];
	char **program = argv + 3;
	const int nargs = argc - 3;

	if (m->titles) {
		if (!SetConsoleTitleA(probe_title))
			put("error", last_error("SetConsoleTitleA"));
		put("title_before", title());
	}
	// The files that hold what the program writes, where the probe
	// chooses its standard handles.
	HANDLE out = nullptr, err = nullptr;
	if (m->files) {
		out = create("out", GENERIC_WRITE, CREATE_ALWAYS);
		err = create("err", GENERIC_WRITE, CREATE_ALWAYS);
	}
	HANDLE process = nullptr;
	if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
		put("error", last_error("CreateFileA"));
	} else if (m->run == Run::direct) {
		process = start(nargs, program, m->flags, out, err);
	} else if (m->run == Run::version) {
		version(program[0]);
	} else {
		const bool messages = m->run == Run::message_pipe;
		HANDLE rd = nullptr, wr = nullptr;
		if (!pipe(messages, &rd, &wr)) {
			put("error", last_error("making the pipe"));
		} else if ((process = start(nargs, program, m->flags, wr,
					    err)) != nullptr) {
			// To the end, which comes when the program closes its
			// standard output, as it does when it exits.  In
			// message mode each read takes one write, whole.
			char buf[4096];
			DWORD n = 0, written = 0;
			long writes = 0;
			while (ReadFile(rd, buf, sizeof buf, &n, nullptr) &&
			       n > 0) {
				writes++;
				(void)WriteFile(out, buf, n, &written, nullptr);
			}
			if (messages)
				put("writes", std::to_string(writes));
		}
		(void)CloseHandle(out);
	}
	if (process != nullptr)
		finish(process);
	if (m->titles)
		put("title", title());

	HANDLE f = create("report", GENERIC_WRITE, CREATE_ALWAYS);
	DWORD written = 0;
	if (f == INVALID_HANDLE_VALUE ||
	    !WriteFile(f, report.data(), static_cast<DWORD>(report.size()),
		       &written, nullptr) ||
	    written != report.size()) {
		std::fprintf(stderr,
			     "console_probe: cannot write the report\n");
		return 1;
	}
	(void)CloseHandle(f);
	return 0;
}
