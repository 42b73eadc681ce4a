/*
 * Reads a signature from its stored form and checks it against a signed object. Import takes the
 * digest, the signer, then the scheme and value, in that fixed order. Each part is inserted into
 * the list, which holds the reference, and the member pointers are mere shortcuts into it. Verify
 * needs all four parts, so Import has to come first. The certificate form of Verify first compares
 * signer and issuer, then hands over to the general form, where the principal does the actual
 * check.
 */
#include "clib/kora2/Signature.h"

#include "clib/kora2/Cert.h"
#include "clib/kora2/ErrorText.h"
#include "clib/kora2/KoraUtil.h"

#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kSignatureUnit[] = "Signature";

// Reads one stored atom and appends it to the list.
int readAtom(OMsysutil::OmBuffer* buffer, SExpression* list, Kora2ContextStruct* dctx, ByteString*& atom)
{
    auto* made = new (std::nothrow) ByteString(dctx);
    if (!made)
        return KORA2_ERR_MEM_ALLOC;
    int result = made->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = list->Insert(made);
    if (result != KORA2_SUCCESS) {
        made->Free();
        return result;
    }
    // The caller's pointer is set only once the list owns the atom, so it never refers to a freed
    // one.
    atom = made;
    return KORA2_SUCCESS;
}

} // namespace

Signature::Signature(Kora2ContextStruct* dctx)
    : SExpression(dctx), hash_(nullptr), principal_(nullptr), scheme_(nullptr), value_(nullptr)
{
    storageType_ = STORE_NONE;
}

int Signature::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    int result = buffer->Expect("(9:signature", -1, 0);
    // Expect has consumed the name from the input, so it is put into the list again; otherwise the
    // hashed and printed forms would lack it.
    if (result == KORA2_SUCCESS)
        result = Insert("signature", ByteString::TYPE_NONE);
    // The signed object's digest comes first, always as a hash list.
    if (result == KORA2_SUCCESS)
        result = buffer->Expect("(4:hash", -1, 1);
    if (result != KORA2_SUCCESS)
        return result;
    auto* hash = new (std::nothrow) Hash(dctx_);
    if (!hash)
        return KORA2_ERR_MEM_ALLOC;
    result = hash->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = Insert(hash);
    if (result != KORA2_SUCCESS) {
        hash->Free();
        return result;
    }
    hash_ = hash;
    Principal* principal = nullptr;
    result = Principal::Import(principal, buffer, dctx_);
    // Principal::Import sets its output only on success, so there is nothing to free on this path.
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert(principal);
    if (result != KORA2_SUCCESS) {
        principal->Free();
        return result;
    }
    principal_ = principal;
    result = ImportSchemeAndValue(buffer);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Signature::ImportSchemeAndValue(OMsysutil::OmBuffer* buffer)
{
    int result = buffer->Expect("(", 1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    auto* list = new (std::nothrow) SExpression(dctx_);
    if (!list)
        return KORA2_ERR_MEM_ALLOC;
    // The inner list joins the signature while still empty. If an atom then fails to read, the
    // list is released together with the signature.
    result = Insert(list);
    if (result != KORA2_SUCCESS) {
        list->Free();
        return result;
    }
    result = readAtom(buffer, list, dctx_, scheme_);
    if (result == KORA2_SUCCESS)
        result = readAtom(buffer, list, dctx_, value_);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Signature::Verify(Cert* certificate)
{
    if (!certificate)
        return KORA2_ERR_PARAM_NULL;
    int result = KORA2_SUCCESS;
    // A valid signature by anyone other than the issuer is refused here, before any cryptographic
    // work.
    if (!principal_ || !principal_->IsEqual(certificate->Issuer()))
        result = KORA2_ERR_SIGNATURE;
    else
        result = Verify(static_cast<SExpression*>(certificate));
    if (result != KORA2_SUCCESS) {
        const std::string text = std::string("Signature verification failed: ") + kora2_error_to_string(result);
        dctx_->logger.LogDebug(kSignatureUnit, __LINE__, text.c_str());
    }
    return result;
}

int Signature::Verify(SExpression* signedObject)
{
    if (!signedObject)
        return KORA2_ERR_PARAM_NULL;
    // The members stay null until Import reaches them, so a signature that was never read is
    // turned away.
    if (!principal_ || !hash_ || !scheme_ || !value_)
        return KORA2_ERR_INVALID_PARAM;
    const int result = principal_->Verify(scheme_, value_, hash_, signedObject);
    if (result != KORA2_SUCCESS) {
        const std::string text = "Signature verification failed: " + korautil_to_string(result);
        dctx_->logger.LogDebug(kSignatureUnit, __LINE__, text.c_str());
    } else {
        dctx_->logger.LogDebug(kSignatureUnit, __LINE__, "Signature verification succeeded.");
    }
    return result;
}

} // namespace OMKora2
