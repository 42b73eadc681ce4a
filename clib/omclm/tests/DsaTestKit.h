// Helpers of the DSA tests: parameter records and key structures owning
// their numbers, and key objects made from big-endian values.
#pragma once

#include "clib/omclm/tests/RsaTestKit.h"

namespace omclmtest {

struct DsaNumbers {
    Bytes p, q, g, x, y;
};

// An initialised parameter record, zeroized with the helper.
class DlParams {
public:
    DlParams();
    DlParams(const Bytes& p, const Bytes& q, const Bytes& g);
    ~DlParams();
    DlParams(const DlParams&) = delete;
    DlParams& operator=(const DlParams&) = delete;
    OmclmDLParams* get() { return &m_params; }

private:
    OmclmDLParams m_params{};
};

// An initialised DSA key structure of type 5 or 6 filled from numbers
// (empty ones stay empty).
class DsaStruct {
public:
    DsaStruct(int type, const DsaNumbers& numbers);
    explicit DsaStruct(int type);
    ~DsaStruct();
    DsaStruct(const DsaStruct&) = delete;
    DsaStruct& operator=(const DsaStruct&) = delete;
    void* get() { return m_type == OMCLM_KEYDATA_DSA_PUBLIC ? static_cast<void*>(&m_public) : &m_private; }
    OmclmDLParams* params() { return m_type == OMCLM_KEYDATA_DSA_PUBLIC ? &m_public.params : &m_private.params; }
    OmclmDSAPrivateKey* privateKey() { return &m_private; }

private:
    int m_type;
    OmclmDSAPublicKey m_public{};
    OmclmDSAPrivateKey m_private{};
};

// p, q, g, x, y of a PEM private key, through python3-cryptography.
DsaNumbers readDsaNumbers(const std::string& pem);

int defineDsaPublic(KeyObject& key, const DsaNumbers& numbers, int checkParams = 0);
// A private key completed from p, q, g, x and y.
int completeDsaPrivate(KeyObject& key, const DsaNumbers& numbers);

OmclmDSASignatureParams dsaParams(uint32_t hashInput, uint32_t format);

} // namespace omclmtest
