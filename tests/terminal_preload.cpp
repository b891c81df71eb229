// Loaded into strdemo with LD_PRELOAD by the tests, a stand-in for a
// terminal that takes the title piecemeal, refuses a write, or hangs up:
// write and poll on a descriptor of /dev/tty do, call by call, what the
// runner's script says (harness::TtyScript, in runner.h), read from
// STRDEMO_TTY_WRITES and STRDEMO_TTY_POLLS.  What they let through is the
// terminal's own write and poll.  Each poll's timeout is written, a line
// each, to the descriptor numbered in STRDEMO_TTY_POLL_LOG, where there is
// one.  Other descriptors are left alone, and so
// is standard output, which the C library writes without this write.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{

// Set once the terminal has reported a hang-up or an error: every write to
// it fails from then on.
bool gone = false;

// Whether fd was opened from /dev/tty.
bool
is_tty(int fd)
{
	char link[32], target[16];
	(void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	const ssize_t n = readlink(link, target, sizeof target);
	return std::string_view(target, n > 0 ? static_cast<size_t>(n) : 0) ==
	       "/dev/tty";
}

// Step number call of the comma-separated script in the variable name, or
// the last step where the script is shorter; "" where there is none.
std::string_view
step(const char *name, unsigned call)
{
	const char *env = std::getenv(name);
	std::string_view script = env ? env : "";
	for (;;) {
		const size_t comma = script.find(',');
		if (comma == std::string_view::npos || call-- == 0)
			return script.substr(0, comma);
		script.remove_prefix(comma + 1);
	}
}

template <class F>
F *
next(const char *symbol)
{
	// A function's address from dlsym, which POSIX lets be cast so.
	return reinterpret_cast<F *>(dlsym(RTLD_NEXT, symbol));
}

// Writes timeout, in decimal, as a line of the poll log.
void
record(int timeout)
{
	static auto *real = next<ssize_t(int, const void *, size_t)>("write");
	const char *env = std::getenv("STRDEMO_TTY_POLL_LOG");
	int log = -1;
	if (!env ||
	    std::from_chars(env, env + std::strlen(env), log).ec != std::errc())
		return;
	char line[16];
	char *end = std::to_chars(line, line + sizeof line - 1, timeout).ptr;
	*end++ = '\n';
	(void)real(log, line, static_cast<size_t>(end - line));
}

} // namespace

extern "C" ssize_t
write(int fd, const void *buf, size_t n)
{
	static auto *real = next<ssize_t(int, const void *, size_t)>("write");
	static unsigned calls = 0;
	if (!is_tty(fd))
		return real(fd, buf, n);
	const std::string_view s = step("STRDEMO_TTY_WRITES", calls++);
	if (gone) {
		errno = EIO;
		return -1;
	}
	if (s == "again") {
		errno = EAGAIN;
		return -1;
	}
	if (s.empty() || s == "all")
		return real(fd, buf, n);
	size_t most = 0;
	const auto [end, error] = std::from_chars(s.begin(), s.end(), most);
	if (error != std::errc() || end != s.end() || most == 0) {
		static constexpr char bad[] = "terminal_preload: a write step "
					      "is a number, all or again\n";
		(void)real(2, bad, sizeof bad - 1);
		_exit(125);
	}
	return real(fd, buf, std::min(n, most));
}

extern "C" int
poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
	static auto *real = next<int(struct pollfd *, nfds_t, int)>("poll");
	static unsigned calls = 0;
	if (nfds != 1 || !is_tty(fds[0].fd))
		return real(fds, nfds, timeout);
	const std::string_view s = step("STRDEMO_TTY_POLLS", calls++);
	record(timeout);
	if (s == "timeout") {
		(void)real(nullptr, 0, std::max(timeout, 0));
		fds[0].revents = 0;
		return 0;
	}
	if (s == "fail") {
		errno = EINTR;
		return -1;
	}
	if (s == "hangup" || s == "error") {
		fds[0].revents = s == "hangup" ? POLLHUP : POLLERR;
		if (s == "hangup" && !gone)
			(void)std::raise(SIGHUP);
		gone = true;
		return 1;
	}
	return real(fds, nfds, timeout);
}

// Where the program is built with _FORTIFY_SOURCE, glibc's headers may have
// it call the checked poll instead (Clang's build, with glibc 2.41's): the
// same stand-in, without the check of the array's size.
extern "C" int
__poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t)
{
	return poll(fds, nfds, timeout);
}
