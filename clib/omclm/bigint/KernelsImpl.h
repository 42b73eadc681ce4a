// The kernels as templates over the word operations they need, so the
// processor-specific form (carry flag chains, 64x64->128 multiply, the
// 128/64 divide) and a portable form written in plain 64-bit C++ keep one
// body and one contract. BigIntK_* use the native form; the tests run both.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace clm::kernel {

// One row of a product: out[j] = in[j] + a[j] * w for j < n, carries
// included, with carry added at digit 0; returns the carry out of the top
// digit. in[j] is read before out[j] is written, so out may be in, or in - 1
// (the row shifted down by a digit). From the word operations of Ops.
template <class Ops>
inline uint64_t mulAddRowOf(uint64_t* out, const uint64_t* in, const uint64_t* a, int n, uint64_t w,
                            uint64_t carry)
{
    for (int j = 0; j < n; ++j) {
        uint64_t hi;
        uint64_t lo = Ops::mul(a[j], w, hi);
        unsigned char c = 0;
        lo = Ops::addc(lo, in[j], c);
        hi += c;
        c = 0;
        lo = Ops::addc(lo, carry, c);
        out[j] = lo;
        carry = hi + c;
    }
    return carry;
}

// Plain 64-bit arithmetic only: products from 32-bit halves, the 128/64
// divide by Knuth's method on 32-bit digits.
struct PortableOps {
    static uint64_t addc(uint64_t a, uint64_t b, unsigned char& carry)
    {
        uint64_t s = a + carry;
        unsigned char c = s < a;
        s += b;
        c |= s < b;
        carry = c;
        return s;
    }

    static uint64_t subb(uint64_t a, uint64_t b, unsigned char& borrow)
    {
        uint64_t d = a - b;
        unsigned char c = a < b;
        uint64_t e = d - borrow;
        c |= d < borrow;
        borrow = c;
        return e;
    }

    // hi:lo = a * b
    static uint64_t mul(uint64_t a, uint64_t b, uint64_t& hi)
    {
        const uint64_t mask = 0xFFFFFFFFu;
        uint64_t a0 = a & mask, a1 = a >> 32, b0 = b & mask, b1 = b >> 32;
        uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
        hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return (p00 & mask) | (middle << 32);
    }

    // (hi:lo) / d with hi < d: quotient, remainder in rem.
    static uint64_t div(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem)
    {
        const uint64_t base = 1ull << 32;
        int s = __builtin_clzll(d);
        d <<= s;
        uint64_t dHigh = d >> 32, dLow = d & 0xFFFFFFFFu;
        uint64_t top = s ? (hi << s) | (lo >> (64 - s)) : hi;
        uint64_t low = lo << s;
        uint64_t low1 = low >> 32, low0 = low & 0xFFFFFFFFu;

        uint64_t q1 = top / dHigh, r = top - q1 * dHigh;
        while (q1 >= base || q1 * dLow > (r << 32) + low1) {
            --q1;
            r += dHigh;
            if (r >= base)
                break;
        }
        uint64_t mid = (top << 32) + low1 - q1 * d;
        uint64_t q0 = mid / dHigh;
        r = mid - q0 * dHigh;
        while (q0 >= base || q0 * dLow > (r << 32) + low0) {
            --q0;
            r += dHigh;
            if (r >= base)
                break;
        }
        rem = ((mid << 32) + low0 - q0 * d) >> s;
        return (q1 << 32) + q0;
    }

    static uint64_t mulAddRow(uint64_t* out, const uint64_t* in, const uint64_t* a, int n, uint64_t w,
                              uint64_t carry)
    {
        return mulAddRowOf<PortableOps>(out, in, a, n, w, carry);
    }
};

#if defined(__x86_64__)
// The processor's carry chains, its 64x64->128 multiply and its 128/64
// divide.
struct X86Ops {
    static uint64_t addc(uint64_t a, uint64_t b, unsigned char& carry)
    {
        unsigned long long s;
        carry = _addcarry_u64(carry, a, b, &s);
        return s;
    }

    static uint64_t subb(uint64_t a, uint64_t b, unsigned char& borrow)
    {
        unsigned long long d;
        borrow = _subborrow_u64(borrow, a, b, &d);
        return d;
    }

