// Fail closed: thousands of mutated keys, certificates, signatures, ACL
// entries and time stamps (bit flips, changed bytes, truncations, huge
// length prefixes, deep nesting) never verify, never crash and never read
// outside their buffer (the sanitizer build runs the same test). The
// mutations come from a fixed seed, so a failure repeats.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/Cert.h"
#include "clib/kora2/PublicKey.h"
#include "clib/kora2/Signature.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include <functional>
#include <memory>
#include <random>

namespace kora2test {
namespace {

using OMKora2::AclEntry;
using OMKora2::Cert;
using OMKora2::DExpression;
using OMKora2::PublicKey;
using OMKora2::SExpression;
using OMKora2::Signature;
using OMKora2::Subject;

// One generator feeds every choice, so the sequence of mutations depends on the seed and on the
// order of calls. Adding a call or changing a count shifts all later mutations, and another
// standard library may map the same seed to different picks.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : m_random(seed) {}

    // One mutation of the bytes, never the bytes themselves.
    std::string mutate(const std::string& original)
    {
        // Draws again until the text differs, since a random byte can equal the old one and
        // hugePrefix can find no colon to work on. The original must not be empty, because the
        // first two kinds write to one of its bytes.
        for (;;) {
            std::string text = original;
            switch (pick(5)) {
            case 0: text[pick(text.size())] ^= static_cast<char>(1u << pick(8)); break;
            case 1: text[pick(text.size())] = static_cast<char>(pick(256)); break;
            // pick() stays below the size, so the text really gets shorter and may become empty.
            case 2: text.resize(pick(text.size())); break;
            case 3: hugePrefix(text); break;
            // Inserts 1 to 200 opening parentheses. The position may equal the size, which appends
            // them after the object.
            default: text.insert(pick(text.size() + 1), std::string(1 + pick(200), '(')); break;
            }
            if (text != original)
                return text;
        }
    }

    // A uniform position in 0 to bound - 1. The zero case is handled apart because bound - 1 would
    // wrap around to the largest size_t.
    size_t pick(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }

private:
    // Digits before a colon replaced by a length far beyond the data.
    void hugePrefix(std::string& text)
    {
        // The search starts at a random position, so different prefixes get hit. If no colon
        // follows, the text stays as it is and mutate() draws again.
        const size_t colon = text.find(':', pick(text.size()));
        if (colon == std::string::npos || colon == 0)
            return;
        // Walks back over the digits of the prefix. In "(4:cert" the colon is at 2 and start moves
        // to 1, so "4" becomes for example "4294967295" and the name stays. With no digits before
        // the colon, the number is simply inserted.
        size_t start = colon;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            --start;
        // Several of these sit at the edges of integer types: 4294967295 is the largest 32-bit
        // value, 4294967296 wraps to 0 in 32 bits, 2147483648 turns negative as a signed int, and
        // the twenty-digit number does not fit in 64 bits.
        static const char* const lengths[] = {"4294967295", "4294967296", "99999999999999999999", "8193", "2147483648"};
        text.replace(start, colon - start, lengths[pick(5)]);
    }

    std::mt19937 m_random;
};

class FailClosedTest : public Kora2Test {
protected:
    // Returns the code of the first step that fails, so success means that both objects were read
    // and the signature verified under the certificate.
    int verifyPair(const std::string& certText, const std::string& signatureText)
    {
        Held<Cert> cert;
        int result = importAs(certText, context, cert);
        if (result != KORA2_SUCCESS)
            return result;
        Held<Signature> signature;
        result = importAs(signatureText, context, signature);
        if (result != KORA2_SUCCESS)
            return result;
        return signature->Verify(cert.get());
    }

