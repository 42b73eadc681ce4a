// What the SSH key file's reader, writer and protection share.
#pragma once

#include "clib/omclm/keyblob/clmKeyBlob.h"

namespace clm::blob {

constexpr uint32_t kSshPublicMagic = 0x65C8B28Au;
constexpr uint32_t kSshPrivateMagic = 0x3F6FF9EBu;

// K1 = H(passphrase), K2 = H(passphrase || K1), ... cut to key.size().
int sshDeriveKey(int hash, const unsigned char* passphrase, unsigned passphraseLength, Secret& key,
                 OmclmCallerRef callerRef);

// A string at blob[at] within length: its bytes in out, *at moved past it.
int readSshString(const unsigned char* blob, unsigned length, unsigned* at, Secret& out);

} // namespace clm::blob
