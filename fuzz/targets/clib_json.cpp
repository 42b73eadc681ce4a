// The C library's JSON reader, as the update transport reads a header, its
// download state and the server's replies: a text parsed into a document,
// written out again, and that output parsed once more, which must write out
// the same text but for the order of object members (kept in a hash table).
// The one output the reader refuses is the writer's
// exponent form of a double ("1.23457e+06"), which it does not read.
//
// Links: omclib
#include "fuzz/support/FuzzInput.h"
#include "om/omjson.h"
#include "om/ommemory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The text with every "-0" that is a whole number written as "0": the
// writer's "%g" gives a negative zero ("-.0") its sign, which the reader
// takes as the integer 0.
std::string withoutNegativeZero(std::string text)
{
    for (size_t at = text.find("-0"); at != std::string::npos; at = text.find("-0", at + 1)) {
        const char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if ((next < '0' || next > '9') && next != '.' && next != 'e')
            text.erase(at, 1);
    }
    return text;
}

struct Document {
    om_json* json = om_json_create();
    ~Document() { om_json_destroy(json); }
};

std::string output(om_json* json)
{
    char* text = om_json_output(json);
    OMVPN_FUZZ_CHECK(text != nullptr);
    std::string copy(text);
    om_free(text);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a C string, as the callers hand it their buffers.
    const std::string text(reinterpret_cast<const char*>(data), size);
    Document first;
    OMVPN_FUZZ_CHECK(first.json != nullptr);
    if (om_json_parse(first.json, text.c_str()) != 0 || first.json->root == nullptr)
        return 0;
    const std::string written = output(first.json);
    Document second;
    OMVPN_FUZZ_CHECK(second.json != nullptr);
    if (om_json_parse(second.json, written.c_str()) != 0) {
        OMVPN_FUZZ_CHECK(written.find("e+") != std::string::npos || written.find("e-") != std::string::npos ||
                         written.find("inf") != std::string::npos || written.find("nan") != std::string::npos);
        return 0;
    }
    std::string again = withoutNegativeZero(output(second.json));
    std::string sorted = withoutNegativeZero(written);
    std::sort(again.begin(), again.end());
    std::sort(sorted.begin(), sorted.end());
    OMVPN_FUZZ_CHECK(again == sorted);
    // The look-ups the header reader makes, over whatever shape came in.
    const char* type = nullptr;
    int64_t version = 0;
    om_json_fetch_string(first.json, &type, "type", nullptr);
    om_json_fetch_int64(first.json, &version, "version", nullptr);
    const om_json_node* files = nullptr;
    if (om_json_fetch_node_const(first.json, &files, "files", nullptr) == 0) {
        const om_json_node* file = nullptr;
        om_json_node_fetch_node_const(first.json, files, &file, nullptr);
    }
    return 0;
}
