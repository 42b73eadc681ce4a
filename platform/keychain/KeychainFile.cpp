/*
 * Reads, encrypts and atomically replaces a keychain file and keeps its writers apart. The stored
 * form is a header (magic, iteration count, salt, nonce), the AES-256-GCM ciphertext and a tag. To
 * open one, read yields the raw bytes and parsed header, deriveKey turns password and header into
 * the key, and decrypt works on those same raw bytes; saving runs encrypt, then write. None of
 * these functions takes KeychainWriteLock, so a read-modify-write must hold it from the read to
 * the write or another writer's change can be lost.
 */
#include "platform/keychain/KeychainFile.h"

#include "common/Log.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace OM {

namespace {

const char kMagic[8] = {'O', 'M', 'K', 'E', 'Y', 'C', 'H', '1'};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The salt follows 8 bytes of magic and 4 bytes of iteration count.
constexpr size_t kSaltOffset = 12;
// Bounds on the stored iteration count: below is too weak to accept, above
// would let a crafted file stall every unlock.
constexpr uint32_t kMinIterations = 10000;
constexpr uint32_t kMaxIterations = 10000000;

// Lets the many early returns below release the context, which also clears the key schedule it
// holds.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Owns one descriptor and closes it on scope exit. A negative value, from a failed open, is held
// but not closed; copying is barred because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can be opened as a
// directory.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write() may take fewer bytes than asked, so the loop advances by what was accepted and retries
// when a signal interrupts it.
bool writeWhole(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// A fresh salt makes the same password give a different key in another keychain. Rewrites must
// keep this header, since a key derived from it no longer fits once salt or count changes.
OSStatus KeychainFile::newHeader(Header& header)
{
    header.iterations = kDefaultIterations;
    return RAND_bytes(header.salt.data(), static_cast<int>(header.salt.size())) == 1 ? errSecSuccess : errSecAllocate;
}

OSStatus KeychainFile::read(const std::string& path, std::vector<uint8_t>& raw, Header& header)
{
    raw.clear();
    // O_NOFOLLOW makes a symbolic link as the last path component fail with errSecIO instead of
    // being followed.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return errno == ENOENT ? errSecNoSuchKeychain : errSecIO;
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0)
        return errSecIO;
    if (!S_ISREG(info.st_mode))
        return errSecInvalidKeychain;
    uint8_t buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errSecIO;
        }
        if (count == 0)
            break;
        raw.insert(raw.end(), buffer, buffer + count);
    }
    // The smallest valid file is a header and a tag around an empty ciphertext. This check also
    // keeps the fixed offsets below inside raw.
    if (raw.size() < kHeaderSize + kTagSize || std::memcmp(raw.data(), kMagic, sizeof(kMagic)) != 0)
        return errSecInvalidKeychain;
    // Big-endian: the bytes 00 01 86 A0 give 100000, which lies within the bounds.
    header.iterations = (uint32_t(raw[8]) << 24) | (uint32_t(raw[9]) << 16) | (uint32_t(raw[10]) << 8) | raw[11];
    if (header.iterations < kMinIterations || header.iterations > kMaxIterations)
        return errSecInvalidKeychain;
    std::memcpy(header.salt.data(), raw.data() + kSaltOffset, header.salt.size());
    return errSecSuccess;
}

OSStatus KeychainFile::deriveKey(const void* password, size_t length, const Header& header, SecretBytes& key)
{
    // 32 bytes is the AES-256 key size that encrypt and decrypt insist on.
    key.assign(32, 0);
    const int ok = PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), static_cast<int>(length),
                                     header.salt.data(), static_cast<int>(header.salt.size()),
                                     static_cast<int>(header.iterations), EVP_sha256(), static_cast<int>(key.size()),
                                     key.data());
    if (ok != 1) {
        key.clear();
        return errSecAllocate;
    }
    return errSecSuccess;
}

OSStatus KeychainFile::decrypt(const std::vector<uint8_t>& raw, const SecretBytes& key, SecretBytes& plaintext)
{
    plaintext.clear();
    // The size check keeps the subtraction for cipherSize from wrapping around.
    if (raw.size() < kHeaderSize + kTagSize || key.size() != 32)
        return errSecInvalidKeychain;
    // The nonce is the last 12 bytes of the header.
    const uint8_t* nonce = raw.data() + kHeaderSize - kNonceSize;
    const uint8_t* cipherText = raw.data() + kHeaderSize;
    const size_t cipherSize = raw.size() - kHeaderSize - kTagSize;
    std::vector<uint8_t> tag(raw.end() - kTagSize, raw.end());

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    SecretBytes output(cipherSize + 16);
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce is given. The update with a null output feeds the whole header in as
    // authenticated data, so a changed iteration count, salt or nonce fails the tag check.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, raw.data(), kHeaderSize) != 1)
        return errSecAllocate;
    int produced = 0;
    if (cipherSize > 0
        && EVP_DecryptUpdate(context.get(), output.data(), &produced, cipherText, static_cast<int>(cipherSize)) != 1)
        return errSecAuthFailed;
    // The expected tag must be in place before the final call, which compares it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return errSecAllocate;
    int finalLength = 0;
    // A wrong key and altered bytes can't be told apart here: both give errSecAuthFailed.
    // Decrypted bytes stay in output until this passes, so on failure the caller sees an empty
    // plaintext.
    if (EVP_DecryptFinal_ex(context.get(), output.data() + produced, &finalLength) != 1)
        return errSecAuthFailed;
    output.resize(static_cast<size_t>(produced + finalLength));
    plaintext.swap(output);
    return errSecSuccess;
}

