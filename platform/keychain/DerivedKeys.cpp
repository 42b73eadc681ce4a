/*
 * Holds one process-wide list of derived keys behind a mutex. Both find and remember turn the
 * password into an HMAC first, and an entry matches when iterations, salt and HMAC agree. New
 * entries go to the back, so the front is the oldest and gives way when the list is full.
 */
#include "platform/keychain/DerivedKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <deque>
#include <mutex>

namespace OM {
namespace {

struct Entry {
    uint32_t iterations = 0;
    std::array<uint8_t, 16> salt{};
    SecretBytes passwordMac;
    SecretBytes key;
};

struct Memory {
    std::mutex mutex;
    bool haveSecret = false;
    SecretBytes secret = SecretBytes(32);
    std::deque<Entry> entries;
};

Memory& memory()
{
    static auto* m = new Memory;  // never destroyed: keychains may be opened while the process exits
    return *m;
}

// Under the mutex. False when no secret could be drawn: nothing is then
// remembered or found.
bool passwordMac(Memory& m, const void* password, size_t length, SecretBytes& mac)
{
    // Drawn on first use and then kept: a new secret would leave the stored HMACs unmatchable.
    if (!m.haveSecret) {
        if (RAND_bytes(m.secret.data(), static_cast<int>(m.secret.size())) != 1)
            return false;
        m.haveSecret = true;
    }
    mac.assign(EVP_MAX_MD_SIZE, 0);
    unsigned int macLength = 0;
    // An empty password may come with a null pointer, so HMAC gets a valid address to read zero
    // bytes from.
    static const unsigned char kEmpty = 0;
    if (!HMAC(EVP_sha256(), m.secret.data(), static_cast<int>(m.secret.size()),
              length ? static_cast<const unsigned char*>(password) : &kEmpty, length, mac.data(), &macLength))
        return false;
    mac.resize(macLength);
    return true;
}

bool sameHeader(const Entry& e, const KeychainFile::Header& header)
{
    return e.iterations == header.iterations && e.salt == header.salt;
}

} // namespace

bool DerivedKeys::find(const void* password, size_t length, const KeychainFile::Header& header, SecretBytes& key)
{
    Memory& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    SecretBytes mac;
    if (!passwordMac(m, password, length, mac))
        return false;
    for (const Entry& e : m.entries) {
        if (sameHeader(e, header) && e.passwordMac.size() == mac.size()
            && CRYPTO_memcmp(e.passwordMac.data(), mac.data(), mac.size()) == 0) {
            key = e.key;
            return true;
        }
    }
    return false;
}

void DerivedKeys::remember(const void* password, size_t length, const KeychainFile::Header& header,
                           const SecretBytes& key)
{
    Memory& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    Entry entry;
    if (!passwordMac(m, password, length, entry.passwordMac))
        return;
    entry.iterations = header.iterations;
    entry.salt = header.salt;
    entry.key = key;
    // An equal entry is replaced, not doubled. This comes before the size check, or a replacement
    // in a full list would also push out an unrelated key.
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
        if (sameHeader(*it, header) && it->passwordMac == entry.passwordMac) {
            m.entries.erase(it);
            break;
        }
    }
    // With 16 keys held, the next new one drops the oldest. Age counts from remember; find does
    // not move an entry.
    if (m.entries.size() >= kMaxKeys)
        m.entries.pop_front();
    m.entries.push_back(std::move(entry));
}

} // namespace OM
