// strdemo: show what strcpy, strcat and strlen do to small buffers.

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

static void
setupstdout()
{
	// Fully buffered and flushed after each line, each line is one write.
	// The buffer is static, so none is allocated.  Unbuffered, glibc's
	// printf would format into 8 KiB of stack, and MinGW's would write to
	// a console a character at a time.
	static char buf[BUFSIZ];
	(void)std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
#ifndef _WIN32
	// A reader that has gone away, or a write past the file-size limit,
	// makes a write fail, which is ignored like any other write error,
	// instead of killing the process.
	(void)std::signal(SIGPIPE, SIG_IGN);
	(void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

static void
settitle(const char *title)
{
#ifdef _WIN32
	(void)SetConsoleTitleA(title);
#else
	// A terminal's window title is set by the xterm sequence ESC ] 0 ; ...
	// BEL on the controlling terminal.  This step must never block, stop
	// the process or reach its output: O_NONBLOCK so a suspended terminal
	// (^S) cannot hold it, O_NOCTTY so it cannot acquire a terminal, and
	// only from the foreground process group, with SIGTTOU ignored for the
	// write in case the job is moved to the background meanwhile.  In a
	// PID namespace of its own the groups may not be visible, and both
	// calls return 0: then it cannot tell, and writes nothing.  With a
	// standard descriptor closed, fd may be 0, 1 or 2; it is closed again
	// before anything else is written.
	int fd = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return;
	pid_t fg = tcgetpgrp(fd);
	if (fg > 0 && fg == getpgrp()) {
		// writev only reads these, though iov_base is not const.
		char esc[] = "\033]0;";
		char bel[] = "\007";
		char *text = const_cast<char *>(title);
		const struct iovec iov[] = {
		    {esc, sizeof esc - 1},
		    {text, std::strlen(title)},
		    {bel, sizeof bel - 1},
		};
		void (*ttou)(int) = std::signal(SIGTTOU, SIG_IGN);
		// Fortified, glibc marks writev warn_unused_result, which a
		// cast to void does not satisfy in GCC; a named result does.
		ssize_t n = writev(fd, iov, sizeof iov / sizeof iov[0]);
		(void)n;
		(void)std::signal(SIGTTOU, ttou);
	}
	(void)close(fd);
#endif
}

int
main()
{
	constexpr char text1[] = "Hello";
	constexpr char text2[] = "World";
	// str1 receives the append, so it holds both texts and one terminator.
	char str1[sizeof text1 - 1 + sizeof text2] = {};
	char str2[10] = {};
	char str3[10];
	std::int32_t len;

	static_assert(sizeof str2 >= sizeof text2, "str2 cannot hold text2");
	static_assert(sizeof str3 >= sizeof text1, "str3 cannot hold str1");

	setupstdout();
	settitle("www.example.com");

	(void)std::memcpy(str1, text1, sizeof text1);
	(void)std::memcpy(str2, text2, sizeof text2);

	// strcpy and strcat are what this program shows; the buffers are sized
	// for them above, so the bounded variants have nothing to add.
	// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
	(void)std::strcpy(str3, str1);
	(void)std::printf("strcpy( str3, str1) : %s\n", str3);
	(void)std::fflush(stdout);

	// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
	(void)std::strcat(str1, str2);
	(void)std::printf("strcat( str1, str2): %s\n", str1);
	(void)std::fflush(stdout);

	len = static_cast<std::int32_t>(std::strlen(str1));
	(void)std::printf("strlen(str1) : %" PRId32 "\n", len);
	(void)std::fflush(stdout);

	return 0;
}
