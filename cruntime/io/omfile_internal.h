// Shared whole-file machinery of the om_file_ and om_utf8file_ families.
#pragma once

#include <cstddef>

// Steps of a save with backup, in order, for the crash test seam below.
enum OmSaveStep {
    OmSaveStepTemporaryPartlyWritten = 1, // half of the data is in "<file>.tmp"
    OmSaveStepTemporaryDurable = 2,       // "<file>.tmp" complete, synced and closed
    OmSaveStepPreviousMovedToBackup = 3,  // "<file>" renamed to "<file>.bak"
    OmSaveStepNewInPlace = 4,             // "<file>.tmp" renamed to "<file>"
};

// Test seam: called at each step of a save with backup, so a test can end the
// process there and check what a crash leaves behind. Null: no calls.
using OmSaveStepHook = void (*)(int step);
void om_file_set_save_step_hook_for_testing(OmSaveStepHook hook);

// Saves `data` to `filename`; with `durable` the bytes reach the disk before
// it returns. 0, or -1.
int om_file_save_internal(const char* filename, const void* data, size_t datalen, bool durable);
int om_file_load_internal(const char* filename, void** data, size_t* datalen);
// `deleteBackupOnlyIfPresent` selects the UTF-8 family's handling of an old
// backup (checked and logged) over the plain one (deleted blindly).
int om_file_save_with_backup_internal(const char* filename, const void* data, size_t datalen,
                                      bool deleteBackupOnlyIfPresent);
int om_file_load_with_backup_internal(const char* filename, void** data, size_t* datalen);
