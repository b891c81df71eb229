/*
 * A stand-in for the static C runtime that a /MT build links in (libcmt),
 * so that the MSVC branch can be linked and run without Visual Studio:
 * just what the compiler's and linker's flags rely on, and no more.  Its
 * C library is ucrtbase.dll's, through libucrt.lib, an import library; so
 * its image imports ucrtbase.dll, where a real /MT build imports
 * KERNEL32.dll only.  The programs it makes are only read and run by the
 * tests, never shipped.
 */
#include <stdint.h>
#include <stdlib.h>

/* The real libcmt.lib brings in its C library the same way. */
#pragma comment(lib, "libucrt")

int main(void);

/*
 * /GS: the cookie that each protected frame copies, and the check that
 * its epilogue calls, ending the process (__fastfail, code 2,
 * FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) if the copy was overwritten.  A
 * real runtime also mixes run-time values into the cookie at start-up.
 */
uintptr_t __security_cookie = 0xbb40e64e;

void __fastcall __security_check_cookie(uintptr_t cookie)
{
	if (cookie != __security_cookie)
		__fastfail(2);
}

/*
 * /guard:cf: each indirect call first calls through this pointer, which the
 * loader points at its own check of the target where Windows has CFG.
 */
static void __fastcall guard_check_icall_nop(uintptr_t target)
{
	(void)target;
}

typedef void(__fastcall *check_icall)(uintptr_t);

#pragma section(".00cfg", read)
__declspec(allocate(".00cfg")) const check_icall __guard_check_icall_fptr =
    guard_check_icall_nop;

/*
 * The load configuration, which the loader reads: the cookie, the SafeSEH
 * handler table and CFG's tables, whose symbols the linker defines.  The
 * layout is IMAGE_LOAD_CONFIG_DIRECTORY32's up to GuardLongJumpTargetCount,
 * as far as lld-link asks for with /GUARD:CF.
 */
extern const void *__safe_se_handler_table[];
extern const char __safe_se_handler_count, __guard_fids_table[];
extern const char __guard_fids_count, __guard_flags, __guard_iat_table[];
extern const char __guard_iat_count, __guard_longjmp_table[];
extern const char __guard_longjmp_count;

const struct {
	uint32_t size, time_date_stamp;
	uint16_t major_version, minor_version;
	uint32_t unused[10];
	uint16_t csd_version, dependent_load_flags;
	uint32_t edit_list, security_cookie;
	uint32_t se_handler_table, se_handler_count;
	uint32_t guard_cf_check_function_pointer;
	uint32_t guard_cf_dispatch_function_pointer;
	uint32_t guard_cf_function_table, guard_cf_function_count;
	uint32_t guard_flags;
	uint32_t code_integrity[3];
	uint32_t guard_address_taken_iat_entry_table;
	uint32_t guard_address_taken_iat_entry_count;
	uint32_t guard_long_jump_target_table, guard_long_jump_target_count;
} _load_config_used = {
    .size = sizeof _load_config_used,
    .security_cookie = (uint32_t)&__security_cookie,
    .se_handler_table = (uint32_t)__safe_se_handler_table,
    .se_handler_count = (uint32_t)&__safe_se_handler_count,
    .guard_cf_check_function_pointer = (uint32_t)&__guard_check_icall_fptr,
    .guard_cf_function_table = (uint32_t)__guard_fids_table,
    .guard_cf_function_count = (uint32_t)&__guard_fids_count,
    .guard_flags = (uint32_t)&__guard_flags,
    .guard_address_taken_iat_entry_table = (uint32_t)__guard_iat_table,
    .guard_address_taken_iat_entry_count = (uint32_t)&__guard_iat_count,
    .guard_long_jump_target_table = (uint32_t)__guard_longjmp_table,
    .guard_long_jump_target_count = (uint32_t)&__guard_longjmp_count,
};

/* The console program's entry point; strdemo's main takes no arguments. */
void
mainCRTStartup(void)
{
	exit(main());
}
