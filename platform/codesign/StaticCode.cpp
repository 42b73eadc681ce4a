/*
 * Checks a file against the detached CMS signature beside it. A StaticCode owns one open
 * descriptor; readSignature verifies the message, then its signer's chain against the anchor file,
 * then the JSON inside, and only then compares the descriptor's size and SHA-256 with the signed
 * values. Once the file is open, its path serves only to find the signature and to name the file
 * in the log. digestOf reuses digests from a store shared by the whole process. A check that fails
 * leaves no facts behind, and one that passes lets checkValidity put them to the requirement.
 */
#include "platform/codesign/StaticCode.h"

#include "common/Log.h"
#include "platform/codesign/CodeDigestStore.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/SigningAnchor.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OM {
namespace {

// A signature is a few kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxSignatureSize = 1024 * 1024;

struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct CmsFree { void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); } };
struct StoreFree { void operator()(X509_STORE* p) const { X509_STORE_free(p); } };
struct StoreCtxFree { void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); } };
// Frees the certificates along with the stack, so it fits only a stack that holds its own
// references, like that of CMS_get1_certs.
struct CertStackFree { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct InfoStackFree { void operator()(STACK_OF(X509_INFO)* p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };

// On success error is 0; otherwise it is an errno value, and out may hold the part read so far.
bool readSmallFile(const std::string& path, std::string& out, int& error)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char chunk[8192];
    error = 0;
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
        // Tested after each chunk, so at most one chunk beyond the limit is held, and the sizes
        // fit the later casts to int. Exactly 1048576 bytes still pass.
        if (out.size() > kMaxSignatureSize) {
            error = EFBIG;
            break;
        }
    }
    ::close(fd);
    return error == 0;
}

std::unique_ptr<X509_STORE, StoreFree> loadAnchors(const std::string& anchorPath)
{
    std::string pem;
    int error = 0;
    if (!readSmallFile(anchorPath, pem, error)) {
        OMLOG(LogError) << "Cannot read signing anchor " << anchorPath << ", errno " << error;
        return nullptr;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
        bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    int added = 0;
    for (int i = 0; infos && store && i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // Entries without a certificate, such as a lone key, have a null x509 and are passed over.
        // The store takes its own reference, so infos can be freed on return.
        if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) == 1)
            ++added;
    }
    if (!store || added == 0) {
        OMLOG(LogError) << "No certificate in signing anchor " << anchorPath;
        return nullptr;
    }
    return store;
}

// A file changed within this time before it was hashed might change again
// without its change time moving (the time has a coarse grain): its digest
// is not kept.
constexpr long long kSettledNs = 2000000000LL;

long long realTimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

bool hashWholeFile(int fd, std::string& hexDigest);

// True means that hexDigest is filled, whether or not the digest was also kept.
bool digestOf(int fd, std::string& hexDigest)
{
    FileStamp before{};
    if (!FileStamp::of(fd, before))
        return false;
    if (CodeDigestStore::shared().find(before, hexDigest))
        return true;
    const long long started = realTimeNs();
    if (!hashWholeFile(fd, hexDigest))
        return false;
    FileStamp after{};
    // Equal stamps show that the file did not change while it was read. With hashing started at
    // second 10, a file changed at 7.5 is kept, but one changed at 9 is not, as 9 is not below 10
    // - 2.
    if (FileStamp::of(fd, after) && after == before && before.changedNs < started - kSettledNs)
        CodeDigestStore::shared().store(before, hexDigest);
    return true;
}

// Reads with pread from offset 0 and leaves the descriptor's position alone, so a second check of
// the same StaticCode sees the whole file again and not just its end.
bool hashWholeFile(int fd, std::string& hexDigest)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return false;
    char chunk[65536];
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(fd, chunk, sizeof(chunk), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got)) != 1)
            return false;
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return false;
    static const char* hex = "0123456789abcdef";
    hexDigest.clear();
    // High half first: byte 0xa7 becomes "a7", so 32 bytes give the 64 lower-case characters that
    // isLowerHex demands of the signed value.
    for (unsigned int i = 0; i < length; ++i) {
        hexDigest += hex[digest[i] >> 4];
        hexDigest += hex[digest[i] & 0xf];
    }
    return true;
}

