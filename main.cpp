// strdemo: show what strcpy, strcat and strlen do to small buffers.

#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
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

#ifdef _WIN32
template <std::size_t N>
static void
settitle(const char (&title)[N])
{
	(void)SetConsoleTitleA(title);
}
#else
// Writes the rest of a title sequence that the terminal took only in part,
// each time it has room: with wait set, for as long as that takes, and
// otherwise for five polls of 10 ms at most.  A terminal that hangs up or
// fails ends it.  Its state is read from poll, not errno, which would be
// one more symbol to bind at every start.
static void
finishtitle(int fd, const char *p, std::size_t left, bool wait)
{
	struct pollfd pfd = {fd, POLLOUT, 0};
	int polls = 5;
	while (left > 0 && (wait || polls-- > 0) &&
	       poll(&pfd, 1, wait ? -1 : 10) != -1 &&
	       !(pfd.revents & (POLLERR | POLLHUP))) {
		ssize_t n = write(fd, p, left);
		if (n > 0) {
			p += n;
			left -= static_cast<std::size_t>(n);
		}
	}
}

// A terminal's window title is set by the xterm sequence ESC ] 0 ; ... BEL
// on the controlling terminal.  This step never stops the process or
// reaches its output: O_NONBLOCK so a suspended terminal (^S) cannot hold
// it, and only from the foreground process group, with SIGTTOU ignored for
// the write in case the job is moved to the background meanwhile.  (O_NOCTTY
// changes nothing: /dev/tty opens only where there is a controlling
// terminal already.)  Inside a PID namespace, a group made outside it is 0
// to both calls, so a job whose own group was made outside cannot tell,
// and writes nothing.  With a standard descriptor closed, fd may be 0, 1
// or 2; it is closed again before anything else is written.
template <std::size_t N>
static void
settitle(const char (&title)[N])
{
	int fd = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return;
	pid_t fg = tcgetpgrp(fd);
	if (fg > 0 && fg == getpgrp()) {
		// The sequence is ESC ] 0 ; and the title, with BEL in place
		// of its NUL.
		char seq[4 + N] = "\033]0;";
		(void)std::memcpy(seq + 4, title, N - 1);
		seq[sizeof seq - 1] = '\007';
		void (*ttou)(int) = std::signal(SIGTTOU, SIG_IGN);
		ssize_t n = write(fd, seq, sizeof seq);
		// A full terminal may take only the start of the sequence,
		// and would then show the lines in the title, so this is the
		// one place the step waits: to write the rest, without a
		// bound where standard output is this terminal, whose lines
		// would wait for it anyway, and briefly elsewhere.  Only the
		// controlling terminal shows a process its foreground group,
		// so tcgetpgrp(1) == fg tells which (tcgetsid would too, but
		// qemu-user gets it wrong).
		if (n > 0 && static_cast<std::size_t>(n) < sizeof seq)
			finishtitle(fd, seq + n,
				    sizeof seq - static_cast<std::size_t>(n),
				    tcgetpgrp(1) == fg);
		(void)std::signal(SIGTTOU, ttou);
	}
	(void)close(fd);
}
#endif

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
