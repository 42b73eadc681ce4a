/*
 * Reads a signed update package into memory, judges it step by step and unpacks its payload with
 * tar. A package is a short header, a CMS signature and a tar payload the signature covers.
 * verifyUpdatePackage opens the path once and runs signature, policy, signer and, given a floor,
 * version checks in that order, stopping at the first refusal. The checks and install() work on
 * the bytes held in the object, so a later change to the file on disk has no effect on them.
 * install() runs no check itself, so it belongs after a passed verification of the same object.
 */
#include "platform/installer/UpdatePackage.h"

#include "common/Log.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/files/RegularFile.h"
#include "platform/launchd/PropertyList.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <sstream>

namespace OM {
namespace {

// The magic and a four-byte big-endian signature length fit in these bytes. The signature starts
// right behind them and the payload right behind the signature.
constexpr size_t kHeaderSize = 12;
// Bounds each tar run that only reads the payload: both listings and the extraction of the
// Info.plist to standard output.
constexpr std::chrono::milliseconds kListLimit{30000};
constexpr std::chrono::milliseconds kInstallLimit{300000};

// BioFree releases a single BIO, while BioChainFree releases every BIO linked behind the first.
// checkSignature needs the second kind, because its buffer BIO is pushed onto the memory BIO and
// both must go together.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct BioChainFree { void operator()(BIO* p) const { BIO_free_all(p); } };
struct CmsFree { void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); } };
struct StoreFree { void operator()(X509_STORE* p) const { X509_STORE_free(p); } };
struct StoreCtxFree { void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); } };
// Drops the certificates along with the stack, which suits CMS_get1_certs: it hands out a
// reference of its own for each certificate. A stack of borrowed certificates must not be put in
// here.
struct CertStackFree { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct InfoStackFree { void operator()(STACK_OF(X509_INFO)* p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); } };

using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// The whole file, opened once and never through a link, a FIFO or a device.
bool readWhole(const std::string& path, std::string& bytes, std::string& error)
{
    const RegularFile file = RegularFile::open(path, UpdatePackage::kMaxSize);
    if (!file.ok()) {
        error = file.error();
        return false;
    }
    return file.readAll(bytes, error);
}

// Null when the bytes are no CMS structure or the BIO could not be made, so callers test the
// result before use. The BIO reads `der` in place, without a copy, and is gone again before this
// returns.
CmsPtr parseSignature(const std::string& der)
{
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    return CmsPtr(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
}

std::string subjectLine(X509* certificate)
{
    // X509_NAME_oneline cuts a longer name to fit and ends it with a zero byte. The line therefore
    // serves reports only; decisions about names go through entries(), which sees whole values.
    char line[512];
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
    return line;
}

// Builds a store that trusts the certificates of this one PEM file and nothing else, since no
// system default is loaded into it. The store keeps its own references, so the parsed items can be
// freed on return.
std::unique_ptr<X509_STORE, StoreFree> loadAnchor(const std::string& path, std::string& error)
{
    std::string pem;
    if (!readWhole(path, pem, error)) {
        error = "update anchor " + path + ": " + error;
        return nullptr;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
        bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    int added = 0;
    for (int i = 0; infos && store && i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // Other PEM items, such as a key or a revocation list, carry no x509 and are passed over.
        // Counting the additions turns a file without a usable certificate into an error here, not
        // into a store that trusts nothing and fails later with a less telling message.
        if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) == 1)
            ++added;
    }
    if (!store || added == 0) {
        error = "no certificate in update anchor " + path;
        return nullptr;
    }
    return store;
}