    static uint64_t mul(uint64_t a, uint64_t b, uint64_t& hi)
    {
        unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        hi = static_cast<uint64_t>(p >> 64);
        return static_cast<uint64_t>(p);
    }

    static uint64_t div(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem)
    {
        uint64_t q, r;
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
        rem = r;
        return q;
    }

    static uint64_t mulAddRow(uint64_t* out, const uint64_t* in, const uint64_t* a, int n, uint64_t w,
                              uint64_t carry)
    {
        return mulAddRowOf<X86Ops>(out, in, a, n, w, carry);
    }
};

// Where the processor has them (BMI2 and ADX), a product row runs on the
// flag-free multiply and two independent carry chains: CF for the low
// halves of the products, OF for the high halves carried into the next
// digit. The loops count with lea and jrcxz, which leave both flags alone:
// first the digits beyond a multiple of four one by one, then four digits
// per turn.
struct MulxAdxOps : X86Ops {
    static uint64_t mulAddRow(uint64_t* out, const uint64_t* in, const uint64_t* a, int n, uint64_t w,
                              uint64_t carry)
    {
        if (n <= 0)
            return carry;
        uint64_t count = static_cast<uint64_t>(n) & 3, groups = static_cast<uint64_t>(n) >> 2;
        uint64_t lo, hi, sum;
#define CLM_ROW_DIGIT(offset, high, next)                     \
    "mulx " #offset "(%[a]), %[lo], %[" #next "]\n\t"        \
    "mov " #offset "(%[in]), %[sum]\n\t"                     \
    "adcx %[lo], %[sum]\n\t"                                \
    "adox %[" #high "], %[sum]\n\t"                          \
    "mov %[sum], " #offset "(%[out])\n\t"
        __asm__("xor %k[lo], %k[lo]\n\t" // CF = OF = 0
                "jrcxz 2f\n"
                "1:\n\t"
                CLM_ROW_DIGIT(0, carry, hi)
                "mov %[hi], %[carry]\n\t"
                "lea 8(%[a]), %[a]\n\t"
                "lea 8(%[in]), %[in]\n\t"
                "lea 8(%[out]), %[out]\n\t"
                "lea -1(%[count]), %[count]\n\t"
                "jrcxz 2f\n\t"
                "jmp 1b\n"
                "2:\n\t"
                "mov %[groups], %[count]\n\t"
                "jrcxz 4f\n"
                "3:\n\t"
                CLM_ROW_DIGIT(0, carry, hi)
                CLM_ROW_DIGIT(8, hi, carry)
                CLM_ROW_DIGIT(16, carry, hi)
                CLM_ROW_DIGIT(24, hi, carry)
                "lea 32(%[a]), %[a]\n\t"
                "lea 32(%[in]), %[in]\n\t"
                "lea 32(%[out]), %[out]\n\t"
                "lea -1(%[count]), %[count]\n\t"
                "jrcxz 4f\n\t"
                "jmp 3b\n"
                "4:\n\t"
                "mov $0, %k[sum]\n\t"
                "adcx %[sum], %[carry]\n\t"
                "adox %[sum], %[carry]"
                : [out] "+r"(out), [in] "+r"(in), [a] "+r"(a), [count] "+c"(count), [carry] "+r"(carry),
                  [lo] "=&r"(lo), [hi] "=&r"(hi), [sum] "=&r"(sum)
                : [groups] "r"(groups), "d"(w)
                : "cc", "memory");
#undef CLM_ROW_DIGIT
        return carry;
    }
};
using NativeOps = X86Ops;
#else
using NativeOps = PortableOps;
using MulxAdxOps = PortableOps;
#endif

inline uint64_t shld(uint64_t hi, uint64_t lo, int c)
{
    if (c == 0)
        return hi;
    if (c > 63)
        return 0;
    return (hi << c) | (lo >> (64 - c));
}

inline uint64_t shrd(uint64_t lo, uint64_t hi, int c)
{
    if (c == 0)
        return lo;
    if (c > 63)
        return 0;
    return (lo >> c) | (hi << (64 - c));
}

