// What the PEM reader's halves share: the begin and end lines, text search
// and the rule that finds the Base64 body after optional headers.
#pragma once

#include "clib/omclm/keyblob/clmKeyBlob.h"

#include <cstring>

namespace clm::blob {

constexpr const char kPublicBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr const char kRsaBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr const char kDsaBegin[] = "-----BEGIN DSA PRIVATE KEY-----";
constexpr const char kRsaEnd[] = "-----END RSA PRIVATE KEY-----";
constexpr const char kDsaEnd[] = "-----END DSA PRIVATE KEY-----";

// The first place of needle in [p, p + n), or null.
const unsigned char* findText(const unsigned char* p, size_t n, const char* needle);
bool startsWith(const unsigned char* p, size_t n, const char* prefix);

// The body that starts at or after p (text up to end): headers ("Name:
// value" lines) end at the first empty line; the body runs to the first
// "-" or the end. Returns the body's start; *bodyEnd its end.
const unsigned char* pemBody(const unsigned char* p, const unsigned char* end, const unsigned char** bodyEnd);

// Base64 text to bytes (the decoder's codes pass through).
int decodeBase64(const unsigned char* text, size_t n, Secret& out);

} // namespace clm::blob
