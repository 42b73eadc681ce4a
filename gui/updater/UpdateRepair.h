// What a repair of a downloaded update found: the transport re-hashes every
// file of the channel's download and fetches the broken ones again.
#pragma once

enum class UpdateRepair {
    Repaired,      // broken files were fetched again and verify now
    NothingBroken, // every file matches its digest: there was nothing to fetch
    Failed,        // a file could not be fetched, or no repair could run
};