    // Refused, or read exactly as written: an unsigned object must never
    // come out as something other than the bytes it was read from.
    template <typename T>
    T* refusedOrExact(const std::string& text)
    {
        // Keeps the cursor at hand instead of calling importAs, because the position after the
        // import is needed for the comparison.
        Cursor cursor(text);
        Held<T> object(new T(context));
        if (object->Import(cursor.get()) != KORA2_SUCCESS)
            return nullptr;
        // Compares only the bytes that were consumed. Parentheses inserted after the object, for
        // instance, stay unread and are no difference.
        EXPECT_EQ(canonicalOf(object.get()), text.substr(0, static_cast<size_t>(cursor.get()->position)))
            << "read differently than written";
        // The caller becomes the owner and puts the pointer into a Held of its own. A refusal
        // gives null.
        return object.release();
    }
};

TEST_F(FailClosedTest, MutatedCertificatesAndSignaturesNeverVerify)
{
    struct Pair {
        const char* cert;
        const char* signature;
        int mutations;
    };
    const Pair pairs[] = {{"rsa.cert", "pss_sha256.sig", 1200}, {"rsa.cert", "pkcs15_sha1.sig", 600},
                          {"dsa.cert", "dsa.sig", 600}};
    Mutator mutator(0x6b6f7261);
    int verifiedBefore = 0;
    for (const Pair& pair : pairs) {
        const std::string cert = fixture(pair.cert);
        const std::string signature = fixture(pair.signature);
        // The unchanged pair has to verify first. If the fixture were broken, every mutation would
        // fail as well and the loop would prove nothing.
        ASSERT_EQ(verifyPair(cert, signature), 0) << pair.signature;
        ++verifiedBefore;
        for (int i = 0; i < pair.mutations; ++i) {
            // Even rounds change the certificate and odd ones the signature, so 1200 mutations are
            // 600 of each, and the other half of the pair stays intact.
            const bool mutateCert = i % 2 == 0;
            const std::string certText = mutateCert ? mutator.mutate(cert) : cert;
            const std::string signatureText = mutateCert ? signature : mutator.mutate(signature);
            const int result = verifyPair(certText, signatureText);
            ASSERT_NE(result, KORA2_SUCCESS) << pair.signature << " mutation " << i << " of the "
                                             << (mutateCert ? "certificate" : "signature") << " verified";
        }
    }
    EXPECT_EQ(verifiedBefore, 3);
}

// Unsigned objects cannot be held to the rule that every change is refused, since a flipped bit
// inside a key's number can give another readable key. What is required is that the object exports
// as the bytes it was read from.
TEST_F(FailClosedTest, MutatedKeysEntriesAndStampsAreRefusedOrReadExactly)
{
    Mutator mutator(0x61636c73);
    const char* const keys[] = {"issuer.pub", "dsa.pub", "rsa_16385.pub"};
    for (const char* name : keys) {
        const std::string key = fixture(name);
        for (int i = 0; i < 300; ++i)
            Held<PublicKey> read(refusedOrExact<PublicKey>(mutator.mutate(key)));
    }
    const char* const entries[] = {"full.acl", "hash.acl", "threshold.acl"};
    for (const char* name : entries) {
        const std::string entry = fixture(name);
        for (int i = 0; i < 400; ++i) {
            Held<AclEntry> read(refusedOrExact<AclEntry>(mutator.mutate(entry)));
            if (read && read->NotAfter()) {
                EXPECT_TRUE(read->NotAfter()->IsValid());
            }
        }
    }
    const std::string subject = fixture("k2of3.subj");
    for (int i = 0; i < 300; ++i) {
        const std::string text = mutator.mutate(subject);
        Cursor cursor(text);
        // Subject is read through a static function that creates the object itself, so the shared
        // helper does not fit. On failure the output has to stay null, as the caller would have
        // nothing valid to free.
        Subject* read = nullptr;
        if (Subject::Import(read, cursor.get(), context) == KORA2_SUCCESS) {
            Held<Subject> held(read);
            EXPECT_EQ(canonicalOf(read), text.substr(0, static_cast<size_t>(cursor.get()->position)));
        } else {
            EXPECT_EQ(read, nullptr);
        }
    }
    // The prefix matches the 19 characters of the stamp. February 29 is a useful start because a
    // single flipped bit turns 2024 into 2025, a year without that day.
    const std::string stamp = "19:2024-02-29_23:59:59";
    for (int i = 0; i < 500; ++i) {
        Held<OMKora2::TimeStamp> read;
        if (importAs(mutator.mutate(stamp), context, read) == KORA2_SUCCESS) {
            EXPECT_TRUE(read->IsValid());
        }
    }
}

TEST_F(FailClosedTest, MutatedCanonicalTextsStayInsideTheirBuffer)
{
    Mutator mutator(0x63616e6f);
    const std::string texts[] = {fixture("rsa.cert"), fixture("one_entry.aclset")};
    for (const std::string& original : texts) {
        for (int i = 0; i < 500; ++i) {
            // An exact-size heap copy, so that a read past the end is seen
            // by the sanitizer.
            const std::string text = mutator.mutate(original);
            // A mutation can cut the text down to nothing, so at least one byte is allocated. The
            // parser is still told the true size.
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[text.size() ? text.size() : 1]);
            std::copy(text.begin(), text.end(), bytes.get());
            DExpression* out = nullptr;
            unsigned pos = 0;
            const int result =
                SExpression::ParseCanonical(out, bytes.get(), static_cast<unsigned>(text.size()), pos, context);
            // Takes the result before the checks, so that it is freed whichever of them fails. A
            // null result is fine, as unique_ptr does not call its deleter then.
            Held<DExpression> held(out);
            EXPECT_LE(pos, text.size());
            // The output and the code have to agree: an object exactly on success, null on every
            // error.
            EXPECT_EQ(out == nullptr, result != KORA2_SUCCESS);
            SExpression* tag = nullptr;
            if (AclEntry::ParseTagCanonical(tag, bytes.get(), static_cast<unsigned>(text.size()), context) == 0)
                tag->Free();
        }
    }
}