// Files each subject field under a key such as "subject.OU". A field that occurs twice gives two
// values under one key; a type OpenSSL does not know is left out.
void collectSubject(X509* leaf, SignatureFacts& facts)
{
    X509_NAME* subject = X509_get_subject_name(leaf);
    for (int i = 0; subject && i < X509_NAME_entry_count(subject); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // A negative length means the conversion failed. The value is built by length, so text
        // after an embedded zero byte stays part of it and counts in comparisons.
        if (shortName && length >= 0)
            facts.leafFields[std::string("subject.") + shortName].emplace_back(reinterpret_cast<char*>(utf8),
                                                                              static_cast<size_t>(length));
        OPENSSL_free(utf8);
    }
}

bool isLowerHex(const std::string& s, size_t length)
{
    if (s.size() != length)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Turns "/opt/X.app/" into "/opt/X.app/Contents/MacOS/X". A name without the ending, or with
// nothing before it, gives an empty string, which createWithPath treats as no code.
std::string bundleExecutable(const std::string& path)
{
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const size_t slash = bundle.rfind('/');
    const std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0)
        return {};
    return bundle + "/Contents/MacOS/" + name.substr(0, name.size() - 4);
}

} // namespace

StaticCode::~StaticCode()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<StaticCode> StaticCode::createWithPath(const std::string& path, int& status)
{
    std::string file = path;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        file = bundleExecutable(path);
    const int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        OMLOG(LogDebug) << "No code at " << path << ", errno " << errno;
        status = CodeSignStaticCodeNotFound;
        return nullptr;
    }
    // The type is judged again on the open descriptor: the path may name something else since the
    // stat, and a folder can be opened read-only too.
    return createWithOpenFile(fd, file, status);
}

// Owns fd from the call on and closes it on failure, so the caller must not close it in either
// case.
std::shared_ptr<StaticCode> StaticCode::createWithOpenFile(int fd, const std::string& path, int& status)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        status = CodeSignStaticCodeNotFound;
        return nullptr;
    }
    status = CodeSignOk;
    return std::shared_ptr<StaticCode>(new StaticCode(fd, path));
}

int StaticCode::readSignature(SignatureFacts& facts) const
{
    return readSignature(facts, SigningAnchor::path());
}

