// Reading a CRL sequence and deciding whether it can be trusted.
#include "clib/kora2/CrlSequence.h"

#include "clib/kora2/AclEntry.h"
#include "clib/kora2/ErrorText.h"
#include "clib/kora2/KoraParts.h"

#include <cstring>
#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kCrlSequenceUnit[] = "CrlSequence";

// Reads an object of class T into field (BuildSExpression lists it).
template <typename T>
int importPart(OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, T*& field)
{
    // The field is set only after a complete import, so a failed part is freed here and never
    // reaches the sequence.
    auto* part = new (std::nothrow) T(dctx);
    if (!part)
        return KORA2_ERR_MEM_ALLOC;
    int result = part->Import(buffer);
    if (result != KORA2_SUCCESS) {
        part->Free();
        return result;
    }
    field = part;
    return KORA2_SUCCESS;
}

} // namespace

CrlSequence::CrlSequence(Kora2ContextStruct* dctx) : CrlSequence(dctx, STORE_GLOBAL) {}

CrlSequence::CrlSequence(Kora2ContextStruct* dctx, StorageType type)
    : SExpression(dctx), crl_(nullptr), cert_(nullptr), signature_(nullptr)
{
    storageType_ = type;
}

CrlSequence::~CrlSequence()
{
    release(crl_);
    release(cert_);
    release(signature_);
}

int CrlSequence::Import(const wchar_t* path)
{
    if (!path)
        return KORA2_ERR_INVALID_PARAM;
    const wchar_t* file = path;
    // A name without a slash is looked up in the store: SetFileName is called first and filePath_
    // is then opened. A path with a slash is opened as given.
    if (!OMsysutil::om_omtrchr(path, L'/')) {
        const int result = SetFileName(path);
        if (result != KORA2_SUCCESS)
            return result;
        file = filePath_;
    }
    int error = 0;
    OMsysutil::OmBuffer* buffer = OMsysutil::om_buffer_wrap_file(file, &error);
    if (!buffer)
        return KORA2_ERR_FILE_NOT_FOUND;
    int result = Import(buffer);
    // A store file holds one sequence and nothing after it.
    if (result == KORA2_SUCCESS && buffer->position != buffer->length)
        result = KORA2_ERR_PARSE_FILE;
    // Reached after success and failure alike, so the buffer is released on both paths.
    OMsysutil::om_buffer_free(buffer);
    return result;
}

int CrlSequence::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    // Old nodes and parts go first, so a failed import cannot leave parts of the earlier sequence
    // beside new ones.
    DeleteNodes();
    release(crl_);
    release(cert_);
    release(signature_);
    int result = buffer->Expect("(8:sequence", -1, 0);
    if (result == KORA2_SUCCESS)
        result = importPart(buffer, dctx_, crl_);
    if (result == KORA2_SUCCESS)
        result = importPart(buffer, dctx_, cert_);
    if (result == KORA2_SUCCESS)
        result = importPart(buffer, dctx_, signature_);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    if (result == KORA2_SUCCESS)
        result = BuildSExpression();
    return result;
}

int CrlSequence::BuildSExpression()
{
    // All three parts are required, which is why Import calls this only after the last one was
    // read.
    if (!crl_ || !cert_ || !signature_)
        return KORA2_ERR_INVALID_PARAM;
    DeleteNodes();
    int result = Insert("sequence", ByteString::TYPE_NONE);
    SExpression* const parts[] = {crl_, cert_, signature_};
    for (SExpression* part : parts) {
        if (result != KORA2_SUCCESS)
            break;
        // The field keeps its reference and the nodes get another, so DeleteNodes can later drop
        // the nodes without losing the part.
        part->IncrementRefCount();
        result = Insert(part);
        if (result != KORA2_SUCCESS)
            part->Free();
    }
    return result;
}

int CrlSequence::VerifyValiditySigning(const TimeStamp* time) const
{
    if (!time)
        return KORA2_ERR_PARAM_NULL;
    if (!cert_)
        return KORA2_ERR_INVALID_PARAM;
    // A CRL without both bounds would be valid for ever: never accepted.
    TimeStamp* notBefore = cert_->NotBefore();
    TimeStamp* notAfter = cert_->NotAfter();
    if (!notBefore || !notAfter || !time->IsValid())
        return KORA2_ERR_NOT_BEFORE_AFTER;
    // Both bounds are inclusive: a time equal to notBefore or notAfter is accepted.
    if (time->IsBefore(notBefore) || time->IsAfter(notAfter))
        return KORA2_ERR_NOT_BEFORE_AFTER;
    return KORA2_SUCCESS;
}

