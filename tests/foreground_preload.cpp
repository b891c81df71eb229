// Loaded into strdemo with LD_PRELOAD by the tests, a stand-in for a job
// that is moved to the background between its look at the terminal's
// foreground group and its write there: whatever the terminal says, the
// foreground group is the caller's own.

#include <unistd.h>

extern "C" pid_t
tcgetpgrp(int) noexcept
{
	return getpgrp();
}
