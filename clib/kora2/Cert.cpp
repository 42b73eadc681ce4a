/*
 * Holds a certificate in two forms that must agree: the node list inherited from SExpression and a
 * field per part for direct access. Import fills both from a buffer, Set fills both from ready
 * objects, and Clone is Set with another certificate's parts. Import and Set first drop the old
 * content, then append the parts in one fixed order. The list takes over a reference only when
 * Insert succeeds, so a failed Insert of an element is followed by a Free. A failure midway leaves
 * a partly filled certificate, so callers must check the result before using it.
 */
#include "clib/kora2/Cert.h"
#include "clib/kora2/KoraParts.h"

#include <new>

namespace OMKora2 {

namespace {

// Each field holds a reference of its own besides the list's.
template <typename T>
T* keep(T* part)
{
    if (part)
        part->IncrementRefCount();
    return part;
}

// Appends (name [value]) to the list; value may be null.
int appendNamed(SExpression* list, const char* name, DExpression* value, Kora2ContextStruct* dctx)
{
    // The new list belongs to this function until the outer list takes it. With a null value it
    // holds just its name, as in (propagate).
    SExpression* named = nullptr;
    int result = SExpression::Create(named, name, dctx);
    if (result != KORA2_SUCCESS)
        return result;
    if (value) {
        // The caller keeps its own reference. This extra one is for the new list and is given back
        // if the Insert fails.
        value->IncrementRefCount();
        result = named->Insert(value);
        if (result != KORA2_SUCCESS)
            value->Free();
    }
    if (result == KORA2_SUCCESS)
        result = list->Insert(named);
    // Reached when either Insert failed. A value that was already inserted goes with its list, so
    // it is not freed separately here.
    if (result != KORA2_SUCCESS)
        named->Free();
    return result;
}

} // namespace

Cert::Cert(Kora2ContextStruct* dctx)
    : SExpression(dctx), version_(nullptr), issuer_(nullptr), subject_(nullptr), propagate_(false), tag_(nullptr),
      notBefore_(nullptr), notAfter_(nullptr), comment_(nullptr), revocation_(nullptr), revocationStatus_(0)
{
    storageType_ = STORE_NONE;
}

Cert::~Cert()
{
    ReleaseParts();
}

// Serves the destructor and every refill. Import sets only the fields whose parts it finds, so a
// field left over from earlier content would pass for a part of the new certificate.
void Cert::ReleaseParts()
{
    release(version_);
    release(issuer_);
    release(subject_);
    release(tag_);
    release(notBefore_);
    release(notAfter_);
    release(comment_);
    release(revocation_);
    propagate_ = false;
}

// The opening and closing brackets are handled here, and read() appends just the content. For
// (7:comment5:hello) the first Expect takes "(7:comment", read() takes "5:hello" and the last
// Expect takes ")". The template can be defined in this source file because its callers are all
// here.
template <typename Read>
int Cert::ImportNamed(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, Read read)
{
    int result = buffer->Expect(opening, -1, 0);
    SExpression* named = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(named, name, dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    // The list joins the certificate before its content is read. From then on the certificate owns
    // it, so a failure in read() returns without freeing it.
    result = Insert(named);
    if (result != KORA2_SUCCESS) {
        named->Free();
        return result;
    }
    result = read(named);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Cert::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    // Nodes and fields hold separate references, so a reused object needs both emptied.
    DeleteNodes();
    ReleaseParts();
    int result = buffer->Expect("(4:cert", -1, 0);
    if (result == KORA2_SUCCESS)
        result = Insert("cert", ByteString::TYPE_NONE);
    // The version may be missing: a mismatch is no error and the issuer is read next. A match has
    // consumed the whole element, so the list is built from constants.
    if (result == KORA2_SUCCESS && buffer->Expect("(7:version1:1)", -1, 3) == KORA2_SUCCESS) {
        result = SExpression::Create(version_, "version", "1", dctx_);
        if (result == KORA2_SUCCESS) {
            // The reference from Create stays with version_, and keep() adds the one for the list.
            // If the Insert fails, Free drops only that second one.
            result = Insert(keep(version_));
            if (result != KORA2_SUCCESS)
                version_->Free();
        }
    }
    if (result == KORA2_SUCCESS)
        result = ImportNamed(buffer, "(6:issuer", "issuer", [&](SExpression* list) {
            Principal* issuer = nullptr;
            int read = Principal::Import(issuer, buffer, dctx_);
            if (read == KORA2_SUCCESS) {
                // The list takes the imported reference. The field gets its own only after the
                // Insert succeeded, so a failure leaves nothing for the field to release.
                read = list->Insert(issuer);
                if (read != KORA2_SUCCESS)
                    issuer->Free();
                else
                    issuer_ = keep(issuer);
            }
            return read;
        });
    if (result == KORA2_SUCCESS)
        result = ImportNamed(buffer, "(7:subject", "subject", [&](SExpression* list) {
            Subject* subject = nullptr;
            int read = Subject::Import(subject, buffer, dctx_);
            if (read == KORA2_SUCCESS) {
                read = list->Insert(subject);
                if (read != KORA2_SUCCESS)
                    subject->Free();
                else
                    subject_ = keep(subject);
            }
            return read;
        });
    // The optional parts are tried in this one order. A part that comes too late matches none of
    // the remaining tests and makes the closing Expect fail.
    if (result == KORA2_SUCCESS && buffer->Expect("(9:propagate)", -1, 3) == KORA2_SUCCESS) {
        propagate_ = true;
        result = appendNamed(this, "propagate", nullptr, dctx_);
    }
    // This only looks ahead, because SExpression::Import must read the list from its opening
    // bracket. A list whose name is three characters long is taken as the tag.
    if (result == KORA2_SUCCESS && buffer->Expect("(3:", 3, 1) == KORA2_SUCCESS) {
        SExpression* tag = nullptr;
        result = SExpression::Import(tag, buffer, dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(tag);
            if (result != KORA2_SUCCESS)
                tag->Free();
            else
                tag_ = keep(tag);
        }
    }
    // Another look ahead: ImportValid expects the same opening again.
    if (result == KORA2_SUCCESS && buffer->Expect("(5:valid", -1, 1) == KORA2_SUCCESS)
        result = ImportValid(buffer);
    if (result == KORA2_SUCCESS && buffer->Expect("(7:comment", -1, 1) == KORA2_SUCCESS)
        result = ImportNamed(buffer, "(7:comment", "comment", [&](SExpression* list) {
            auto* comment = new (std::nothrow) ByteString(dctx_);
            if (!comment)
                return static_cast<int>(KORA2_ERR_MEM_ALLOC);
            int read = comment->Import(buffer);
            if (read == KORA2_SUCCESS)
                read = list->Insert(comment);
            if (read != KORA2_SUCCESS)
                comment->Free();
            else
                comment_ = keep(comment);
            return read;
        });
    // Matches a list whose name length begins with the digit 1, for example 10 to 19 characters.
    // It is stored whole, and IsRevoked goes through its elements later.
    if (result == KORA2_SUCCESS && buffer->Expect("(1", 2, 1) == KORA2_SUCCESS) {
        SExpression* revocation = nullptr;
        result = SExpression::Import(revocation, buffer, dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(revocation);
            if (result != KORA2_SUCCESS)
                revocation->Free();
            else
                revocation_ = keep(revocation);
        }
    }
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Cert::ImportValid(OMsysutil::OmBuffer* buffer)
{
    return ImportNamed(buffer, "(5:valid", "valid", [&](SExpression* valid) {
        struct Bound {
            const char* opening;
            const char* name;
            TimeStamp** field;
        };
        const Bound bounds[] = {{"(10:not-before", "not-before", &notBefore_},
                                {"(9:not-after", "not-after", &notAfter_}};
        // Either bound may be missing, so an empty (5:valid) passes too. If both are present,
        // not-before must come first; otherwise it is still unread when ImportNamed expects the
        // closing bracket.
        for (const Bound& bound : bounds) {
            if (buffer->Expect(bound.opening, -1, 3) != KORA2_SUCCESS)
                continue;
            auto* stamp = new (std::nothrow) TimeStamp(dctx_);
            if (!stamp)
                return static_cast<int>(KORA2_ERR_MEM_ALLOC);
            int read = stamp->Import(buffer);
            if (read == KORA2_SUCCESS)
                read = buffer->Expect(")", 1, 0);
            // appendNamed takes a reference of its own for the list. The one from new stays with
            // the stamp and passes to the field below, or is dropped by Free on failure.
            if (read == KORA2_SUCCESS)
                read = appendNamed(valid, bound.name, stamp, dctx_);
            if (read != KORA2_SUCCESS) {
                stamp->Free();
                return read;
            }
            *bound.field = stamp;
        }
        return static_cast<int>(KORA2_SUCCESS);
    });
}

int Cert::Set(Principal* issuer, Subject* subject, bool propagate, SExpression* tag, TimeStamp* notBefore,
              TimeStamp* notAfter, ByteString* comment, SExpression* revocationSpec)
{
    // Checked before anything changes, so a refused call leaves the certificate as it was.
    if (!issuer || !subject)
        return KORA2_ERR_INVALID_PARAM;
    // Take the new parts before letting go of the old ones: they may be the
    // same objects.
    keep(issuer);
    keep(subject);
    keep(tag);
    keep(notBefore);
    keep(notAfter);
    keep(comment);
    keep(revocationSpec);
    DeleteNodes();
    ReleaseParts();
    // The references taken above now belong to the fields. The list needs further ones, which
    // appendNamed and the increments below add.
    issuer_ = issuer;
    subject_ = subject;
    propagate_ = propagate;
    tag_ = tag;
    notBefore_ = notBefore;
    notAfter_ = notAfter;
    comment_ = comment;
    revocation_ = revocationSpec;

    int result = Insert("cert", ByteString::TYPE_NONE);
    if (result == KORA2_SUCCESS) {
        result = SExpression::Create(version_, "version", "1", dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(keep(version_));
            if (result != KORA2_SUCCESS)
                version_->Free();
        }
    }
    if (result == KORA2_SUCCESS)
        result = appendNamed(this, "issuer", issuer, dctx_);
    if (result == KORA2_SUCCESS)
        result = appendNamed(this, "subject", subject, dctx_);
    if (result == KORA2_SUCCESS && propagate)
        result = appendNamed(this, "propagate", nullptr, dctx_);
    if (result == KORA2_SUCCESS && tag) {
        tag->IncrementRefCount();
        result = Insert(tag);
        if (result != KORA2_SUCCESS)
            tag->Free();
    }
    // Unlike Import, which keeps an empty valid list, this writes the list only if at least one
    // bound is given.
    if (result == KORA2_SUCCESS && (notBefore || notAfter)) {
        SExpression* valid = nullptr;
        result = SExpression::Create(valid, "valid", dctx_);
        if (result == KORA2_SUCCESS && notBefore)
            result = appendNamed(valid, "not-before", notBefore, dctx_);
        if (result == KORA2_SUCCESS && notAfter)
            result = appendNamed(valid, "not-after", notAfter, dctx_);
        if (result == KORA2_SUCCESS)
            result = Insert(valid);
        // The list is inserted only once it is filled, so until then a failure must free it here.
        // The null test covers a failed Create.
        if (result != KORA2_SUCCESS && valid)
            valid->Free();
    }
    if (result == KORA2_SUCCESS && comment)
        result = appendNamed(this, "comment", comment, dctx_);
    if (result == KORA2_SUCCESS && revocationSpec) {
        revocationSpec->IncrementRefCount();
        result = Insert(revocationSpec);
        if (result != KORA2_SUCCESS)
            revocationSpec->Free();
    }
    return result;
}

// The two certificates share their part objects afterwards, each with its own references; only the
// surrounding lists are built anew. If the other one has no issuer or subject, Set refuses and
// this certificate stays unchanged.
int Cert::Clone(Cert* other)
{
    if (!other || other == this)
        return KORA2_ERR_INVALID_PARAM;
    return Set(other->issuer_, other->subject_, other->propagate_, other->tag_, other->notBefore_, other->notAfter_,
               other->comment_, other->revocation_);
}

} // namespace OMKora2
