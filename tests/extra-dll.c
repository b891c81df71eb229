/*
 * Linked into strdemo.exe, this makes it import USER32.dll as well, which
 * check-pe must refuse.
 */
#include <windows.h>

BOOL
strdemo_extra_dll(void)
{
	return MessageBeep(MB_OK);
}
