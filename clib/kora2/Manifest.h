// A signed update manifest and the update directory it describes: the
// manifest context behind the C interface's Kora2ManifestStruct handle.
//
// (8:manifest (7:version 1:1 X) (4:type 5:plain)
//    (15:signature-block (15:time-of-signing T) cert sig cert sig [cert sig]...)
//    (3:crl sequence...) (4:body ...))
//
// The object certificate certifies the hash of version, type, time of
// signing and the raw body bytes; each certificate is signed by the
// signature after it, the chain leads to a key the trusted ACL entries
// name. ReadManifest checks all of that; Verify then compares the body with
// the directory on disk.
#pragma once

#include "clib/kora2/BodyObject.h"
#include "clib/kora2/Cert.h"
#include "clib/kora2/FileItem.h"
#include "kora2/kora2manifest.h"

#include <ctime>
#include <string>

struct Kora2ManifestStruct {
protected:
    Kora2ManifestStruct() = default;
    ~Kora2ManifestStruct() = default;
};

namespace OMKora2 {

class CrlStatistics;

class Manifest : public Kora2ManifestStruct {
public:
    // The largest manifest file read: it is held in memory whole.
    static const size_t kMaxManifestSize = 33554432;
    // A time of signing this far past the clock is refused: the signer
    // picks it, and with no times given the chain is checked at it.
    static const time_t kClockSkew = 300;

    explicit Manifest(Kora2ContextStruct* dctx);
    ~Manifest();
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    int Initialize(const wchar_t* updateDirectory, const wchar_t* manifestFile, const char* authorisationTag);
    int ReadManifest(bool withChecks, time_t notBefore, time_t notAfter, OMsysutil::OmBuffer** body);
    int VerifyManifest(time_t notBefore, time_t notAfter);
    // The body comparison with the directory (see BodyObject.h).
    int Verify(OMsysutil::OmBuffer* body, const wchar_t* updateDirectory);

    Kora2ContextStruct* GetKora2Context() const { return context; }
    static void ClearEntries(Manifest* manifest);
    // A new name at the head of the ignore list; null empties the list.
    int IgnoreName(const char* name);

    // The clock for the time-of-signing check; tests substitute their own.
    void SetClock(time_t (*now)()) { clock = now; }

    Kora2ContextStruct* context;
    wchar_t* directory = nullptr;
    wchar_t* manifestPath = nullptr;
    SExpression* authTag = nullptr;
    std::string telemetry;
    FileItem* verifiedItems = nullptr;
    FileItem* mismatchedItems = nullptr;
    FileItem* missingItems = nullptr;
    FileItem* extraItems = nullptr;
    FileItem* ignoredNames = nullptr;
    SExpression* versionExpr = nullptr;
    SExpression* typeExpr = nullptr;
    TimeStamp* timeOfSigning = nullptr;

private:
    struct Reading;

    int ReadSigned(Reading& reading);
    int ReadSignatureBlock(Reading& reading);
    int CheckChain(Reading& reading, time_t notBefore, time_t notAfter);
    int CheckBody(Reading& reading, OMsysutil::OmBuffer** body);
    void ReleaseParsed();

    // folder: the directory's descriptor, -1 when it cannot be opened.
    int CompareDirectory(BodyDirectory* directory, int folder, PointerArray<BodyObject>& results);
    int ScanExtra(BodyDirectory* directory, int folder, PointerArray<BodyObject>& results, int& worst);
    int ClassifyResults(PointerArray<BodyObject>& results);

    time_t (*clock)() = nullptr;
};

} // namespace OMKora2