std::string base64(const unsigned char* data, int length)
{
    // EVP_EncodeBlock writes four characters for each started group of three bytes, then a zero
    // byte, hence the extra one. Four input bytes give 4 * (6 / 3) = 8 characters in a string of
    // 9; the resize to the returned 8 drops the zero.
    std::string text(static_cast<size_t>(4 * ((length + 2) / 3)) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, length);
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

// A listed member name that could leave the target: absolute, or with a ".." step.
bool escapes(const std::string& name)
{
    // An empty name is refused too. listEntries leaves one when the plain listing has fewer lines
    // than the verbose one, so a member without a known name cannot pass.
    if (name.empty() || name[0] == '/')
        return true;
    std::istringstream steps(name);
    // Only a whole step counts: "a..b/c" passes, while "a/../b" is refused although it would land
    // inside the target.
    for (std::string step; std::getline(steps, step, '/');)
        if (step == "..")
            return true;
    return false;
}

// The path a member name lands on below the target: its steps without the
// empty ones and ".", which unpacking skips ("./a//b/" and "a/b" are one).
std::string landingPath(const std::string& name)
{
    // A ".." step is kept as it stands, not resolved. In verifyUpdatePackage the policy check has
    // refused such names before checkVersion compares landing paths.
    std::string path;
    std::istringstream steps(name);
    for (std::string step; std::getline(steps, step, '/');)
        if (!step.empty() && step != ".")
            path += (path.empty() ? "" : "/") + step;
    return path;
}

// The size column of a verbose listing's line ("-rw-r--r-- 0/0 123 ...").
bool listedSize(const std::string& line, uint64_t& size)
{
    std::istringstream fields(line);
    std::string mode, owner, text;
    // Eighteen digits at most keep the value below 10^18, well inside 64 bits, so std::stoull
    // cannot throw. A third column that is not purely digits, such as "1,3", fails as well, and
    // the caller then marks the entry's type as unknown.
    if (!(fields >> mode >> owner >> text) || text.empty() || text.size() > 18
        || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size = std::stoull(text);
    return true;
}

// The values of every `nid` entry of `name`, in order, as UTF-8.
std::vector<std::string> entries(X509_NAME* name, int nid)
{
    std::vector<std::string> values;
    // The search resumes behind the position given, so -1 starts at the first entry and a negative
    // result ends the loop.
    for (int at = X509_NAME_get_index_by_NID(name, nid, -1); at >= 0; at = X509_NAME_get_index_by_NID(name, nid, at)) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        // A value that cannot be converted still adds an empty string. The number of values thus
        // stays the number of entries, which checkSigner relies on when it demands exactly one.
        values.emplace_back(length >= 0 && utf8 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length))
                                                : std::string());
        OPENSSL_free(utf8);
    }
    return values;
}

} // namespace

std::unique_ptr<UpdatePackage> UpdatePackage::open(const std::string& path, std::string& error)
{
    const RegularFile file = RegularFile::open(path, kMaxSize);
    if (!file.ok()) {
        error = file.error();
        return nullptr;
    }
    return read(file, error);
}

// Reads just the header and the signature, never the payload, so it is cheap for a large file.
// True means the format fits; whether the signature matches the payload or comes from a trusted
// signer is left to checkSignature.
bool UpdatePackage::checkHeader(const RegularFile& file, std::string& error)
{
    std::string header;
    if (file.size() < kHeaderSize || !file.readAt(0, kHeaderSize, header, error)
        || header.compare(0, std::strlen(kMagic), kMagic) != 0) {
        error = "not an update package";
        return false;
    }
    // Read as unsigned bytes, so values from 0x80 up are not sign-extended, and widened before
    // shifting, so the top byte cannot overflow an int. The bytes 00 00 10 00 give 4096.
    const auto* length = reinterpret_cast<const unsigned char*>(header.data() + std::strlen(kMagic));
    const uint64_t signatureSize = (uint64_t(length[0]) << 24) | (uint64_t(length[1]) << 16)
                                   | (uint64_t(length[2]) << 8) | uint64_t(length[3]);
    // The subtraction cannot wrap, because a file shorter than the header was turned away above. A
    // 20-byte file leaves 8 bytes: a length of 8 fits, with an empty payload, and 9 is refused.
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize || signatureSize > file.size() - kHeaderSize) {
        error = "signature length out of range";
        return false;
    }
    std::string signature;
    if (!file.readAt(kHeaderSize, static_cast<size_t>(signatureSize), signature, error))
        return false;
    const CmsPtr cms = parseSignature(signature);
    // CMS has other content types, such as enveloped data, that parse just as well; only
    // SignedData can hold signers.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        error = "the signature is no CMS SignedData";
        return false;
    }
    return true;
}