OSStatus KeychainFile::encrypt(const Header& header, const SecretBytes& key, const SecretBytes& plaintext,
                               std::vector<uint8_t>& raw)
{
    if (key.size() != 32)
        return errSecParam;
    // The order of these appends is the file layout that read and decrypt take apart by fixed
    // offsets.
    raw.assign(kMagic, kMagic + sizeof(kMagic));
    raw.push_back(uint8_t(header.iterations >> 24));
    raw.push_back(uint8_t(header.iterations >> 16));
    raw.push_back(uint8_t(header.iterations >> 8));
    raw.push_back(uint8_t(header.iterations));
    raw.insert(raw.end(), header.salt.begin(), header.salt.end());
    // Each call draws a new nonce, since the key stays the same over rewrites and GCM loses its
    // protection when a nonce repeats under one key.
    uint8_t nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1)
        return errSecAllocate;
    raw.insert(raw.end(), nonce, nonce + sizeof(nonce));

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // raw holds just the complete header at this point, and all of it is authenticated along with
    // the ciphertext.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, raw.data(), kHeaderSize) != 1)
        return errSecAllocate;
    std::vector<uint8_t> cipherText(plaintext.size() + 16);
    int produced = 0;
    if (!plaintext.empty()
        && EVP_EncryptUpdate(context.get(), cipherText.data(), &produced, plaintext.data(),
                             static_cast<int>(plaintext.size()))
            != 1)
        return errSecAllocate;
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(context.get(), cipherText.data() + produced, &finalLength) != 1)
        return errSecAllocate;
    cipherText.resize(static_cast<size_t>(produced + finalLength));
    uint8_t tag[kTagSize];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return errSecAllocate;
    raw.insert(raw.end(), cipherText.begin(), cipherText.end());
    // decrypt takes the tag from the last 16 bytes, so nothing may be appended after it.
    raw.insert(raw.end(), tag, tag + kTagSize);
    return errSecSuccess;
}

// Readers see either the old file or the complete new one, because the content is finished under a
// temporary name before it takes the real one. With exclusive set, an existing file is left alone
// and reported as errSecDuplicateKeychain.
OSStatus KeychainFile::write(const std::string& path, const std::vector<uint8_t>& raw, bool exclusive)
{
    const std::string folder = folderOf(path);
    // The temporary file sits in the same folder because link() and rename() can't cross file
    // systems.
    std::string temporary = path + ".XXXXXX";
    // mkstemp makes the file 0600 and owned by this process.
    FileDescriptor fd(::mkstemp(&temporary[0]));
    if (fd.get() < 0) {
        OMLOG(OM::LogError) << "Unable to create temporary keychain file in " << folder << " errno:" << errno;
        return errno == ENOENT ? errSecNoSuchKeychain : errSecIO;
    }
    bool ok = true;
    // If there is no file to copy owner and mode from, the 0600 of the temporary file stays.
    struct stat existing = {};
    if (!exclusive && ::stat(path.c_str(), &existing) == 0) {
        // Keep whatever owner and mode the installer gave the keychain.
        ok = ::fchown(fd.get(), existing.st_uid, existing.st_gid) == 0
             && ::fchmod(fd.get(), existing.st_mode & 0777) == 0;
    }
    // The data is synced before the name changes, so that a crash can't leave the keychain's name
    // on a partly stored file. If a step fails, link and rename are skipped and the old keychain
    // remains.
    ok = ok && writeWhole(fd.get(), raw.data(), raw.size()) && ::fsync(fd.get()) == 0;
    OSStatus status = ok ? errSecSuccess : errSecIO;
    if (ok) {
        if (exclusive) {
            // link() refuses an existing target, which makes the create exclusive.
            if (::link(temporary.c_str(), path.c_str()) != 0)
                status = errno == EEXIST ? errSecDuplicateKeychain : errSecIO;
            ::unlink(temporary.c_str());
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            status = errSecIO;
        }
    }
    if (status != errSecSuccess) {
        ::unlink(temporary.c_str());
        if (status == errSecIO)
            OMLOG(OM::LogError) << "Unable to write keychain file " << path << " errno:" << errno;
        return status;
    }
    // Syncing the folder makes the new name itself survive a crash. A failure here is ignored, as
    // the new file is already in place.
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0)
        ::fsync(folderFd.get());
    return errSecSuccess;
}

KeychainWriteLock::KeychainWriteLock(const std::string& path, int timeoutMs)
{
    // The lock is taken on a file of its own: write() replaces the keychain by rename, and a lock
    // on the old file would not hold back a process that opens the new one.
    m_fd = ::open(KeychainFile::lockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_status = errno == ENOENT ? errSecNoSuchKeychain : errSecIO;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The non-blocking attempt is repeated every 5 ms so that the wait can end at the deadline.
    // With a timeout of 0 a held lock fails after one attempt. The caller must check the status,
    // since the constructor returns normally even without the lock.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            OMLOG(OM::LogError) << "Keychain is busy: " << path;
            m_status = errSecIO;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_status = errSecSuccess;
}

KeychainWriteLock::~KeychainWriteLock()
{
    // Closing the descriptor gives up the lock; the lock file stays on disk for the next writer.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace OM