// Karatsuba's squaring falls back to the schoolbook from this size down.
constexpr int kKaratsubaThreshold = 36;

inline uint32_t karatsubaScratch(uint32_t n)
{
    if (n < 36)
        return 0;
    return ((n + 3) | 1) + karatsubaScratch((n + 1) / 2) + karatsubaScratch(n / 2) + karatsubaScratch(n / 2 + 1);
}

template <class Ops>
struct Kernels {
    // lo + carry-in accumulate: returns the low digit of a*b + c + d, the
    // high digit in hi. Never overflows 128 bits.
    static uint64_t mulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi)
    {
        uint64_t h;
        uint64_t lo = Ops::mul(a, b, h);
        unsigned char carry = 0;
        lo = Ops::addc(lo, c, carry);
        h += carry;
        carry = 0;
        lo = Ops::addc(lo, d, carry);
        hi = h + carry;
        return lo;
    }

    static uint64_t add(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
    {
        unsigned char carry = 0;
        int i = 0;
        for (; i < lb; ++i)
            r[i] = Ops::addc(a[i], b[i], carry);
        for (; i < la; ++i)
            r[i] = Ops::addc(a[i], 0, carry);
        r[la] = carry;
        return carry;
    }

    static void sub(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
    {
        unsigned char borrow = 0;
        int i = 0;
        for (; i < lb; ++i)
            r[i] = Ops::subb(a[i], b[i], borrow);
        for (; i < la; ++i)
            r[i] = Ops::subb(a[i], 0, borrow);
        r[la] = 0;
    }

    static uint64_t mulUInt(const uint64_t* a, int la, uint64_t w, uint64_t* r)
    {
        uint64_t carry = 0;
        for (int i = 0; i < la; ++i)
            r[i] = mulAdd(a[i], w, carry, 0, carry);
        r[la] = carry;
        return carry;
    }

    static void mul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
    {
        mulUInt(a, la, b[0], r);
        for (int j = 1; j < lb; ++j)
            r[j + la] = Ops::mulAddRow(r + j, r + j, a, la, b[j], 0);
    }

    static uint64_t mulExp2(const uint64_t* a, int la, int s, uint64_t* r)
    {
        if (la == 0) {
            r[0] = 0;
            return 0;
        }
        // From the top down, so r may be a.
        uint64_t out = a[la - 1] >> (64 - s);
        for (int i = la - 1; i > 0; --i)
            r[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
        r[0] = a[0] << s;
        r[la] = out;
        return out;
    }

    static void square(const uint64_t* a, int la, uint64_t* r)
    {
        std::memset(r, 0, sizeof(uint64_t) * 2 * la);
        // Cross products once each.
        for (int i = 0; i + 1 < la; ++i)
            r[i + la] = Ops::mulAddRow(r + 2 * i + 1, r + 2 * i + 1, a + i + 1, la - i - 1, a[i], 0);
        // Doubled.
        uint64_t top = 0;
        for (int k = 0; k < 2 * la; ++k) {
            uint64_t next = r[k] >> 63;
            r[k] = (r[k] << 1) | top;
            top = next;
        }
        // Plus the squares.
        unsigned char carry = 0;
        for (int i = 0; i < la; ++i) {
            uint64_t hi;
            uint64_t lo = Ops::mul(a[i], a[i], hi);
            r[2 * i] = Ops::addc(r[2 * i], lo, carry);
            r[2 * i + 1] = Ops::addc(r[2 * i + 1], hi, carry);
        }
        r[2 * la] = carry;
    }

    static void squareKaratsuba(const uint64_t* a, int n, uint64_t* r, uint64_t* scratch)
    {
        if (n <= kKaratsubaThreshold) {
            square(a, n, r);
            return;
        }
        const int l = n / 2, h = n - l;
        const uint64_t* low = a;
        const uint64_t* high = a + l;
        uint64_t* deeper = scratch + 2 * h + 3;
        add(high, h, low, l, r);                     // r[0..h] = high + low
        squareKaratsuba(r, h + 1, scratch, deeper);  // scratch[0..2h+2] = (high + low)^2
        squareKaratsuba(low, l, r, deeper);          // r[0..2l] = low^2
        squareKaratsuba(high, h, r + 2 * l, deeper); // r[2l..2n] = high^2
        sub(scratch, 2 * h + 2, r, 2 * l, scratch);
        sub(scratch, 2 * h + 2, r + 2 * l, 2 * h, scratch);
        add(r + l, 2 * n - l, scratch, 2 * h + 2, r + l);
    }

    // Knuth's step D3 to D6 on the shifted dividend w (lu + 1 digits) by the
    // normalised divisor v; quotient digits into q when given.
    static void divideNormalised(uint64_t* w, int lu, const uint64_t* v, int lv, uint64_t* q)
    {
        const uint64_t vTop = v[lv - 1], vNext = v[lv - 2];
        for (int j = lu - lv; j >= 0; --j) {
            uint64_t* window = w + j;
            uint64_t qhat;
            if (window[lv] == vTop) {
                qhat = ~uint64_t(0);
            } else {
                uint64_t rhat;
                qhat = Ops::div(window[lv], window[lv - 1], vTop, rhat);
                for (;;) {
                    uint64_t productHigh;
                    uint64_t productLow = Ops::mul(qhat, vNext, productHigh);
                    if (productHigh < rhat || (productHigh == rhat && productLow <= window[lv - 2]))
                        break;
                    --qhat;
                    uint64_t before = rhat;
                    rhat += vTop;
                    if (rhat < before)
                        break; // r̂ no longer fits: the estimate is right
                }
            }
            // window -= qhat * v
            uint64_t carry = 0;
            unsigned char borrow = 0;
            for (int i = 0; i < lv; ++i) {
                uint64_t product = mulAdd(qhat, v[i], carry, 0, carry);
                window[i] = Ops::subb(window[i], product, borrow);
            }
            window[lv] = Ops::subb(window[lv], carry, borrow);
            if (borrow) {
                --qhat;
                unsigned char c = 0;
                for (int i = 0; i < lv; ++i)
                    window[i] = Ops::addc(window[i], v[i], c);
                window[lv] = Ops::addc(window[lv], 0, c);
            }
            if (q)
                q[j] = qhat;
        }
    }

    static uint64_t divideByDigit(const uint64_t* u, int lu, uint64_t d, uint64_t* q)
    {
        uint64_t rem = 0;
        for (int i = lu - 1; i >= 0; --i) {
            uint64_t digit = Ops::div(rem, u[i], d, rem);
            if (q)
                q[i] = digit;
        }
        return rem;
    }

    static void shiftLeftInto(const uint64_t* u, int lu, int s, uint64_t* out)
    {
        out[lu] = s ? u[lu - 1] >> (64 - s) : 0;
        for (int i = lu - 1; i > 0; --i)
            out[i] = shld(u[i], u[i - 1], s);
        out[0] = u[0] << s;
    }

    static void shiftRightInPlace(uint64_t* x, int len, int s)
    {
        // x[len] is read and must hold the bits that belong above.
        for (int i = 0; i < len; ++i)
            x[i] = shrd(x[i], x[i + 1], s);
    }

    static void div(const uint64_t* u, int lu, uint64_t* v, int lv, uint64_t* q, uint64_t* r)
    {
        if (lv == 1) {
            r[0] = divideByDigit(u, lu, v[0], q);
            return;
        }
        const int s = __builtin_clzll(v[lv - 1]);
        if (s) {
            for (int i = lv - 1; i > 0; --i)
                v[i] = shld(v[i], v[i - 1], s);
            v[0] <<= s;
        }
        shiftLeftInto(u, lu, s, r);
        divideNormalised(r, lu, v, lv, q);
        if (s) {
            for (int i = 0; i < lv - 1; ++i)
                v[i] = shrd(v[i], v[i + 1], s);
            v[lv - 1] >>= s;
            shiftRightInPlace(r, lv, s);
        }
    }

    static void mod(uint64_t* u, int lu, uint64_t* v, int lv)
    {
        if (lv == 1) {
            u[0] = divideByDigit(u, lu, v[0], nullptr);
            return;
        }
        const int s = __builtin_clzll(v[lv - 1]);
        if (s) {
            for (int i = lv - 1; i > 0; --i)
                v[i] = shld(v[i], v[i - 1], s);
            v[0] <<= s;
        }
        shiftLeftInto(u, lu, s, u);
        divideNormalised(u, lu, v, lv, nullptr);
        if (s) {
            for (int i = 0; i < lv - 1; ++i)
                v[i] = shrd(v[i], v[i + 1], s);
            v[lv - 1] >>= s;
            shiftRightInPlace(u, lu, s);
        }
    }

    static uint64_t invModInt(uint64_t a)
    {
        uint64_t x = a; // right in its low three bits for every odd a
        while (a * x != 1)
            x *= 2 - a * x;
        return x;
    }

    // The final step of both Montgomery forms: t (ln digits and the carry
    // digit above them) less n once when it reached n; t equal to n gives
    // zero. Returns the significant digits.
    static int finishMontgomery(uint64_t* t, uint64_t top, const uint64_t* n, int ln)
    {
        bool subtract = top != 0;
        if (!subtract) {
            subtract = true; // t equal to n also subtracts, to zero
            for (int j = ln - 1; j >= 0; --j) {
                if (t[j] != n[j]) {
                    subtract = t[j] > n[j];
                    break;
                }
            }
        }
        if (subtract) {
            unsigned char borrow = 0;
            for (int j = 0; j < ln; ++j)
                t[j] = Ops::subb(t[j], n[j], borrow);
        }
        int len = ln;
        while (len > 0 && t[len - 1] == 0)
            --len;
        return len;
    }

    // Operand scanning with the reduction interleaved: per digit of a, one
    // row adds a[i] b, one row adds m n and drops the cleared low digit.
    static int montgomeryMul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* t, int lt,
                             const uint64_t* n, int ln, uint64_t nprime)
    {
        std::memset(t, 0, sizeof(uint64_t) * (lt + 1));
        if (la == 0 || lb == 0)
            return 0;
        for (int i = 0; i < ln; ++i) {
            const uint64_t ai = i < la ? a[i] : 0;
            if (ai != 0) {
                const uint64_t carry = Ops::mulAddRow(t, t, b, lb, ai, 0);
                unsigned char c = 0;
                t[lb] = Ops::addc(t[lb], carry, c);
                for (int j = lb + 1; c && j <= ln + 1; ++j)
                    t[j] = Ops::addc(t[j], 0, c);
            }
            // t = (t + m n) / 2^64: the low digit sums to 0 or 2^64 by the
            // choice of m, so only its carry goes on.
            const uint64_t m = t[0] * nprime;
            uint64_t high;
            Ops::mul(m, n[0], high);
            const uint64_t carry = Ops::mulAddRow(t, t + 1, n + 1, ln - 1, m, high + (t[0] != 0 ? 1 : 0));
            unsigned char c = 0;
            t[ln - 1] = Ops::addc(t[ln], carry, c);
            t[ln] = t[ln + 1] + c;
            t[ln + 1] = 0;
        }
        const int len = finishMontgomery(t, t[ln], n, ln);
        t[ln] = 0;
        return len;
    }

    // t[0..2ln] (t[2ln] the top digit, normally 0) times 2^(-64 ln) mod n,
    // in place: one row of m n per low digit, then the upper half moves
    // down. Returns the significant digits of t[0..ln-1].
    static int montgomeryReduce(uint64_t* t, const uint64_t* n, int ln, uint64_t nprime)
    {
        uint64_t top = 0; // the carry out of digit i + ln, added one digit up
        for (int i = 0; i < ln; ++i) {
            const uint64_t m = t[i] * nprime;
            const uint64_t carry = Ops::mulAddRow(t + i, t + i, n, ln, m, 0);
            unsigned char c = 0;
            uint64_t digit = Ops::addc(t[i + ln], carry, c);
            unsigned char c2 = 0;
            digit = Ops::addc(digit, top, c2);
            t[i + ln] = digit;
            top = uint64_t(c) + c2;
        }
        top += t[2 * ln];
        std::memmove(t, t + ln, sizeof(uint64_t) * ln);
        const int len = finishMontgomery(t, top, n, ln);
        t[ln] = 0;
        return len;
    }
};

} // namespace clm::kernel