// Applies the same header rules as checkHeader, but to the whole file in memory, and splits it
// into signature and payload. It does not parse the signature, so a malformed one shows up only in
// the checks that do.
std::unique_ptr<UpdatePackage> UpdatePackage::read(const RegularFile& file, std::string& error)
{
    std::string bytes;
    if (!file.readAll(bytes, error))
        return nullptr;
    const size_t magic = std::strlen(kMagic);
    if (bytes.size() < kHeaderSize || bytes.compare(0, magic, kMagic) != 0) {
        error = "not an update package";
        return nullptr;
    }
    const auto* length = reinterpret_cast<const unsigned char*>(bytes.data() + magic);
    const uint64_t signatureSize = (uint64_t(length[0]) << 24) | (uint64_t(length[1]) << 16)
                                   | (uint64_t(length[2]) << 8) | uint64_t(length[3]);
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize || signatureSize > bytes.size() - kHeaderSize) {
        error = "signature length out of range";
        return nullptr;
    }
    std::unique_ptr<UpdatePackage> package(new UpdatePackage);
    package->m_signature = bytes.substr(kHeaderSize, signatureSize);
    package->m_payload = bytes.substr(kHeaderSize + signatureSize);
    return package;
}

// Works in two steps: the signature must match the payload, taken as raw bytes without line-end
// conversion, and then the signer's certificate must chain up to the update anchor. Who the signer
// is does not matter here; checkSigner compares the names.
PackageVerdict UpdatePackage::checkSignature(const std::string& anchorPath) const
{
    PackageVerdict verdict;
    CmsPtr cms = parseSignature(m_signature);
    if (!cms) {
        verdict.report = "Status: signature is not CMS";
        return verdict;
    }
    // CMS_verify reads a memory BIO it is given through a copy of its own,
    // and OpenSSL 3.0 loses that copy when the signature names a digest it
    // cannot set up: each such package would leak a little of the root
    // process. Behind a buffer the payload is read as it is.
    BIO* payload = BIO_new_mem_buf(m_payload.data(), static_cast<int>(m_payload.size()));
    BIO* buffer = BIO_new(BIO_f_buffer());
    // Freeing a null BIO does nothing, so this covers either allocation failing. Clearing both
    // pointers leaves `content` empty, and the test below then refuses the package.
    if (!payload || !buffer) {
        BIO_free(payload);
        BIO_free(buffer);
        payload = buffer = nullptr;
    }
    std::unique_ptr<BIO, BioChainFree> content(buffer ? BIO_push(buffer, payload) : nullptr);
    // The signature over the payload first; the chain is judged below
    // against the update anchor alone.
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                               CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED) != 1) {
        verdict.report = "Status: signature does not verify over the payload";
        return verdict;
    }
    // CMS_get0_signers knows the signers only after a successful CMS_verify. It returns a new
    // stack of borrowed certificates, so only the stack is freed here; `leaf` stays valid as long
    // as `cms` lives.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* leaf = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (!leaf) {
        verdict.report = "Status: the signature must have exactly one signer";
        return verdict;
    }
    std::string error;
    auto store = loadAnchor(anchorPath, error);
    if (!store) {
        verdict.report = "Status: " + error;
        return verdict;
    }
    // The carried certificates may fill the gap between signer and anchor but are not trusted for
    // being carried. The context borrows the store, this stack and the leaf; declared last, it is
    // destroyed first.
    std::unique_ptr<STACK_OF(X509), CertStackFree> untrusted(CMS_get1_certs(cms.get()));
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1
        || X509_verify_cert(ctx.get()) != 1) {
        const int why = ctx ? X509_STORE_CTX_get_error(ctx.get()) : 0;
        verdict.report = "Status: signed by an untrusted certificate (" + subjectLine(leaf)
                         + "): " + X509_verify_cert_error_string(why);
        return verdict;
    }
    std::ostringstream report;
    report << "Status: signed by a certificate trusted by the update anchor\nCertificate Chain:";
    // The chain is borrowed from the context. It runs from the signer's certificate, listed as 1,
    // up to the anchor.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
        report << "\n    " << (i + 1) << ". " << subjectLine(sk_X509_value(chain, i));
    verdict.ok = true;
    verdict.report = report.str();
    return verdict;
}

