// Reading a manifest file and checking its signed part: the signature
// chain, the validity window, revocation and authorisation, and the hash
// the object certificate certifies. The first failing step ends the run.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/ErrorText.h"
#include "clib/kora2/KoraParts.h"
#include "clib/kora2/KoraUtil.h"
#include "clib/kora2/Manifest.h"
#include "clib/kora2/ManifestTelemetry.h"
#include "clib/kora2/Signature.h"
#include "clib/kora2/Verify.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kManifestReadUnit[] = "Manifest";

// Appends the element, which the list then owns (freed on failure).
int append(SExpression* list, DExpression* element)
{
    // Insert takes the element over only when it succeeds, so the failure path frees it here.
    // Callers must not touch or free an element after this call has failed.
    const int result = list->Insert(element);
    if (result != KORA2_SUCCESS)
        element->Free();
    return result;
}

// A (name) list with the atoms appended (the list owns them, on failure too).
int namedList(SExpression*& out, const char* name, ByteString* first, ByteString* second, Kora2ContextStruct* dctx)
{
    // Both atoms are taken over whatever happens, so a caller has nothing left to free. Either may
    // be null, as for the type list, which has a single atom.
    int result = SExpression::Create(out, name, dctx);
    if (result != KORA2_SUCCESS) {
        release(first);
        release(second);
        return result;
    }
    if (first)
        result = append(out, first);
    if (second) {
        // If appending the first atom failed, the second was never handed over and has to be freed
        // here.
        if (result == KORA2_SUCCESS)
            result = append(out, second);
        else
            second->Free();
    }
    return result;
}

// Appends (name stamp) for the time; made points at the stamp, which the
// list owns.
int stampList(SExpression* into, const char* name, time_t when, Kora2ContextStruct* dctx, TimeStamp** made)
{
    auto* stamp = new (std::nothrow) TimeStamp(dctx);
    if (!stamp)
        return KORA2_ERR_MEM_ALLOC;
    if (stamp->Set(when) != KORA2_SUCCESS) {
        stamp->Free();
        return KORA2_ERR_TIME_STAMP;
    }
    SExpression* named = nullptr;
    // Create takes the stamp over only on success. Up to that point each failure path has to free
    // it by itself.
    int result = SExpression::Create(named, name, stamp, dctx);
    if (result != KORA2_SUCCESS) {
        stamp->Free();
        return result;
    }
    result = append(into, named);
    // Set only once the list is in place: a failed append has already freed the named list that
    // holds the stamp, and the caller would be left with a dangling pointer.
    if (result == KORA2_SUCCESS)
        *made = stamp;
    return result;
}

} // namespace

// What one run of ReadManifest holds until it ends.
struct Manifest::Reading {
    explicit Reading(Kora2ContextStruct* dctx) : context(dctx) {}
    ~Reading()
    {
        // objectCert and certified are left out because they point into certificates and end with
        // it. The two window stamps are released because CheckChain takes a reference of its own
        // for each.
        release(timeList);
        release(certificates);
        release(acl);
        release(valid);
        release(windowStart);
        release(windowEnd);
    }

    Kora2ContextStruct* context;
    OMsysutil::OmBufferInt buffer;
    ManifestTelemetry telemetry;
    SExpression* timeList = nullptr;     // (time-of-signing stamp)
    SExpression* certificates = nullptr; // (sequence cert ...), the object certificate first
    Cert* objectCert = nullptr;          // held by certificates
    Hash* certified = nullptr;           // its subject
    SExpression* acl = nullptr;
    SExpression* valid = nullptr;
    TimeStamp* windowStart = nullptr;
    TimeStamp* windowEnd = nullptr;
};

