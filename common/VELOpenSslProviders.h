// OpenSSL 3 keeps the older ciphers (RC2, single DES) in its "legacy"
// provider, which is not loaded by default. PKCS#12 files written by older
// tools encrypt with RC2 and 3DES, so readers of such files load it first.
#pragma once

// Loads the "default" and "legacy" providers into the default library
// context once per process; true when both are available. Loading one
// provider explicitly stops OpenSSL from loading "default" on its own, so
// both are loaded together.
bool loadLegacyCryptoProvider();
