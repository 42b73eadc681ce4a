// Helpers of the key-blob tests: one RSA and one DSA key made by openssl
// for the whole test program, key structures loaded from their numbers,
// files of bytes, and the export and import dispatchers with their sizes.
#pragma once

#include "clib/omclm/tests/DsaTestKit.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace omclmtest {

struct OpensslKeys {
    testsupport::TempDir dir;
    std::string rsaPem, dsaPem; // unencrypted, traditional-free PKCS#8 PEM
    RsaNumbers rsa;
    DsaNumbers dsa;
};
// Made once (1024-bit RSA with e = 65537; DSA on 1024/160 parameters).
const OpensslKeys& opensslKeys();

Bytes readBytes(const std::string& path);
std::string writeBytes(const testsupport::TempDir& dir, const std::string& name, const Bytes& content);
// Runs a command that must succeed and returns its output file's bytes.
Bytes runForFile(std::vector<std::string> argv, const std::string& outFile);

// An RSA private structure holding all eight numbers.
std::unique_ptr<RsaPrivateStruct> rsaPrivate(const RsaNumbers& numbers);

// clmExportBlob: a size query, then the export into a buffer of that size.
Bytes exportBlob(int format, const void* keyStruct, int algorithm, int isPrivate, unsigned encScheme = 0,
                 unsigned signScheme = 0, void* arg = nullptr);

// The numbers of an RSA structure as big-endian bytes.
RsaNumbers numbersOf(const OmclmRSAPrivateKey* key);
// The numbers in hex, one per line, for comparisons that show the field.
std::string describe(const RsaNumbers& numbers);

// A buffer handed out by a decrypt entry, cleared and released with us.
struct HandedOut {
    unsigned char* data = nullptr;
    unsigned length = 0;
    ~HandedOut();
    Bytes bytes() const { return data ? Bytes(data, data + length) : Bytes(); }
};

// The big-endian 32-bit word at a position of a blob.
inline uint32_t wordAt(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

} // namespace omclmtest
