/*
 * Makes RSA and DSA test keys with the openssl command, moves their bytes between files and
 * memory, and wraps the library's key structures and blob export for the tests. The keys are
 * created on first use and then shared, so tests must treat them as read-only. Numbers go from an
 * RsaNumbers into a library structure, through an export, and back into an RsaNumbers that can be
 * compared as text. Most failures are recorded as test failures at the place where they happen,
 * and the helper still returns a value.
 */
#include "clib/omclm/tests/KeyBlobTestKit.h"

#include "tests/support/Subprocess.h"

#include <cstring>
#include <memory>

namespace omclmtest {

const OpensslKeys& opensslKeys()
{
    // Kept for the program's life; the folder goes with it at exit.
    static const std::unique_ptr<const OpensslKeys> keys = [] {
        // The structure comes first because its temporary folder has to exist before openssl can
        // write into it.
        auto made = std::make_unique<OpensslKeys>();
        const OpensslRsaKey rsa = makeOpensslRsaKey(made->dir, 1024, 65537);
        made->rsaPem = rsa.privatePem;
        made->rsa = rsa.numbers;
        made->dsaPem = made->dir.file("dsa.pem");
        // DSA takes two commands: the first writes the 1024/160 parameters, the second draws a key
        // from that file.
        const std::string params = made->dir.file("dsaparams.pem");
        testsupport::RunResult gen = testsupport::run({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                                                       "dsa_paramgen_bits:1024", "-pkeyopt", "dsa_paramgen_q_bits:160",
                                                       "-out", params});
        EXPECT_EQ(gen.exitCode, 0) << gen.err;
        gen = testsupport::run({"openssl", "genpkey", "-paramfile", params, "-out", made->dsaPem});
        EXPECT_EQ(gen.exitCode, 0) << gen.err;
        made->dsa = readDsaNumbers(made->dsaPem);
        return made;
    }();
    return *keys;
}

Bytes readBytes(const std::string& path)
{
    const std::string text = testsupport::readFile(path);
    return Bytes(text.begin(), text.end());
}

std::string writeBytes(const testsupport::TempDir& dir, const std::string& name, const Bytes& content)
{
    // A failed write is only recorded, and the path is returned either way.
    EXPECT_TRUE(testsupport::writeFile(dir.file(name), std::string(content.begin(), content.end())));
    return dir.file(name);
}

Bytes runForFile(std::vector<std::string> argv, const std::string& outFile)
{
    const testsupport::RunResult run = testsupport::run(argv);
    // The message uses argv[1], so a command needs at least one argument.
    EXPECT_EQ(run.exitCode, 0) << argv[0] << " " << argv[1] << ": " << run.err;
    return readBytes(outFile);
}

std::unique_ptr<RsaPrivateStruct> rsaPrivate(const RsaNumbers& numbers)
{
    auto key = std::make_unique<RsaPrivateStruct>();
    key->set(&OmclmRSAPrivateKey::n, numbers.n);
    key->set(&OmclmRSAPrivateKey::e, numbers.e);
    key->set(&OmclmRSAPrivateKey::d, numbers.d);
    key->set(&OmclmRSAPrivateKey::p, numbers.p);
    key->set(&OmclmRSAPrivateKey::q, numbers.q);
    key->set(&OmclmRSAPrivateKey::dP, numbers.dP);
    key->set(&OmclmRSAPrivateKey::dQ, numbers.dQ);
    key->set(&OmclmRSAPrivateKey::qInv, numbers.qInv);
    // The size is counted in whole bytes, 128 bytes giving 1024 bits, so n must come without
    // leading zero bytes.
    key->get()->bits = static_cast<uint32_t>(8 * numbers.n.size());
    return key;
}

Bytes exportBlob(int format, const void* keyStruct, int algorithm, int isPrivate, unsigned encScheme,
                 unsigned signScheme, void* arg)
{
    unsigned length = 0;
    // The last argument 1 makes this a size query: there is no output buffer, and the needed
    // length comes back in length.
    EXPECT_EQ(clmExportBlob(format, keyStruct, algorithm, isPrivate, arg, nullptr, &length, encScheme, signScheme, 1),
              0);
    // One byte more than reported is allocated and marked 0xA5, so a write just past the end shows
    // up.
    Bytes out(length + 1, 0xA5);
    // room goes in as the space available and comes back as the bytes written, which must equal
    // the size query's answer.
    unsigned room = length;
    EXPECT_EQ(clmExportBlob(format, keyStruct, algorithm, isPrivate, arg, out.data(), &room, encScheme, signScheme, 0),
              0);
    EXPECT_EQ(room, length);
    EXPECT_EQ(out.back(), 0xA5) << "wrote past the length it reported";
    out.resize(room);
    return out;
}

RsaNumbers numbersOf(const OmclmRSAPrivateKey* key)
{
    // The values are matched by position, so this order must follow the members of RsaNumbers.
    return {bytesOf(key->n), bytesOf(key->e), bytesOf(key->d),  bytesOf(key->p),
            bytesOf(key->q), bytesOf(key->dP), bytesOf(key->dQ), bytesOf(key->qInv)};
}

std::string describe(const RsaNumbers& numbers)
{
    std::string text;
    // names and fields run in parallel; a new number has to be added to both and to the loop's
    // count.
    const char* names[] = {"n", "e", "d", "p", "q", "dP", "dQ", "qInv"};
    const Bytes* fields[] = {&numbers.n, &numbers.e, &numbers.d, &numbers.p,
                             &numbers.q, &numbers.dP, &numbers.dQ, &numbers.qInv};
    for (size_t i = 0; i < 8; ++i)
        text += std::string(names[i]) + " = " + toHex(*fields[i]) + "\n";
    return text;
}

HandedOut::~HandedOut()
{
    if (data) {
        // The content is wiped before the release, while the memory still belongs to this object.
        std::memset(data, 0, length);
        omclm_free(data);
    }
}

} // namespace omclmtest
