// The manifest library's S-expressions and certificates. The first input
// byte picks the reader: the canonical form (what parses writes back out
// as a text that parses to the same text again), the stored form, the
// readable form of tags, or a certificate read from the stored form.
//
// Links: omkora2
#include "clib/kora2/Cert.h"
#include "clib/kora2/SExpression.h"
#include "fuzz/support/FuzzInput.h"
#include "kora2/kora2.h"
#include "om/omsysutil.h"
#include "omclm/omclm_module.h"

#include <cstring>
#include <string>

namespace {

using OMKora2::DExpression;
using OMKora2::SExpression;

// Made once in LLVMFuzzerInitialize, before the first input, and shared by all inputs after that;
// the target does not destroy it.
Kora2ContextStruct* g_context = nullptr;

// A cursor over a copy of the bytes, as a file is read.
OMsysutil::OmBuffer* cursor(const std::string& bytes)
{
    auto* copy = new unsigned char[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    // On success the copy goes with the buffer, and callers release both through om_buffer_free;
    // only a failed wrap leaves the copy to be deleted here. The wrapped length leaves out the
    // extra byte allocated above.
    OMsysutil::OmBuffer* buffer = OMsysutil::om_buffer_wrap(copy, static_cast<int>(bytes.size()));
    if (!buffer)
        delete[] copy;
    return buffer;
}

// Export allocates the bytes and the caller must delete them. The text is built with its length,
// since canonical atoms may hold zero bytes.
std::string canonical(SExpression* list)
{
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    OMVPN_FUZZ_CHECK(list->Export(bytes, length) == KORA2_SUCCESS);
    std::string text(reinterpret_cast<const char*>(bytes), length);
    delete[] bytes;
    return text;
}

void canonicalForm(const std::string& text)
{
    DExpression* out = nullptr;
    unsigned pos = 0;
    if (SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<unsigned>(text.size()), pos, g_context) != KORA2_SUCCESS) {
        // A refused text must leave no object behind, as this path frees nothing.
        OMVPN_FUZZ_CHECK(out == nullptr);
        return;
    }
    OMVPN_FUZZ_CHECK(out != nullptr && pos <= text.size());
    // A lone atom also parses, but the cast to SExpression below holds only for a list.
    if (!out->IsList()) {
        out->Free();
        return;
    }
    const std::string first = canonical(static_cast<SExpression*>(out));
    out->Free();
    DExpression* again = nullptr;
    pos = 0;
    OMVPN_FUZZ_CHECK(SExpression::ParseCanonical(again, reinterpret_cast<const unsigned char*>(first.data()),
                                                 static_cast<unsigned>(first.size()), pos,
                                                 g_context) == KORA2_SUCCESS);
    // The first parse may stop before the end of the input, but the library's own output must be
    // used up whole: if it wrote "(1:a)", pos must end at 5.
    OMVPN_FUZZ_CHECK(again != nullptr && again->IsList() && pos == first.size());
    OMVPN_FUZZ_CHECK(canonical(static_cast<SExpression*>(again)) == first);
    again->Free();
}

void storedForm(const std::string& text)
{
    OMsysutil::OmBuffer* buffer = cursor(text);
    OMVPN_FUZZ_CHECK(buffer != nullptr);
    SExpression* out = nullptr;
    if (SExpression::Import(out, buffer, g_context) == KORA2_SUCCESS) {
        OMVPN_FUZZ_CHECK(out != nullptr);
        // The text is dropped; the call is made for its check that whatever was imported can be
        // exported.
        canonical(out);
        out->Free();
    } else {
        OMVPN_FUZZ_CHECK(out == nullptr);
    }
    OMsysutil::om_buffer_free(buffer);
}

void readableForm(const std::string& text)
{
    DExpression* out = nullptr;
    unsigned pos = 0;
    // No length is passed, so the reader has only the terminator to stop at: of an input with a
    // zero byte inside, it gets the part before it.
    if (SExpression::ParseAdvanced(out, text.c_str(), pos, g_context) == KORA2_SUCCESS) {
        OMVPN_FUZZ_CHECK(out != nullptr && pos <= text.size());
        out->Free();
    }
    SExpression* tag = nullptr;
    // Success with a null tag is tolerated here, unlike in the other readers.
    if (SExpression::ParseTagAdvanced(tag, text.c_str(), "tag", g_context) == KORA2_SUCCESS && tag)
        tag->Free();
}

void certificate(const std::string& text)
{
    OMsysutil::OmBuffer* buffer = cursor(text);
    OMVPN_FUZZ_CHECK(buffer != nullptr);
    // The object exists before the import, so it is freed whether or not the import succeeds.
    auto* cert = new OMKora2::Cert(g_context);
    if (cert->Import(buffer) == KORA2_SUCCESS) {
        OMVPN_FUZZ_CHECK(cert->Issuer() != nullptr && cert->GetSubject() != nullptr);
        canonical(cert);
    }
    cert->Free();
    OMsysutil::om_buffer_free(buffer);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OMVPN_FUZZ_CHECK(omclm_InitializeModule(1, 1) == 0);
    // Starts nonzero so that a create which never sets it fails the check.
    int error = -1;
    g_context = kora2_create(&error);
    OMVPN_FUZZ_CHECK(g_context != nullptr && error == 0);
    kora2_set_log_callback(g_context, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const std::string text = input.rest();
    // Only the low two bits count: 4 picks the canonical form as 0 does, and 7 the certificate as
    // 3 does.
    switch (choice & 3) {
    case 0:
        canonicalForm(text);
        break;
    case 1:
        storedForm(text);
        break;
    case 2:
        readableForm(text);
        break;
    default:
        certificate(text);
        break;
    }
    return 0;
}
