// Progress counters and the once-a-second report. The timer only paces the
// reports; it is split on every check, which costs one clock reading.
#define OM_ASSERT_SOURCE "lumo2/omlumo2_progress"
#define OM_LOG_SOURCE "lumo2/omlumo2_progress"
#include "clib/lumo2/omlumo2_progress.h"

#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"

// Returns null when either allocation fails, and the half-built struct is freed if only the timer
// is missing. On success the caller owns the result and releases it with
// om_lumo2_progress_destroy.
om_lumo2_progress* om_lumo2_progress_create(void)
{
    auto* progress = static_cast<om_lumo2_progress*>(om_cmalloc(sizeof(om_lumo2_progress)));
    if (!progress) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the progress data context");
        return nullptr;
    }
    progress->timer = om_timer_create();
    if (!progress->timer) {
        OM_LOG(OM_LOG_WARNING, "unable to create download timer");
        om_free(progress);
        return nullptr;
    }
    om_lumo2_progress_reset(progress);
    return progress;
}

void om_lumo2_progress_destroy(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    // The timer belongs to the struct and is reached through it, so it goes first. The callback's
    // userdata is left alone.
    om_timer_destroy(progress->timer);
    om_free(progress);
}

// Clears the counters but keeps the timer and the registered callbacks, so one context can serve
// several runs without registering again.
void om_lumo2_progress_reset(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    progress->lastsecond = -1;
    progress->headerbytes = 0;
    progress->verifiedbytes = 0;
    // -1 means the size is not known yet; the process callback then gets -1 as its total.
    progress->updatesize = -1;
    progress->transferred = 0;
    progress->counttransfers = 1;
    progress->downloadsize = 0;
    progress->downloaded = 0;
    progress->current = 0;
    progress->missingfilessize = 0;
}

void om_lumo2_progress_force_next_update(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    // No elapsed second equals -1, so the next check reports even if one already went out in this
    // second.
    progress->lastsecond = -1;
}

void om_lumo2_progress_set_update_transferred(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    progress->counttransfers = 1;
}

void om_lumo2_progress_reset_update_transferred(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    progress->counttransfers = 0;
}

// Moves the bytes counted so far into the header share. Call it once the header has arrived and
// before update bytes are counted. Clearing transferred matters because the report adds both: 300
// bytes become headerbytes 300 and transferred 0, and 50 option bytes after that make 350.
void om_lumo2_progress_set_header_size(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    progress->headerbytes += progress->transferred;
    progress->transferred = 0;
}

void om_lumo2_progress_set_options_size(om_lumo2_progress* progress)
{
    om_lumo2_progress_set_header_size(progress);
}

void om_lumo2_progress_set_update_size(om_lumo2_progress* progress, int64_t size)
{
    OM_ASSERT(progress != NULL);
    // Only a change between two known sizes is logged; the new value is stored in every case.
    if (progress->updatesize != -1 && size != -1 && progress->updatesize != size)
        OM_LOG(8, "Update size changed, old %lu, new %lu", static_cast<unsigned long>(progress->updatesize),
               static_cast<unsigned long>(size));
    progress->updatesize = size;
}

void om_lumo2_progress_reset_transferred(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    progress->transferred = 0;
}

void om_lumo2_progress_increase_transferred(om_lumo2_progress* progress, int64_t count)
{
    OM_ASSERT(progress != NULL);
    progress->transferred += count;
}

// The position is absolute and replaces the counter, unlike
// om_lumo2_progress_increase_transferred, which adds. While counting is switched off, only the
// download callback's position moves.
void om_lumo2_progress_update_currently_transferred(om_lumo2_progress* progress, uint64_t position)
{
    OM_ASSERT(progress != NULL);
    if (progress->counttransfers == 1)
        progress->transferred = static_cast<int64_t>(position);
    progress->current = position;
}

void om_lumo2_progress_set_missing_files_size(om_lumo2_progress* progress, uint64_t size)
{
    OM_ASSERT(progress != NULL);
    progress->missingfilessize = size;
}

void om_lumo2_progress_download_complete(om_lumo2_progress* progress, uint64_t size)
{
    OM_ASSERT(progress != NULL);
    progress->downloaded += size;
    // The finished bytes are now in downloaded, so leaving current would count them twice. With
    // downloaded 1000 and current 500, completing 500 keeps the sum at 1500.
    progress->current = 0;
}

void om_lumo2_progress_set_download_size(om_lumo2_progress* progress, uint64_t size)
{
    OM_ASSERT(progress != NULL);
    progress->downloadsize = size;
    progress->current = 0;
    progress->lastsecond = -1;
}

void om_lumo2_progress_set_verified_bytes(om_lumo2_progress* progress, uint64_t count)
{
    OM_ASSERT(progress != NULL);
    progress->verifiedbytes = count;
}

// The userdata pointer is stored and handed back on each report, so it must stay valid while the
// callback is set. A null callback turns this report off.
void om_lumo2_progress_set_process_callback(om_lumo2_progress* progress, om_lumo2_progress_cb callback,
                                            void* userdata)
{
    OM_ASSERT(progress != NULL);
    progress->callback = callback;
    progress->userdata = userdata;
}

// Returns 0 to go on, or the nonzero answer of a callback.
int om_lumo2_progress_check_callback(om_lumo2_progress* progress)
{
    OM_ASSERT(progress != NULL);
    if (!progress->callback && !progress->downloadcallback)
        return 0;
    om_timer_split(progress->timer);
    int second = 0;
    om_timer_gettotal(progress->timer, 0, &second, nullptr, nullptr);
    // At most one report per elapsed second, unless lastsecond was set back to -1.
    if (second == progress->lastsecond)
        return 0;
    int answer = 0;
    if (progress->callback) {
        const uint64_t done = static_cast<uint64_t>(progress->headerbytes) + progress->verifiedbytes +
                              static_cast<uint64_t>(progress->transferred);
        // With headerbytes 100, updatesize 900, verifiedbytes 200 and transferred 50, the callback
        // sees 350 of 1000.
        const int64_t total = progress->updatesize == -1 ? -1 : progress->updatesize + progress->headerbytes;
        answer = progress->callback(done, total, progress->userdata);
    }
    // Skipped once the first callback has answered nonzero, so that answer is not overwritten, and
    // while no download size is set.
    if (answer == 0 && progress->downloadcallback && progress->downloadsize != 0) {
        answer = progress->downloadcallback(progress->downloaded + progress->current,
                                            static_cast<int64_t>(static_cast<uint64_t>(progress->headerbytes) +
                                                                 progress->downloadsize + progress->missingfilessize),
                                            progress->downloaduserdata);
    }
    if (answer != 0)
        OM_LOG(OM_LOG_WARNING, "progress callback returned %d", answer);
    // Recorded whatever the answer was, so a second check within the same second returns 0. The
    // caller has to act on a nonzero answer when it gets it.
    progress->lastsecond = second;
    return answer;
}
