// Test seam of the failure-injection mode: forgets the settled mode, so the
// next allocation reads "OMMALLOC_FAILMODE" again.
#pragma once

void om_mallocfail_reset_mode_for_testing();