// Feeds the payload to tar on standard input twice and pairs the two listings line by line.
// Numeric owners keep the owner column a single word; an owner name with a space would shift the
// size column that listedSize reads.
bool UpdatePackage::listEntries(std::vector<Entry>& entries, std::string& error) const
{
    // Types and sizes from the verbose listing, the names from the plain
    // one: both list the members in the same order, one line each.
    const ToolResult listing = runTool(systemTools().tar, {"--list", "--verbose", "--numeric-owner", "--file=-"},
                                       m_payload, kListLimit);
    const ToolResult names = runTool(systemTools().tar, {"--list", "--file=-"}, m_payload, kListLimit);
    if (!listing.ok() || !names.ok()) {
        error = listing.output;
        return false;
    }
    entries.clear();
    std::istringstream details(listing.output);
    std::istringstream members(names.output);
    for (std::string line, name; std::getline(details, line);) {
        Entry entry;
        // The first character of the mode column tells the kind: "-rw-r--r-- 0/0 123 ..." yields
        // '-' with size 123. A line that cannot be read ends up as '?', which assessInstallPolicy
        // refuses, so doubt counts against the package.
        entry.type = line.empty() ? '?' : line[0];
        if (!listedSize(line, entry.size))
            entry.type = '?';
        if (std::getline(members, name))
            entry.name = name;
        entries.push_back(entry);
    }
    return true;
}

// Looks at names and types only and unpacks nothing. One bad entry refuses the whole package,
// because install() hands tar the complete payload and cannot leave a member out.
PackageVerdict UpdatePackage::assessInstallPolicy() const
{
    PackageVerdict verdict;
    std::vector<Entry> entries;
    std::string error;
    if (!listEntries(entries, error)) {
        verdict.report = "rejected\nsource=unreadable archive\n" + error;
        return verdict;
    }
    // Allowing just files and folders shuts out links: a link unpacked first could lead a later
    // member with a harmless name out of the target. Devices and FIFOs fall under the same rule.
    for (const Entry& entry : entries)
        if (entry.type != '-' && entry.type != 'd') {
            verdict.report = "rejected\nsource=entry that is neither a file nor a folder: " + entry.name;
            return verdict;
        }
    for (const Entry& entry : entries)
        if (escapes(entry.name)) {
            verdict.report = "rejected\nsource=entry outside the target: " + entry.name;
            return verdict;
        }
    if (entries.empty()) {
        verdict.report = "rejected\nsource=empty payload";
        return verdict;
    }
    verdict.ok = true;
    verdict.report = "accepted\nsource=update package of ours\nentries=" + std::to_string(entries.size());
    return verdict;
}

// Takes the version from the package's own Info.plist and compares it with the installed one. It
// lists the payload afresh, so it needs no result from the policy check.
PackageVerdict UpdatePackage::checkVersion(const VersionFloor& floor) const
{
    PackageVerdict verdict;
    std::vector<Entry> entries;
    std::string error;
    if (!listEntries(entries, error)) {
        verdict.report = "unreadable archive: " + error;
        return verdict;
    }
    // Every member that lands on the Info.plist: unpacking writes them all,
    // the last one staying, so one alone can state the version.
    const std::string wanted = landingPath(floor.infoPlistEntry);
    // Points into `entries`, which must not change from here on. With "a/Info.plist" wanted, the
    // members "./a/Info.plist" and "a//Info.plist" both match, and the count of 2 refuses the
    // package.
    std::vector<const Entry*> found;
    for (const Entry& entry : entries)
        if (landingPath(entry.name) == wanted)
            found.push_back(&entry);
    if (found.size() != 1) {
        verdict.report = found.empty() ? "the package names no version: it holds no " + wanted
                                       : "the package names no single version: it holds " + wanted + " "
                                             + std::to_string(found.size()) + " times";
        return verdict;
    }
    const Entry& info = *found.front();
    // Judged by the listed size before anything is extracted, so an oversized member is never
    // pulled into memory.
    if (info.type != '-' || info.size > PropertyList::kMaxFileSize) {
        verdict.report = "the package's " + wanted + " is no property list file";
        return verdict;
    }
    // The member is asked for by its name as listed, not by the normalized path, since tar matches
    // the stored spelling. The "--" keeps a name that starts with a dash from being read as an
    // option.
    const ToolResult extracted = runTool(systemTools().tar,
                                         {"--extract", "--to-stdout", "--occurrence=1", "--file=-", "--", info.name},
                                         m_payload, kListLimit);
    PlistValue plist;
    if (!extracted.ok() || !PropertyList::decode(extracted.output, plist, error)) {
        verdict.report = "the package's " + wanted + " cannot be read: " + (extracted.ok() ? error : extracted.output);
        return verdict;
    }
    const PlistValue* version = plist.find("CFBundleVersion");
    if (!version || !version->is(PlistValue::Type::String) || version->asString().empty()) {
        verdict.report = "the package's " + wanted + " holds no CFBundleVersion";
        return verdict;
    }
    const std::string text = version->asString();
    // Only an older version is refused; an equal one passes, so the installed version can be
    // installed again.
    if (CodeRequirement::compareVersions(text, floor.minimum) < 0) {
        verdict.report = "version " + text + " is older than the installed " + floor.minimum;
        return verdict;
    }
    verdict.ok = true;
    verdict.report = "version " + text + ", installed " + floor.minimum;
    return verdict;
}