// A reader that called itself once per level without a limit would run out of stack and crash
// here, so returning any error code is what the test asks for.
TEST_F(FailClosedTest, AMillionNestedParenthesesAreRefusedByEveryReader)
{
    const std::string deep(1000000, '(');
    const std::string key = fixture("issuer.pub");
    // Starts a certificate with a readable issuer and subject, so that the reader gets past them
    // and meets the nesting in the part named by the case.
    const std::string certHead = "(4:cert(6:issuer" + key + ")(7:subject" + key + ")";
    struct Case {
        const char* name;
        std::function<int()> read;
    };
    // The functions capture by reference and run in the loop below, while the texts they use are
    // still in scope.
    const Case cases[] = {
        {"stored list", [&] {
             Cursor cursor(deep);
             SExpression* out = nullptr;
             return SExpression::Import(out, cursor.get(), context);
         }},
        {"certificate tag", [&] {
             Held<Cert> cert;
             return importAs(certHead + "(3:tag" + deep, context, cert);
         }},
        {"certificate revocation list", [&] {
             Held<Cert> cert;
             return importAs(certHead + "(1:r" + deep, context, cert);
         }},
        {"acl entry tag", [&] {
             Held<AclEntry> entry;
             return importAs("(5:entry(7:subject" + key + ")" + deep, context, entry);
         }},
        {"signature", [&] {
             Held<Signature> signature;
             return importAs("(9:signature" + deep, context, signature);
         }},
        {"readable tag", [&] {
             SExpression* out = nullptr;
             return SExpression::ParseTagAdvanced(out, deep.c_str(), "tag", context);
         }},
        {"canonical lists", [&] {
             // Each level has a name here, "(1:a", which gives 4000000 bytes. The reader cannot
             // refuse the text for a missing list name and has to stop because of the depth.
             std::string text;
             for (int i = 0; i < 1000000; ++i)
                 text += "(1:a";
             DExpression* out = nullptr;
             unsigned pos = 0;
             return SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<unsigned>(text.size()), pos, context);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.read(), KORA2_SUCCESS);
    }
}

} // namespace
} // namespace kora2test
