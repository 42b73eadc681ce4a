// The revocation step of a manifest check: the manifest's own CRLs must be
// valid at the time of signing, the stored CRLs of the ACL's revocation
// authorities join them, every certificate of the chain is searched, and
// better CRLs from the manifest replace stored ones.
#pragma once

#include "clib/kora2/CrlSequence.h"

#include <string>

namespace OMKora2 {

// What the step reports for telemetry: the stored CRL files read, and one
// digit per manifest CRL ("1" stored or kept, "0" the store update failed).
struct CrlStatistics {
    bool present = false; // the step ran far enough to report
    CrlFileDigests stored;
    std::string updated;
};

// Reads "(3:crl" sequence... ")" at the cursor, then checks. A revoked key
// gives 68 and a revoked certificate 66; a certificate that could not be
// checked for want of a trusted CRL is logged and passes.
int VerifyRevocations(SExpression* certificates, OMsysutil::OmBuffer* buffer, TimeStamp* windowStart,
                      TimeStamp* windowEnd, TimeStamp* timeOfSigning, SExpression* aclEntries,
                      CrlStatistics& statistics);
// The store's CRLs and the manifest's for every certificate of the chain
// (the outcome is recorded in each certificate), then the store update.
int CheckCrls(SExpression* certificates, SExpression* manifestCrls, TimeStamp* windowStart, TimeStamp* windowEnd,
              SExpression* aclEntries, CrlStatistics& statistics);

} // namespace OMKora2