// Trust is established in steps, each relying on the one before: an ACL entry with the
// certificate's tag names its issuer, the certificate's subject is the digest of the CRL, and the
// signature is verified for the certificate. The validity period is not looked at here;
// VerifyValiditySigning does that.
int CrlSequence::VerifySelf(SExpression* aclEntries)
{
    int result = KORA2_SUCCESS;
    AclEntry* authority = nullptr;
    // The first element is skipped as the name, so fewer than two means there are no entries. The
    // count also ensures that FirstNode() can be followed below.
    if (!aclEntries || aclEntries->Count() < 2 || !crl_ || !cert_ || !signature_) {
        result = KORA2_ERR_INVALID_PARAM;
    } else {
        // The loop does not stop at a match, so of several entries with the same tag the last one
        // is used.
        for (const Node* node = aclEntries->FirstNode()->next; node; node = node->next) {
            auto* entry = static_cast<AclEntry*>(node->element);
            if (entry->IsList() && entry->Tag() && cert_->Tag() && entry->Tag()->IsEqual(cert_->Tag()))
                authority = entry;
        }
        if (!authority) {
            dctx_->logger.LogDebug(kCrlSequenceUnit, __LINE__, "VerifySelf cound not find acl with such a tag.");
            result = KORA2_ERR_ACL_ENTRY_NOT_FOUND;
        } else if (!authority->GetSubject() || !authority->GetSubject()->IsEqual(cert_->Issuer())) {
            result = KORA2_ERR_ACL_ENTRY_NOT_FOUND;
        }
    }
    if (result == KORA2_SUCCESS) {
        Subject* subject = cert_->GetSubject();
        Hash* certified = subject && subject->IsHash() ? static_cast<Hash*>(subject) : nullptr;
        // A subject that is no hash gets an id outside the three accepted ones. The check below
        // then rejects it, so certified is not null in the other branch.
        const OmclmHashID id = certified ? certified->HashId() : static_cast<OmclmHashID>(-1);
        if (id != OMCLM_HASH_SHA1 && id != OMCLM_HASH_SHA256 && id != OMCLM_HASH_RMD160) {
            result = KORA2_ERR_HASH_ID;
        } else {
            unsigned char* digest = nullptr;
            unsigned length = 0;
            result = crl_->ComputeHash(digest, length, id, false);
            ByteString* value = certified->DigestValue();
            // The length is compared before the bytes, so memcmp stays within both buffers and a
            // shortened digest is refused.
            if (result == KORA2_SUCCESS &&
                (!value || value->Length() != length || std::memcmp(value->Data(), digest, length) != 0))
                result = KORA2_ERR_SIGNATURE;
            // Runs after a failed ComputeHash too; deleting a null pointer does nothing.
            delete[] digest;
        }
    }
    if (result == KORA2_SUCCESS)
        result = signature_->Verify(cert_);
    if (result != KORA2_SUCCESS) {
        const std::string line = std::string("VerifySelf failed with ") + kora2_error_to_string(result);
        dctx_->logger.LogDebug(kCrlSequenceUnit, __LINE__, line.c_str());
        return result;
    }
    // This marks the CRL as trusted, so it must stay behind every check. The tag cannot be null
    // here, because the ACL entry was found by comparing with it.
    crl_->SetAuthorityTag(cert_->Tag());
    dctx_->logger.LogDebug(kCrlSequenceUnit, __LINE__, "that's it, CRL is ready to be used");
    return KORA2_SUCCESS;
}

int CrlSequence::Trusted(SExpression* aclEntries)
{
    // A success is remembered through the authority tag, which saves repeating the digest and
    // signature work for each search. A failure is not remembered, so the next call verifies
    // again.
    if (crl_ && crl_->AuthorityTag())
        return KORA2_SUCCESS;
    return VerifySelf(aclEntries);
}

wchar_t* CrlSequence::CalcPath(Kora2ContextStruct* dctx, const wchar_t* name, StorageType type)
{
    return SExpression::CalcPath(dctx, L"cert", L".crl", name, type);
}

bool CrlSequence::IsPlainStoreName(const wchar_t* name)
{
    // Refuses null, an empty name, names with a slash and the two directory names. For example,
    // "a/b" and ".." fail, while "a.b" passes. The null test must come first, as the rest reads
    // the string.
    return name && name[0] != L'\0' && !OMsysutil::om_omtrchr(name, L'/') && OMsysutil::om_omtrcmp(name, L".") != 0 &&
           OMsysutil::om_omtrcmp(name, L"..") != 0;
}

wchar_t* CrlSequence::StoreName(Cert* certificate)
{
    if (!certificate || !certificate->Tag())
        return nullptr;
    // The printed tag becomes a file name: it must name a file inside the
    // store directory and nothing else.
    wchar_t* name = certificate->Tag()->ExportTagW("tag");
    // A refused name is deleted here; an accepted one passes to the caller, who must release it
    // with delete[]. Null therefore means that there is no tag or no usable name.
    if (!IsPlainStoreName(name)) {
        delete[] name;
        return nullptr;
    }
    return name;
}

} // namespace OMKora2
