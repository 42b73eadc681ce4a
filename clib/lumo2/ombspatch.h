// "BSDIFF40" patches: rebuilds a new file from an old file and a patch of
// the bsdiff 4 format (a 32-byte header, then a control, a diff and an extra
// block, each one bzip2 stream). The old file is read sequentially and moved
// only by each control triple's relative seek; memory stays at three 64 KiB
// buffers plus one decoder per block.
//
// A patch whose runs would write more than its declared new size, whose
// blocks end before their bzip2 streams do, or whose header does not fit
// the file fails (-1, logged) without touching more than the new file, which
// the caller deletes or overwrites. One patch at a time per context.
#pragma once

#include <cstddef>
#include <cstdint>

struct om_bspatch;

// A new context, or NULL after logging "not enough memory for ombspatch context".
om_bspatch* om_bspatch_create(void);
void om_bspatch_destroy(om_bspatch* ombspatch);
// The folder the files of the following patches lie below (the caller's,
// kept until it is set again; NULL: none): they are then reached without
// following links and only regular files are used (om/ombeneath.h), the new
// file made anew.
void om_bspatch_set_folder(om_bspatch* ombspatch, const char* folder);
// The largest new size a following patch may declare (negative: no limit,
// the default); a larger one fails the patch before any byte is written.
void om_bspatch_set_size_limit(om_bspatch* ombspatch, int64_t limit);
// The largest patch bsdiff makes for a new file of newsize bytes (0 for a
// negative size, which no file has), so that a longer one can be refused
// before it is stored.
int64_t om_bspatch_largest_patch(int64_t newsize);
// 0 when the new file was built, -1 on failure.
int om_bspatch_patch_utf8(om_bspatch* ombspatch, const char* oldname, const char* newname, const char* patchname);
// Why the last patch failed when the disk refused its new file: 28 (full)
// or 203 (another write error); 0 when no write failed.
int om_bspatch_write_error(const om_bspatch* ombspatch);
// Asked before each run of the new file is written: 0 lets the count bytes
// be written; any other answer (an OM_ERROR_ code) fails the patch as a
// write the disk refused, with that code. None by default.
typedef int (*om_bspatch_write_check)(size_t count, void* context);
void om_bspatch_set_write_check(om_bspatch* ombspatch, om_bspatch_write_check check, void* context);