int StaticCode::readSignature(SignatureFacts& facts, const std::string& anchorPath) const
{
    // Cleared first, so a caller who reuses facts sees nothing of an earlier check when this one
    // returns early.
    facts = SignatureFacts{};
    std::string der;
    int error = 0;
    // The signature is looked up by path at each check, unlike the file itself. Any read error
    // other than excessive size counts as unsigned.
    if (!readSmallFile(m_path + ".sig", der, error)) {
        OMLOG(LogWarning) << "No usable signature for " << m_path << ", errno " << error;
        return error == EFBIG ? CodeSignBadObjectFormat : CodeSignUnsigned;
    }

    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms) {
        OMLOG(LogWarning) << "Signature of " << m_path << " is not CMS";
        return CodeSignBadObjectFormat;
    }
    // The signature over the content first; the signer's chain is checked
    // below against the anchor alone, with no S/MIME purpose rules.
    std::unique_ptr<BIO, BioFree> content(BIO_new(BIO_s_mem()));
    // No detached data is passed, so the content must be embedded. CMS_BINARY keeps its bytes
    // unchanged, and the JSON is later read from this verified output.
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(),
                               CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        OMLOG(LogWarning) << "Signature of " << m_path << " does not verify";
        return CodeSignSignatureFailed;
    }
    // The stack is new but its certificates belong to cms: only the stack is freed, and leaf stays
    // valid for collectSubject because cms lives until the end.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    const bool oneSigner = signers && sk_X509_num(signers) == 1;
    X509* leaf = oneSigner ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (!leaf) {
        OMLOG(LogWarning) << "Signature of " << m_path << " must have exactly one signer";
        return CodeSignBadObjectFormat;
    }

    auto store = loadAnchors(anchorPath);
    if (!store)
        return CodeSignNotVerifiable;
    // Certificates carried in the signature can only help to link the signer to the anchor; they
    // are not trusted themselves. ctx is declared last so that it is destroyed before the store
    // and stack it refers to.
    std::unique_ptr<STACK_OF(X509), CertStackFree> untrusted(CMS_get1_certs(cms.get()));
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1 ||
        X509_verify_cert(ctx.get()) != 1) {
        const int why = ctx ? X509_STORE_CTX_get_error(ctx.get()) : 0;
        OMLOG(LogWarning) << "Signer of " << m_path << " is not trusted: " << X509_verify_cert_error_string(why);
        return CodeSignNotVerifiable;
    }

    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(content.get(), &buffer);
    const std::string payload = buffer ? std::string(buffer->data, buffer->length) : std::string();
    std::string expectedHash;
    uint64_t expectedSize = 0;
    bool sizeValid = false;
    try {
        // A missing key, a wrong type and unparsable text all throw, so one handler covers them.
        // By then facts may be half filled, hence the reset there.
        const auto doc = nlohmann::json::parse(payload);
        facts.identifier = doc.at("identifier").get<std::string>();
        facts.version = doc.at("version").get<std::string>();
        expectedHash = doc.at("sha256").get<std::string>();
        // Only a non-negative integer counts. Without this test get would convert other numbers
        // silently, and -1 would become 18446744073709551615.
        sizeValid = doc.at("size").is_number_unsigned();
        if (sizeValid)
            expectedSize = doc.at("size").get<uint64_t>();
    } catch (const nlohmann::json::exception& e) {
        OMLOG(LogWarning) << "Signature contents of " << m_path << " are malformed: " << e.what();
        facts = SignatureFacts{};
        return CodeSignBadObjectFormat;
    }
    if (!sizeValid || !isLowerHex(expectedHash, 64)) {
        OMLOG(LogWarning) << "Signature of " << m_path << " has no valid file size or hash";
        facts = SignatureFacts{};
        return CodeSignBadObjectFormat;
    }

    // A file of another size cannot be the one signed: refused before a
    // byte of it is read (a copy with a huge sparse tail costs nothing).
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != expectedSize) {
        OMLOG(LogWarning) << "File " << m_path << " is " << static_cast<long long>(info.st_size)
                          << " bytes, signed as " << static_cast<unsigned long long>(expectedSize);
        facts = SignatureFacts{};
        return CodeSignSignatureFailed;
    }
    std::string actualHash;
    if (!digestOf(m_fd, actualHash) || actualHash != expectedHash) {
        OMLOG(LogWarning) << "File " << m_path << " does not match its signature";
        facts = SignatureFacts{};
        return CodeSignSignatureFailed;
    }
    facts.anchorTrusted = true;
    collectSubject(leaf, facts);
    return CodeSignOk;
}

int StaticCode::checkValidity(const CodeRequirement& requirement) const
{
    return checkValidity(requirement, SigningAnchor::path());
}

void StaticCode::keepDigestsIn(const std::string& storePath)
{
    CodeDigestStore::shared().keepIn(storePath);
}

// The requirement is asked only about verified facts, so CodeSignRequirementFailed means a good
// signature by or for something else, while signature failures are returned unchanged.
int StaticCode::checkValidity(const CodeRequirement& requirement, const std::string& anchorPath) const
{
    SignatureFacts facts;
    const int status = readSignature(facts, anchorPath);
    if (status != CodeSignOk)
        return status;
    return requirement.isSatisfiedBy(facts) ? CodeSignOk : CodeSignRequirementFailed;
}

} // namespace OM