// Data moves through one buffer whose position each step advances: ReadSigned takes version, type
// and signature block, then the crl part is consumed, then CheckBody hashes what remains. The
// order is therefore fixed. Without withChecks the ACL, revocation and authorisation steps are
// skipped, but signatures and the body hash are still verified. On success with a non-null body,
// the caller receives a copy of the body bytes.
int Manifest::ReadManifest(bool withChecks, time_t notBefore, time_t notAfter, OMsysutil::OmBuffer** body)
{
    if (body)
        *body = nullptr;
    Reading reading(context);
    // Cleared first so that the errno in the failure message cannot stem from an earlier call.
    errno = 0;
    const int wrapped = manifestPath ? reading.buffer.WrapFileLimitSize(manifestPath, kMaxManifestSize)
                                     : static_cast<int>(KORA2_ERR_INVALID_PARAM);
    if (wrapped != KORA2_SUCCESS) {
        const std::string line = "Manifest file reading failure: " + korautil_narrow(manifestPath) +
                                 ", result=" + korautil_to_string(wrapped) + ", errno=" + korautil_to_string(errno);
        context->logger.LogError(kManifestReadUnit, __LINE__, line.c_str());
        errno = 0;
        // This return comes before ReleaseParsed and before telemetry is assigned, so neither is
        // touched when the file cannot be read.
        return KORA2_ERR_OPEN_MANIFEST_FILE;
    }
    context->logger.LogDebug(kManifestReadUnit, __LINE__, (std::wstring(L"Manifest file: ") + manifestPath).c_str());
    // The digest of the bytes read, not of the file again: it names what
    // was checked.
    unsigned char digest[32];
    if (omclm_HashOfBuffer(OMCLM_HASH_SHA256, reading.buffer.data, static_cast<unsigned>(reading.buffer.length),
                           digest, nullptr) == 0) {
        // 32 digest bytes give 64 hex digits, plus one for the terminator. If hashing fails,
        // manifestDigest stays empty and the telemetry text omits it.
        char hex[65];
        OMsysutil::om_binhex(hex, digest, sizeof(digest));
        reading.telemetry.manifestDigest = hex;
    }
    // ReadSigned assigns the parsed members without looking at their old values, so those of an
    // earlier run have to go first.
    ReleaseParsed();
    int result = ReadSigned(reading);
    if (result == KORA2_SUCCESS && withChecks) {
        result = CheckChain(reading, notBefore, notAfter);
    } else if (result == KORA2_SUCCESS) {
        // CheckBody hashes from the current position, so the crl part must be read past even when
        // nobody evaluates it. Each sequence is imported only to advance the buffer and is then
        // released. An empty part, "(3:crl)", runs the loop zero times.
        if (reading.buffer.Expect("(3:crl", -1, 0) != KORA2_SUCCESS)
            result = KORA2_ERR_INVALID_DATA;
        while (result == KORA2_SUCCESS && reading.buffer.Char(false) == '(') {
            auto* sequence = new (std::nothrow) CrlSequence(context);
            result = sequence ? sequence->Import(&reading.buffer) : KORA2_ERR_MEM_ALLOC;
            release(sequence);
        }
        if (result == KORA2_SUCCESS)
            result = reading.buffer.Expect(")", 1, 0);
    }
    if (result == KORA2_SUCCESS)
        result = CheckBody(reading, body);
    if (result != KORA2_SUCCESS) {
        const std::string line = std::string("Reading/parsing manifest file failed: ") + kora2_error_to_string(result);
        context->logger.LogError(kManifestReadUnit, __LINE__, line.c_str());
        ReleaseParsed();
        // CheckBody fills the body before its last check, so a failure can arrive with a body
        // already set. It is freed here so that a caller never gets one together with an error.
        if (body && *body) {
            OMsysutil::om_buffer_free(*body);
            *body = nullptr;
        }
        reading.telemetry.error = result;
    }
    // Built for both outcomes, and after error is set, because the text is a snapshot and would
    // not pick up a later change.
    telemetry = ManifestTelemetryText(reading.telemetry);
    if (result == KORA2_SUCCESS)
        context->logger.LogDebug(kManifestReadUnit, __LINE__, "Reading/parsing manifest finished successfully.");
    return result;
}

