// A certificate revocation list: digests of revoked certificates ("list1",
// the digest of the whole certificate) and of revoked keys ("list2", the
// digest of a certificate's subject), each with its revocation time.
//
// (3:crl(7:version1:1)(5:list1 (4:item hash time)...)(5:list2 (4:item hash time)...))
#pragma once

#include "clib/kora2/Hash.h"
#include "clib/kora2/TimeStamp.h"

namespace OMKora2 {

class Crl : public SExpression {
public:
    explicit Crl(Kora2ContextStruct* dctx);

    int Import(OMsysutil::OmBuffer* buffer);
    // (crl (version "1") list1 list2) from the two lists.
    int BuildSExpression();

    // (list1 (item hash time)...) and (list2 ...); items hold a Hash and a
    // TimeStamp after the "item" atom.
    SExpression* RevokedCerts() const { return revokedCerts_; }
    SExpression* RevokedKeys() const { return revokedKeys_; }
    // The tag of the ACL authority that issued this list: null until its
    // sequence passed VerifySelf. Set once.
    SExpression* AuthorityTag() const { return authorityTag_; }
    void SetAuthorityTag(SExpression* tag);

    // The hash and time of an item of either list (null for anything else).
    static Hash* ItemHash(DExpression* item);
    static TimeStamp* ItemTime(DExpression* item);

protected:
    ~Crl() override;

private:
    int ImportList(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, SExpression*& list);
    int ImportItem(OMsysutil::OmBuffer* buffer, SExpression* list);

    SExpression* revokedCerts_;
    SExpression* revokedKeys_;
    SExpression* authorityTag_;
};

} // namespace OMKora2
