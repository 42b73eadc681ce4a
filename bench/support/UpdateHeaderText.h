// The text of an update header of `entries` files, as the update server
// sends one: every file with its name, size, two folders and SHA-256
// digest, the sizes and digests from a fixed generator so that every run
// parses the same text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ombench {

inline std::string updateHeaderText(int entries)
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string text = "{\"type\": \"stable\", \"version\": 4021, \"title\": \"Release 4021\", "
                       "\"cookie\": \"c0ffee-4021\", \"files\": [\n";
    char digest[65];
    char entry[320];
    for (int i = 0; i < entries; ++i) {
        for (int k = 0; k < 64; k += 16)
            std::snprintf(digest + k, 17, "%016llx", static_cast<unsigned long long>(next()));
        std::snprintf(entry, sizeof entry,
                      "{\"filename\": \"res%06d.bin\", \"size\": %llu, \"path\": [\"data\", "
                      "\"pack%02d\"], \"sha256\": \"%s\"}%s\n",
                      i, static_cast<unsigned long long>(next() % 50000000), i % 97, digest,
                      i + 1 < entries ? "," : "");
        text += entry;
    }
    text += "]}\n";
    return text;
}

} // namespace ombench