int Manifest::ReadSigned(Reading& reading)
{
    OMsysutil::OmBuffer* buffer = &reading.buffer;
    // The number before each name is its length in bytes, as in "8:manifest" and "7:version".
    // Changing a name means changing its number too.
    int result = buffer->Expect("(8:manifest(7:version", -1, 0);
    ByteString* first = nullptr;
    ByteString* second = nullptr;
    if (result == KORA2_SUCCESS)
        result = readAtom(buffer, context, first);
    // Only the first version atom is checked. The second is accepted with any value, but it goes
    // into versionExpr and so into the hash that CheckBody compares.
    if (result == KORA2_SUCCESS && !first->IsEqual("1")) {
        first->Free();
        return KORA2_ERR_MANIFEST_VERSION;
    }
    if (result == KORA2_SUCCESS) {
        result = readAtom(buffer, context, second);
        if (result != KORA2_SUCCESS)
            first->Free();
    }
    if (result == KORA2_SUCCESS)
        result = namedList(versionExpr, "version", first, second, context);
    // Closes the version list and opens the type list in one step. The type list is closed in the
    // same way by the first Expect in ReadSignatureBlock.
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")(4:type", -1, 0);
    ByteString* type = nullptr;
    if (result == KORA2_SUCCESS)
        result = readAtom(buffer, context, type);
    if (result == KORA2_SUCCESS && !type->IsEqual("plain")) {
        type->Free();
        return KORA2_ERR_MANIFEST_TYPE;
    }
    if (result == KORA2_SUCCESS)
        result = namedList(typeExpr, "type", type, nullptr, context);
    if (result == KORA2_SUCCESS)
        result = ReadSignatureBlock(reading);
    return result;
}

