// A certificate: the issuer grants the subject the tag, within an optional
// validity window, optionally with the right to delegate further.
//
// (cert (version "1") (issuer I) (subject S) [(propagate)] [tag]
//       [(valid [(not-before T1)] [(not-after T2)])] [(comment C)] [revocation])
#pragma once

#include "clib/kora2/Principal.h"
#include "clib/kora2/TimeStamp.h"

namespace OMKora2 {

class Cert : public SExpression {
public:
    explicit Cert(Kora2ContextStruct* dctx);

    int Import(OMsysutil::OmBuffer* buffer);
    // Builds the list from the parts, taking a reference on each; 2 without
    // issuer or subject.
    int Set(Principal* issuer, Subject* subject, bool propagate, SExpression* tag, TimeStamp* notBefore,
            TimeStamp* notAfter, ByteString* comment, SExpression* revocationSpec);
    int Clone(Cert* other);

    SExpression* Version() const { return version_; }
    Principal* Issuer() const { return issuer_; }
    Subject* GetSubject() const { return subject_; }
    bool Propagate() const { return propagate_; }
    SExpression* Tag() const { return tag_; }
    TimeStamp* NotBefore() const { return notBefore_; }
    TimeStamp* NotAfter() const { return notAfter_; }
    ByteString* Comment() const { return comment_; }
    SExpression* RevocationSpec() const { return revocation_; }
    int RevocationStatus() const { return revocationStatus_; }

    enum RevocationState { NOT_REVOKED = 0, NON_CRITICALLY_REVOKED = 1, CRITICALLY_REVOKED = 2, NOT_CHECKED = 3 };
    // Searches the CRL sequences: a revoked key (its subject's digest in a
    // trusted list2) sets CRITICALLY_REVOKED; with a revocation list in the
    // certificate, the certificate's digest in a trusted list1 of that tag,
    // revoked at or before the window start, sets NON_CRITICALLY_REVOKED.
    // Either sets revoked and gives 0; a search that could not be done sets
    // NOT_CHECKED and gives its code.
    int IsRevoked(bool& revoked, SExpression* aclEntries, SExpression* crls, TimeStamp* windowStart,
                  TimeStamp* windowEnd);

protected:
    ~Cert() override;

private:
    // Reads "(<name>" + what read() appends + ")" into a new (name ...) list.
    template <typename Read>
    int ImportNamed(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, Read read);
    int ImportValid(OMsysutil::OmBuffer* buffer);
    void ReleaseParts();

    SExpression* version_;
    Principal* issuer_;
    Subject* subject_;
    bool propagate_;
    SExpression* tag_;
    TimeStamp* notBefore_;
    TimeStamp* notAfter_;
    ByteString* comment_;
    SExpression* revocation_;
    int revocationStatus_;
};

} // namespace OMKora2
