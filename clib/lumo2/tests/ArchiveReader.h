// The archive reader driven by hand: a download context for a header, fed
// with archive bytes in chunks of a chosen size as the HTTP client would,
// and hand-made archive entries for the cases no generator makes.
#pragma once

#include "clib/lumo2/omlumo2_internal.h"
#include "om/ommemory.h"
#include "om/omsha256.h"
#include "om/omutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace lumotest {

// Lower-case SHA-256 text of the bytes.
inline std::string sha256Text(const std::string& bytes)
{
    om_sha256* sha = om_sha256_create();
    om_sha256_update(sha, bytes.data(), bytes.size());
    om_sha256_finalize(sha);
    unsigned char digest[OM_SHA256_DIGEST_LENGTH];
    om_sha256_digest(sha, digest);
    om_sha256_destroy(sha);
    char* text = om_bin2hex(digest, sizeof digest);
    std::string result(text);
    om_free(text);
    return result;
}

// One entry: 28-byte header, name and stream. tag is padded with NULs to 8
// bytes; length and namelength default to the real ones.
inline std::string entryBytes(std::string tag, const std::string& name, const std::string& stream,
                              int64_t length = -1, int64_t namelength = -1)
{
    tag.resize(8, '\0');
    const uint64_t l = static_cast<uint64_t>(length >= 0 || length < -1 ? length : static_cast<int64_t>(stream.size()));
    const uint32_t n = static_cast<uint32_t>(namelength >= 0 ? namelength : static_cast<int64_t>(name.size()));
    std::string bytes = "LUMO2AR1";
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += static_cast<char>((l >> shift) & 0xff);
    bytes += tag;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((n >> shift) & 0xff);
    return bytes + name + stream;
}

// A reader past the HTTP status (state 2), as after a 200 answer. The
// previous version's header is the caller's and must outlive the reader: the
// download points to it until it goes.
class Reader {
public:
    Reader(om_lumo2* lumo2, const std::string& headerText, om_lumo2_header* previous = nullptr,
           uint32_t source = OM_LUMO2_SOURCE_SERVER)
    {
        header = om_lumo2_header_parse(headerText.c_str());
        EXPECT_NE(header, nullptr);
        if (!header)
            return;
        download = om_lumo2_download_create(lumo2, header);
        download->sha256 = om_sha256_create();
        download->http = lumo2->http;
        download->previous = previous;
        download->source = source;
        download->state = 2;
    }
    ~Reader()
    {
        if (download)
            om_lumo2_download_destroy(download);
        if (header)
            om_lumo2_header_destroy(header);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The callback's first failure, or 0 when every chunk was taken.
    int feed(const std::string& bytes, size_t chunk)
    {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const int result = om_lumo2_lumo2ar1_callback(bytes.data() + at, std::min(chunk, bytes.size() - at),
                                                          download);
            if (result != 0)
                return result;
        }
        return 0;
    }

    om_lumo2_header* header = nullptr;
    om_lumo2_download* download = nullptr;
};

} // namespace lumotest
