// Progress accounting of the update transport: the counters from which the
// caller's progress reports are made (bytes done, bytes in all), and the
// rule that a report runs at most once per whole second unless forced.
//
//   bytes done   = header bytes + verified bytes + transferred
//   bytes in all = update size + header bytes, or -1 without an update size
//
// The optional download report (no public setter) covers the archive
// transfer: done = downloaded + current, in all = header bytes + download
// size + missing files size.
#pragma once

#include "om/omlumo2.h"
#include "om/omtimer.h"

#include <cstdint>

struct om_lumo2_progress {
    om_timer* timer;
    int32_t lastsecond; // -1 forces the next report
    om_lumo2_progress_cb callback;
    void* userdata;
    om_lumo2_progress_cb downloadcallback;
    void* downloaduserdata;
    int64_t headerbytes;
    uint64_t verifiedbytes;
    int64_t updatesize; // -1: no size
    int64_t transferred;
    int counttransfers;
    uint64_t downloadsize;
    uint64_t downloaded;
    uint64_t current;
    uint64_t missingfilessize;
};

om_lumo2_progress* om_lumo2_progress_create(void);
void om_lumo2_progress_destroy(om_lumo2_progress* progress);
void om_lumo2_progress_reset(om_lumo2_progress* progress);
void om_lumo2_progress_force_next_update(om_lumo2_progress* progress);
void om_lumo2_progress_set_update_transferred(om_lumo2_progress* progress);
void om_lumo2_progress_reset_update_transferred(om_lumo2_progress* progress);
// After the header reply, and after the options reply: the transferred
// bytes become header bytes.
void om_lumo2_progress_set_header_size(om_lumo2_progress* progress);
void om_lumo2_progress_set_options_size(om_lumo2_progress* progress);
void om_lumo2_progress_set_update_size(om_lumo2_progress* progress, int64_t size);
void om_lumo2_progress_reset_transferred(om_lumo2_progress* progress);
void om_lumo2_progress_increase_transferred(om_lumo2_progress* progress, int64_t count);
void om_lumo2_progress_update_currently_transferred(om_lumo2_progress* progress, uint64_t position);
void om_lumo2_progress_set_missing_files_size(om_lumo2_progress* progress, uint64_t size);
void om_lumo2_progress_download_complete(om_lumo2_progress* progress, uint64_t size);
void om_lumo2_progress_set_download_size(om_lumo2_progress* progress, uint64_t size);
void om_lumo2_progress_set_verified_bytes(om_lumo2_progress* progress, uint64_t count);
void om_lumo2_progress_set_process_callback(om_lumo2_progress* progress, om_lumo2_progress_cb callback,
                                            void* userdata);
// The report: the callbacks' answer, 0 when nothing ran.
int om_lumo2_progress_check_callback(om_lumo2_progress* progress);