// Returns each carried certificate as base64 of its DER form, without judging any of them. `error`
// is set when the signature cannot be parsed or no certificate comes out.
std::vector<std::string> UpdatePackage::certificates(std::string& error) const
{
    std::vector<std::string> out;
    CmsPtr cms = parseSignature(m_signature);
    if (!cms) {
        error = "signature is not CMS";
        return out;
    }
    std::unique_ptr<STACK_OF(X509), CertStackFree> certs(CMS_get1_certs(cms.get()));
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        // Starting from null makes i2d_X509 allocate the buffer itself, which is why it is
        // released with OPENSSL_free on every pass.
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(certs.get(), i), &der);
        if (length > 0)
            out.push_back(base64(der, length));
        OPENSSL_free(der);
    }
    if (out.empty())
        error = "the signature carries no certificate";
    return out;
}

// Compares names only and proves nothing about the signature, so it counts only together with a
// passed checkSignature. The issuer rule covers all carried certificates, while the identifier is
// looked for in the signer's alone.
PackageVerdict UpdatePackage::checkSigner(const std::string& issuerOu, const std::string& identifier) const
{
    PackageVerdict verdict;
    CmsPtr cms = parseSignature(m_signature);
    STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (!infos || sk_CMS_SignerInfo_num(infos) != 1) {
        verdict.report = "the signature must have exactly one signer";
        return verdict;
    }
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(infos, 0);
    std::unique_ptr<STACK_OF(X509), CertStackFree> certs(CMS_get1_certs(cms.get()));
    X509* signer = nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* certificate = sk_X509_value(certs.get(), i);
        // The unit must appear exactly once in the issuer. A second one beside the expected value
        // is refused, so a match cannot be slipped in among others.
        const std::vector<std::string> ou = entries(X509_get_issuer_name(certificate), NID_organizationalUnitName);
        // One certificate from another authority refuses the whole package.
        if (ou.size() != 1 || ou.front() != issuerOu) {
            char line[512];
            X509_NAME_oneline(X509_get_issuer_name(certificate), line, sizeof line);
            verdict.report = std::string("Invalid issuer: ") + line;
            return verdict;
        }
        // Zero means that this certificate is the one the signer entry refers to. The loop goes on
        // after a match so that the remaining certificates still face the issuer rule.
        if (CMS_SignerInfo_cert_cmp(signerInfo, certificate) == 0)
            signer = certificate;
    }
    if (!signer) {
        verdict.report = "the signer's certificate is not carried";
        return verdict;
    }
    X509_NAME* subject = X509_get_subject_name(signer);
    // The identifier may stand in an organizational unit or in the user ID, and has to equal the
    // whole value; a part of it is not enough.
    for (const int nid : {NID_organizationalUnitName, NID_userId})
        for (const std::string& value : entries(subject, nid))
            if (value == identifier) {
                verdict.ok = true;
                verdict.report = "signer identifier: " + value;
                return verdict;
            }
    verdict.report = "'" + identifier + "' not found in the signer " + subjectLine(signer);
    return verdict;
}

