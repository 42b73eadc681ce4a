// Which crypto library a program runs with, for the first lines of its log.
#pragma once

// Logs, at debug level under `function`, "Using " followed by the crypto
// library's version text, a blank and the path of the loaded library that
// holds its initialisation function; nothing when the loader cannot name it.
void logCryptoLibrary(const char* function);
