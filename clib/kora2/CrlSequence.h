// A CRL with the certificate by which a revocation authority (an ACL entry
// whose tag ends in a (revoke ...) list) certifies the CRL's hash, and that
// certificate's signature.
//
// (8:sequence crl cert signature)
//
// The newest valid sequence of each revocation tag is kept in the global
// store's "cert" directory, in a file named after the tag's printed form
// with the extension ".crl".
#pragma once

#include "clib/kora2/Cert.h"
#include "clib/kora2/Crl.h"
#include "clib/kora2/Signature.h"

#include <string>
#include <utility>
#include <vector>

namespace OMKora2 {

// Store file base name and the lower-case hex SHA-256 of the file.
typedef std::vector<std::pair<std::string, std::string>> CrlFileDigests;

class CrlSequence : public SExpression {
public:
    explicit CrlSequence(Kora2ContextStruct* dctx);
    CrlSequence(Kora2ContextStruct* dctx, StorageType type);

    // A path, or (without a "/") a store name; 5 when it cannot be read.
    int Import(const wchar_t* path);
    int Import(OMsysutil::OmBuffer* buffer);
    int BuildSExpression();

    // 38 without a time; 58 unless the certificate has both bounds and the
    // time lies within them.
    int VerifyValiditySigning(const TimeStamp* time) const;
    // The certificate comes from the ACL authority for its tag and certifies
    // this CRL, and the signature holds; then the CRL is trusted.
    int VerifySelf(SExpression* aclEntries);

    // The stored sequences of every revocation authority among the ACL
    // entries (null: read from the store) into a new list of sequences.
    static int ImportStore(SExpression*& out, SExpression* aclEntries, Kora2ContextStruct* dctx,
                           CrlFileDigests& statistic, StorageType type);
    // Writes this (manifest) sequence to the store when it is better than
    // the stored one for its tag.
    int UpdateStore(SExpression* aclEntries);

    static wchar_t* CalcPath(Kora2ContextStruct* dctx, const wchar_t* name, StorageType type);
    const wchar_t* DirectoryName(bool) const override { return L"cert"; }
    const wchar_t* ExtensionName(bool) const override { return L".crl"; }
    // The store name of a certificate's tag, or null when the tag cannot be
    // printed or its printed form is no plain file name.
    static wchar_t* StoreName(Cert* certificate);
    // Not empty, not "." or "..", no "/".
    static bool IsPlainStoreName(const wchar_t* name);

    // 68 when a trusted CRL (of the tag, when given) lists the digest of
    // subject among its revoked keys; else 0.
    static int CheckStatusCritical(SExpression* aclEntries, SExpression* crls, SExpression* tag,
                                   SExpression* subject);
    // 66 when a trusted CRL of the tag lists the subject among its revoked
    // certificates with a revocation at or before the window start; 73
    // when no trusted CRL was seen, 52 when none covers the window; else 0.
    static int CheckStatusNonCritical(SExpression* aclEntries, SExpression* crls, SExpression* tag,
                                      SExpression* subject, TimeStamp* windowStart, TimeStamp* windowEnd);

    Crl* GetCrl() const { return crl_; }
    Cert* GetCert() const { return cert_; }
    Signature* GetSignature() const { return signature_; }

protected:
    ~CrlSequence() override;

private:
    static int CheckStatus(SExpression* aclEntries, SExpression* crls, SExpression* tag, SExpression* subject,
                           bool critical, TimeStamp* windowStart, TimeStamp* windowEnd);
    int Trusted(SExpression* aclEntries);

    Crl* crl_;
    Cert* cert_;
    Signature* signature_;
};

} // namespace OMKora2