// Unpacks the payload in memory straight into `targetRoot`. Nothing is rolled back on failure, so
// files written before tar stopped or ran out of time stay there.
PackageVerdict UpdatePackage::install(const std::string& targetRoot) const
{
    PackageVerdict verdict;
    // Files become the installing user's; folders that exist keep their
    // owner and mode.
    const ToolResult result = runTool(systemTools().tar, {"--extract", "--file=-", "--directory=" + targetRoot, "--no-same-owner",
                                             "--no-overwrite-dir", "--verbose"},
                                      m_payload, kInstallLimit);
    verdict.ok = result.ok();
    verdict.report = result.output;
    // Covers a tool that never ran to its end and left no output, so the report is not empty.
    // Otherwise tar's own output stands, which on success names the unpacked members.
    if (!result.ran && result.output.empty())
        verdict.report = result.timedOut ? "installer timed out" : "installer could not be started";
    return verdict;
}

// The returned stage is the check that refused, or Passed. A null `floor` skips the version check,
// and the signer check then has the last word.
PackageCheck verifyUpdatePackage(const std::string& path, const std::string& identifier, const std::string& issuerOu,
                                 const std::string& anchorPath, const VersionFloor* floor)
{
    PackageCheck check;
    // Stage and report are overwritten by each check, while the transcript gathers all reports,
    // one after the other. A refusal thus shows its own reason, and a pass can log the whole
    // course.
    const auto decide = [&check](PackageCheck::Stage stage, const std::string& report) {
        check.stage = stage;
        check.report = report;
        check.transcript += (check.transcript.empty() ? "" : "\n") + report;
    };
    const RegularFile file = RegularFile::open(path, UpdatePackage::kMaxSize);
    if (!file.ok()) {
        decide(PackageCheck::NotAFile, "not a regular file: " + path + ": " + file.error());
        return check;
    }
    std::string error;
    const auto package = UpdatePackage::read(file, error);
    if (!package) {
        decide(PackageCheck::Signature, error);
        return check;
    }
    const PackageVerdict signature = package->checkSignature(anchorPath);
    decide(PackageCheck::Signature, signature.report);
    if (!signature.ok)
        return check;
    const PackageVerdict policy = package->assessInstallPolicy();
    decide(PackageCheck::Policy, policy.report);
    if (!policy.ok)
        return check;
    const PackageVerdict signer = package->checkSigner(issuerOu, identifier);
    // With a floor, a good signer leaves the stage at Signer for the moment, since Passed may only
    // be set by the last check. The version verdict below then replaces it.
    decide(signer.ok && !floor ? PackageCheck::Passed : PackageCheck::Signer, signer.report);
    if (!signer.ok || !floor)
        return check;
    const PackageVerdict version = package->checkVersion(*floor);
    decide(version.ok ? PackageCheck::Passed : PackageCheck::Version, version.report);
    return check;
}

// Returns true for Passed alone, so the result can decide whether to go on. A pass logs the full
// transcript; a refusal logs a message for its stage.
bool logPackageCheck(const char* function, const PackageCheck& check, const std::string& path,
                     const std::string& identifier)
{
    switch (check.stage) {
    case PackageCheck::Passed:
        Log(LogInfo, function) << check.transcript;
        return true;
    case PackageCheck::NotAFile:
        Log(LogError, function) << "Not valid file:" << path;
        return false;
    case PackageCheck::Signature:
        Log(LogWarning, function) << "Installer signature is not trusted" << check.report << ", aborting";
        return false;
    case PackageCheck::Policy:
        Log(LogWarning, function) << "System policy rejected installer" << check.report << ", aborting";
        return false;
    case PackageCheck::Version:
        Log(LogError, function) << "Installer version is refused: " << check.report;
        return false;
    // Leaves the switch for the two lines below, which give the report and the identifier that was
    // looked for. A new stage without a case of its own would end up there too and be logged as a
    // signer problem.
    case PackageCheck::Signer:
        break;
    }
    Log(LogError, function) << check.report;
    Log(LogError, function) << "Installer signature is not valid. '" << identifier << "' not found";
    return false;
}

std::string updateAnchorPath()
{
    return ::OmPaths::underRoot("/etc/ombrix/update-anchor.pem");
}

} // namespace OM