int Manifest::ReadSignatureBlock(Reading& reading)
{
    OMsysutil::OmBuffer* buffer = &reading.buffer;
    context->logger.LogDebug(kManifestReadUnit, __LINE__, "parsing signature-block");
    int result = buffer->Expect(")(15:signature-block(15:time-of-signing", -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    timeOfSigning = new (std::nothrow) TimeStamp(context);
    if (!timeOfSigning)
        return KORA2_ERR_MEM_ALLOC;
    result = timeOfSigning->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    // The stamp is not freed here: it is already held by the member, and ReadManifest calls
    // ReleaseParsed after any failure.
    if (result != KORA2_SUCCESS)
        return result;
    context->logger.LogDebug(kManifestReadUnit, __LINE__, "parsing time-of-signing");
    // The signer picks the time of signing: one in the future would let a
    // chain be checked at a time of the signer's choosing.
    const time_t now = clock ? clock() : OMsysutil::omsysutil_time(nullptr);
    // A stamp exactly kClockSkew ahead of now still passes; one second more is refused.
    if (timeOfSigning->ToTime() > now + kClockSkew) {
        context->logger.LogError(kManifestReadUnit, __LINE__, "Time of signing lies in the future.");
        return KORA2_ERR_TIME_STAMP;
    }
    // The member and timeList both hold the stamp, so it needs a second reference. If Create
    // fails, that reference is given back.
    timeOfSigning->IncrementRefCount();
    result = SExpression::Create(reading.timeList, "time-of-signing", timeOfSigning, context);
    if (result != KORA2_SUCCESS) {
        timeOfSigning->Free();
        return result;
    }
    result = SExpression::Create(reading.certificates, "sequence", context);
    // The first two pairs of certificate and signature are mandatory and read without looking
    // ahead, so a block with one pair fails in Import. Further pairs are read while the next
    // character is an opening parenthesis. With three pairs, 0 and 1 are forced, 2 is found by the
    // look-ahead, and the closing parenthesis ends the loop.
    for (int pair = 0; result == KORA2_SUCCESS && (pair < 2 || buffer->Char(false) == '('); ++pair) {
        auto* cert = new (std::nothrow) Cert(context);
        if (!cert)
            return KORA2_ERR_MEM_ALLOC;
        result = cert->Import(buffer);
        // A chain names each certificate once: a repeated one adds no
        // authority, and a block that was pieced together is refused.
        for (const SExpression::Node* node = reading.certificates->FirstNode()->next;
             node && result == KORA2_SUCCESS; node = node->next)
            if (node->element->IsEqual(cert))
                result = KORA2_ERR_INVALID_SEQUENCE;
        if (result == KORA2_SUCCESS)
            result = append(reading.certificates, cert);
        else
            cert->Free();
        // After a failure cert has been freed, either by append or directly, so nothing below may
        // use it.
        if (result != KORA2_SUCCESS)
            return result;
        if (pair == 0) {
            // The first certificate must certify a hash rather than a key, since CheckBody
            // compares the manifest with it. The IsHash test is what makes the cast below valid.
            Subject* subject = cert->GetSubject();
            if (!subject || !subject->IsHash()) {
                context->logger.LogError(kManifestReadUnit, __LINE__, "Manifest file does not contain subject.");
                return KORA2_ERR_NOT_OBJECT_CERT;
            }
            reading.objectCert = cert;
            reading.certified = static_cast<Hash*>(subject);
            context->logger.LogDebug(kManifestReadUnit, __LINE__, "parsing signature");
        }
        auto* signature = new (std::nothrow) Signature(context);
        if (!signature)
            return KORA2_ERR_MEM_ALLOC;
        result = signature->Import(buffer);
        if (result == KORA2_SUCCESS) {
            if (pair == 0)
                context->logger.LogDebug(kManifestReadUnit, __LINE__, "verifying signature");
            // Each signature is verified against the certificate read just before it, then
            // dropped. Only the certificates are kept for the later steps.
            result = signature->Verify(cert);
        }
        signature->Free();
    }
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Manifest::CheckChain(Reading& reading, time_t notBefore, time_t notAfter)
{
    context->logger.LogDebug(kManifestReadUnit, __LINE__, "checking cert");
    int result = SExpression::Create(reading.valid, "valid", context);
    TimeStamp* before = nullptr;
    TimeStamp* after = nullptr;
    // A bound of 0 means not given. With neither bound, the time of signing itself goes into the
    // valid list.
    if (result == KORA2_SUCCESS && notBefore != 0)
        result = stampList(reading.valid, "not-before", notBefore, context, &before);
    if (result == KORA2_SUCCESS && notAfter != 0)
        result = stampList(reading.valid, "not-after", notAfter, context, &after);
    if (result == KORA2_SUCCESS && notBefore == 0 && notAfter == 0) {
        timeOfSigning->IncrementRefCount();
        result = append(reading.valid, timeOfSigning);
    }
    if (result != KORA2_SUCCESS)
        return result;
    context->logger.LogDebug(kManifestReadUnit, __LINE__, "checking for revoked certificates");
    // A missing bound falls back to the time of signing. With notBefore 1000 and notAfter 0, the
    // window runs from 1000 to the time of signing; with both 0, it is that single moment.
    reading.windowStart = before ? before : timeOfSigning;
    reading.windowEnd = after ? after : timeOfSigning;
    reading.windowStart->IncrementRefCount();
    reading.windowEnd->IncrementRefCount();

    context->logger.LogDebug(kManifestReadUnit, __LINE__, "Importing acl entries from acl store.");
    const wchar_t* extra = context->extraAclDirectory.empty() ? nullptr : context->extraAclDirectory.c_str();
    result = AclEntry::Import(reading.acl, context, reading.telemetry.aclStatistics, extra);
    // Logged before the result is tested, so the statistics of a failed import are recorded too.
    // The revocation statistics below are handled alike.
    if (!reading.telemetry.aclStatistics.empty())
        context->logger.LogDebug(kManifestReadUnit, __LINE__,
                                 ("ACL Entries statistic : " + reading.telemetry.aclStatistics).c_str());
    if (result != KORA2_SUCCESS)
        return result;

    context->logger.LogDebug(kManifestReadUnit, __LINE__, "Verifying Revocations");
    CrlStatistics& crl = reading.telemetry.crlStatistics;
    // This is the one step of CheckChain that receives the buffer, standing in for the crl loop
    // ReadManifest runs without checks. It sees the certificates as imported, before the altered
    // copy below is made.
    result = VerifyRevocations(reading.certificates, &reading.buffer, reading.windowStart, reading.windowEnd,
                               timeOfSigning, reading.acl, crl);
    if (crl.present)
        context->logger.LogDebug(kManifestReadUnit, __LINE__, ("CRL Entries statistic : " + CrlStatisticsText(crl)).c_str());
    if (result != KORA2_SUCCESS)
        return result;

    // The chain for authorisation: the second certificate must certify the
    // key that issued the object certificate, and may pass its grant on.
    SExpression* chain = nullptr;
    result = SExpression::Create(chain, "sequence", context);
    const SExpression::Node* node = reading.certificates->FirstNode()->next;
    for (int index = 0; node && result == KORA2_SUCCESS; node = node->next, ++index) {
        auto* cert = static_cast<Cert*>(node->element);
        // Certificates A, B and C give the chain A, copy of B, C. Those taken unchanged are then
        // in two lists, each of which releases them, hence the extra reference.
        if (index != 1) {
            cert->IncrementRefCount();
            result = append(chain, cert);
            continue;
        }
        if (!cert->GetSubject() || !cert->GetSubject()->IsEqual(reading.objectCert->Issuer())) {
            result = KORA2_ERR_SIGNING_CERT_ORDER;
            break;
        }
        auto* copy = new (std::nothrow) Cert(context);
        result = copy ? KORA2_SUCCESS : KORA2_ERR_MEM_ALLOC;
        // A copy is altered instead of the certificate itself, so the one in certificates stays as
        // it was signed. The true argument is what lets the grant be passed on; the other fields
        // are carried over.
        if (result == KORA2_SUCCESS)
            result = copy->Set(cert->Issuer(), cert->GetSubject(), true, cert->Tag(), cert->NotBefore(),
                               cert->NotAfter(), cert->Comment(), cert->RevocationSpec());
        if (result == KORA2_SUCCESS)
            result = append(chain, copy);
        else if (copy)
            copy->Free();
    }
    if (result == KORA2_SUCCESS) {
        context->logger.LogDebug(kManifestReadUnit, __LINE__, "Verifying ReductA");
        result = Verify::ReductA(context, reading.acl, chain, reading.certified, authTag, reading.valid);
    }
    // Reached after a break or a failed step as well, so the chain is released on each of these
    // paths.
    release(chain);
    return result;
}

int Manifest::CheckBody(Reading& reading, OMsysutil::OmBuffer** body)
{
    OMsysutil::OmBufferInt& buffer = reading.buffer;
    // The body runs up to the byte before the last, which closes the file.
    if (buffer.position >= buffer.length)
        return KORA2_ERR_FILE_OPEN;
    const unsigned char* bodyBytes = buffer.data + buffer.position;
    const unsigned bodyLength = static_cast<unsigned>(buffer.length - 1 - buffer.position);

    context->logger.LogDebug(kManifestReadUnit, __LINE__, "compute manifest hash");
    auto* hash = new (std::nothrow) Hash(context);
    if (!hash)
        return KORA2_ERR_MEM_ALLOC;
    // The algorithm comes from the certified hash, so both digests are of the same kind.
    int result = hash->Init(reading.certified->HashId());
    // The order is part of the result: version, type, time of signing, then the raw body bytes.
    // The certificates, signatures and crl part are not hashed.
    SExpression* const parts[] = {versionExpr, typeExpr, reading.timeList};
    for (SExpression* part : parts)
        if (result == KORA2_SUCCESS)
            result = hash->Update(part);
    if (result == KORA2_SUCCESS)
        result = hash->Update(bodyBytes, bodyLength);
    if (result == KORA2_SUCCESS)
        result = hash->Finalize();
    if (result == KORA2_SUCCESS) {
        context->logger.LogDebug(kManifestReadUnit, __LINE__, "compare hash to object cert subject");
        ByteString* computed = hash->DigestValue();
        ByteString* expected = reading.certified->DigestValue();
        // A missing digest on either side counts as a mismatch. The computed value belongs to
        // hash, so the comparison has to come before hash is freed.
        if (!computed || !expected || !computed->IsEqual(expected)) {
            context->logger.LogError(kManifestReadUnit, __LINE__, "Hash for cert subject does not match.");
            result = KORA2_ERR_HASH_MATCH;
        }
    }
    hash->Free();
    if (result != KORA2_SUCCESS)
        return result;
    if (body) {
        // The body has to outlive the file buffer, which ends with Reading, so it is copied. The
        // extra byte is not counted in the length passed on.
        auto* copy = new (std::nothrow) unsigned char[bodyLength + 1];
        if (copy)
            std::memcpy(copy, bodyBytes, bodyLength);
        *body = copy ? OMsysutil::om_buffer_wrap(copy, static_cast<int>(bodyLength)) : nullptr;
        if (!*body) {
            // Without a wrapping buffer nobody else holds the copy. Deleting null, when the
            // allocation itself failed, does nothing.
            delete[] copy;
            context->logger.LogError(kManifestReadUnit, __LINE__, "Cannot parse body of manifest file.");
            return KORA2_ERR_FILE_OPEN;
        }
    }
    // The body was taken by length and not parsed, so the position still stands at its start.
    // Moving to the last byte lets the final check confirm that the file ends with the parenthesis
    // closing the manifest.
    buffer.Seek(buffer.length - 1, 1);
    return buffer.Expect(")", 1, 0);
}

} // namespace OMKora2
