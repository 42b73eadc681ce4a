/*
 * Turns DSA numbers held as big-endian bytes into the library's records and key objects. DlParams
 * and DsaStruct initialise a record in their constructors, load the numbers into it and zeroize it
 * when they go. The two key helpers build such a structure for the length of one call, return the
 * library's result code and leave the key in the caller's KeyObject.
 */
#include "clib/omclm/tests/DsaTestKit.h"
#include "tests/support/Subprocess.h"

#include <sstream>

namespace omclmtest {

// p, q, g, x, y of a PEM private key, through python3-cryptography.
DsaNumbers readDsaNumbers(const std::string& pem)
{
    // Prints one number a line in the order of the fields read below, so the two lists must change
    // together. The leading 0 makes the digits pair up into bytes: 5 becomes 05. The argument is
    // the path of the PEM file.
    const char* script = R"(
import sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()
pn = k.public_numbers.parameter_numbers
for v in (pn.p, pn.q, pn.g, k.x, k.public_numbers.y):
    h = '%x' % v
    print(('0' + h) if len(h) % 2 else h)
)";
    testsupport::RunResult run = testsupport::run({"/usr/bin/python3", "-c", script, pem});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    DsaNumbers numbers;
    for (Bytes* field : {&numbers.p, &numbers.q, &numbers.g, &numbers.x, &numbers.y}) {
        std::string line;
        std::getline(lines, line);
        *field = fromHex(line);
    }
    return numbers;
}

namespace {

void load(OmclmBigInt* n, const Bytes& value)
{
    // Leaves the number as the initialisation made it, which is how a test omits a field from a
    // template.
    if (value.empty())
        return;
    uint32_t size = static_cast<uint32_t>(value.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(n, value.data(), &size, 0, 0, 0), 0);
}

} // namespace

DlParams::DlParams()
{
    EXPECT_EQ(omclm_DLParamsInit(&m_params), 0);
}

DlParams::DlParams(const Bytes& p, const Bytes& q, const Bytes& g) : DlParams()
{
    load(m_params.p, p);
    load(m_params.q, q);
    load(m_params.g, g);
}

DlParams::~DlParams()
{
    EXPECT_EQ(omclm_DLParamsZeroize(&m_params), 0);
}

DsaStruct::DsaStruct(int type) : m_type(type)
{
    EXPECT_EQ(omclm_DSSKeyStructInit(type, get()), 0);
}

DsaStruct::DsaStruct(int type, const DsaNumbers& numbers) : DsaStruct(type)
{
    load(params()->p, numbers.p);
    load(params()->q, numbers.q);
    load(params()->g, numbers.g);
    // A public structure has no x, so an x among the numbers is dropped without notice.
    if (type == OMCLM_KEYDATA_DSA_PUBLIC) {
        load(m_public.y, numbers.y);
    } else {
        load(m_private.x, numbers.x);
        load(m_private.y, numbers.y);
    }
}

DsaStruct::~DsaStruct()
{
    EXPECT_EQ(omclm_DSSKeyStructZeroize(m_type, get()), 0);
}

int defineDsaPublic(KeyObject& key, const DsaNumbers& numbers, int checkParams)
{
    DsaStruct structure(OMCLM_KEYDATA_DSA_PUBLIC, numbers);
    return omclm_PublicKeyDefine(key.slot(), OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PUBLIC, structure.get(), checkParams,
                                 nullptr);
}

int completeDsaPrivate(KeyObject& key, const DsaNumbers& numbers)
{
    DsaStruct structure(OMCLM_KEYDATA_DSA_PRIVATE, numbers);
    return omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PRIVATE, structure.get(), 1, nullptr,
                                    nullptr, nullptr);
}

OmclmDSASignatureParams dsaParams(uint32_t hashInput, uint32_t format)
{
    return OmclmDSASignatureParams{sizeof(OmclmDSASignatureParams), OMCLM_DSA_SIG_PARAMS_MAGIC, hashInput, format};
}

} // namespace omclmtest
