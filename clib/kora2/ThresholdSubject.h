// k of n public keys that must sign together: (k-of-n k n key1 ... keyn),
// with k and n as one-byte "num" atoms.
#pragma once

#include "clib/kora2/Subject.h"

namespace OMKora2 {

class PublicKey;

class ThresholdSubject : public Subject {
public:
    explicit ThresholdSubject(Kora2ContextStruct* dctx) : Subject(dctx), k_(0), n_(0) {}

    // Appends "k-of-n", k and n (low bytes) and keeps them.
    int Set(unsigned k, unsigned n);
    using Subject::Import;
    // The stored form; exactly n public keys, and 1 <= k <= n.
    int Import(OMsysutil::OmBuffer* buffer) override;
    bool IsThreshold() const override { return true; }
    unsigned K() const { return k_; }
    unsigned N() const { return n_; }

protected:
    ~ThresholdSubject() override = default;

private:
    uint32_t k_;
    uint32_t n_;
};

} // namespace OMKora2
