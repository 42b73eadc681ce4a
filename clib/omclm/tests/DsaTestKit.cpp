#include "clib/omclm/tests/DsaTestKit.h"

namespace omclmtest {

namespace {

void load(OmclmBigInt* n, const Bytes& value)
{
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
