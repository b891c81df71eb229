// Loaded into strdemo with LD_PRELOAD by the tests, a stand-in for a job
// that is moved to the background between its look at the terminal's
// foreground group and its write there: whatever the terminal says, the
// foreground group is the caller's own.

#include <unistd.h>

// Declared as the C library's unistd.h declares it, which a redeclaration
// must match: glibc's says noexcept, FreeBSD's does not.
extern "C" pid_t
tcgetpgrp(int) noexcept(noexcept(tcgetpgrp(0)))
{
	return getpgrp();
}
