/*
 * What MSYS2's MinGW-w64 runtime provides itself, where Debian's links in
 * GCC's libssp: the stack protector's guard and failure routine, and the
 * fortified string functions that strdemo calls.  Linked into strdemo.exe,
 * it gives the import table of MSYS2's build, for check-pe to read; the
 * program it makes is only read, never shipped.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void *__stack_chk_guard = (void *)0x2f8a5f3d;

void
__stack_chk_fail(void)
{
	abort();
}

char *
__strcpy_chk(char *dst, const char *src, size_t size)
{
	if (strlen(src) >= size)
		abort();
	return strcpy(dst, src);
}

char *
__strcat_chk(char *dst, const char *src, size_t size)
{
	if (strlen(dst) + strlen(src) >= size)
		abort();
	return strcat(dst, src);
}
