// The cipher method table. Its rows run AES, Blowfish, CAST-128, RC2, DES,
// 3DES; identifiers reach their row through a fixed list. 3DES shares the
// IV and block-size entries of DES.
#include "clib/omclm/cipher/clmCipher.h"

#include <cstring>

namespace clm::cipher {

namespace {

// Each row starts with the identifier and the notApproved flag, which the entry checks receive.
// The last two entries are optional whole-buffer CBC routines; where they are null, the block loop
// in the modes code does the work. Contexts store a row number, so a reordering here must be
// matched in kRowOf.
const Method kMethods[] = {
    {OMCLM_CIPHER_AES, 0, AES_ContextSize, AES_InitContext, AESKeySchedule, AESEncryptBlock128, AESDecryptBlock128,
     AESGetKeyRef, AESGetIVRef, AESGetBlockSize, AES_Info, AESEncryptCBC, AESDecryptCBC},
    {OMCLM_CIPHER_BLOWFISH, 1, Blowfish_ContextSize, Blowfish_InitContext, BlowfishKeySchedule, BlowfishEncryptBlock,
     BlowfishDecryptBlock, BlowfishGetKeyRef, BlowfishGetIVRef, BlowfishGetBlockSize, Blowfish_Info, nullptr, nullptr},
    {OMCLM_CIPHER_CAST128, 1, CAST128_ContextSize, CAST128_InitContext, CAST128KeySchedule, CAST128EncryptBlock,
     CAST128DecryptBlock, CAST128GetKeyRef, CAST128GetIVRef, CAST128GetBlockSize, CAST128_Info, nullptr, nullptr},
    {OMCLM_CIPHER_RC2, 1, RC2_ContextSize, RC2_InitContext, RC2KeySchedule, RC2EncryptBlock, RC2DecryptBlock,
     RC2GetKeyRef, RC2GetIVRef, RC2GetBlockSize, RC2_Info, nullptr, nullptr},
    {OMCLM_CIPHER_DES, 1, DES_ContextSize, DES_InitContext, DESKeySchedule, DESEncryptBlock, DESDecryptBlock,
     DESGetKeyRef, DESGetIVRef, DESGetBlockSize, DES_Info, nullptr, nullptr},
    {OMCLM_CIPHER_3DES, 0, DES3_ContextSize, DES3_InitContext, DES3KeySchedule, DES3EncryptBlock, DES3DecryptBlock,
     DES3GetKeyRef, DESGetIVRef, DESGetBlockSize, DES3_Info, nullptr, nullptr},
};

// Identifier -> row.
const uint32_t kRowOf[6] = {0, 1, 2, 4, 5, 3};

} // namespace

// Maps identifier to row: 3 gives row 4 (DES), 4 gives row 5 (3DES) and 5 gives row 3 (RC2). On an
// unknown identifier the result is null and *row is not written; row itself may be null.
const Method* methodFor(int id, uint32_t* row)
{
    if (id < 0 || id > 5)
        return nullptr;
    if (row)
        *row = kRowOf[id];
    return &kMethods[kRowOf[id]];
}

// Takes a row, not an identifier. The bound comes from the table's size, so with six rows a stored
// value of 6 or more yields null.
const Method* methodAt(uint32_t row)
{
    return row < sizeof kMethods / sizeof kMethods[0] ? &kMethods[row] : nullptr;
}

} // namespace clm::cipher

extern "C" int omclm_CipherInfo(OmclmCipherID id, OmclmCipherInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    const clm::cipher::Method* method = clm::cipher::methodFor(id);
    if (!method)
        return OMCLM_ERR_UNSUPPORTED;
    info->approved = method->notApproved ? 0 : 1;
    return method->info(info);
}
