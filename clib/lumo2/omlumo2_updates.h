// The local updates list: per channel, the newest version stored locally and
// when the LAN peers first answered "try later". Rebuilt from the data
// folder whenever it is set; guarded by the context's mutex.
#pragma once

#include "clib/lumo2/omlumo2_internal.h"

int om_lumo2_local_updates_list_create(om_lumo2* lumo2);
void om_lumo2_local_updates_list_destroy(om_lumo2* lumo2);
// Rebuilds the list from the channel folders' headers (each recorded under
// the header's type); always 0.
int om_lumo2_local_updates_set_datadir(om_lumo2* lumo2, const char* datadir);
// Records the version as stored when it is above 0 and not below the one
// recorded; a recorded version ends a running try-later wait.
void om_lumo2_local_updates_set_downloaded_version(om_lumo2* lumo2, const char* channel, int64_t version);
// After every LAN peer said "try later": 115 while the wait runs (it starts
// now, or again when the clock went back before its start), 207 once it is
// longer than the try-later limit.
int om_lumo2_local_updates_handle_lanecho_trylater_response(om_lumo2* lumo2, const char* channel);
om_lumo2_local_update* om_lumo2_local_updates_fetch_channel(om_list* list, const char* channel);
om_lumo2_local_update* om_lumo2_local_updates_fetch_or_append_channel(om_list* list, const char* channel);
