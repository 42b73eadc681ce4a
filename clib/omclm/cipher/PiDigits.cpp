// The hexadecimal digits of pi's fractional part that Blowfish starts its
// P-array and S-boxes from, computed once per process instead of being
// carried as 1042 constants: pi = 16 atan(1/5) - 4 atan(1/239) (Machin) in
// fixed point with 32-bit limbs and a few guard limbs.
#include "clib/omclm/cipher/clmPiDigits.h"

#include <mutex>
#include <vector>

namespace {

constexpr size_t kGuard = 4;
constexpr size_t kLimbs = clm::cipher::kPiWords + kGuard + 1; // limb 0 is the integer part

using Fixed = std::vector<uint32_t>;

// x /= d; returns false once x is zero.
bool divide(Fixed& x, uint32_t d, size_t& first)
{
    uint64_t remainder = 0;
    while (first < x.size() && x[first] == 0)
        ++first;
    for (size_t i = first; i < x.size(); ++i) {
        const uint64_t value = remainder << 32 | x[i];
        x[i] = static_cast<uint32_t>(value / d);
        remainder = value % d;
    }
    return first < x.size();
}

void add(Fixed& a, const Fixed& b, bool subtract)
{
    uint64_t carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
        if (subtract) {
            const uint64_t need = uint64_t(b[i]) + carry;
            carry = a[i] < need ? 1 : 0;
            a[i] = static_cast<uint32_t>(uint64_t(a[i]) - need + (carry << 32));
        } else {
            const uint64_t sum = uint64_t(a[i]) + b[i] + carry;
            a[i] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
    }
}

// factor * atan(1/x) = factor * sum (-1)^k / ((2k+1) x^(2k+1)).
Fixed arctanInverse(uint32_t x, uint32_t factor)
{
    Fixed power(kLimbs, 0), sum(kLimbs, 0), term(kLimbs, 0);
    power[0] = factor;
    size_t first = 0;
    divide(power, x, first);
    const uint32_t square = x * x;
    for (uint32_t k = 0;; ++k) {
        term = power;
        size_t termFirst = first;
        divide(term, 2 * k + 1, termFirst);
        add(sum, term, k % 2 == 1);
        if (!divide(power, square, first))
            break;
    }
    return sum;
}

uint32_t gDigits[clm::cipher::kPiWords];

void compute()
{
    Fixed pi = arctanInverse(5, 16);
    add(pi, arctanInverse(239, 4), true);
    for (size_t i = 0; i < clm::cipher::kPiWords; ++i)
        gDigits[i] = pi[i + 1];
}

} // namespace

namespace clm::cipher {

const uint32_t* piFractionWords()
{
    static std::once_flag once;
    std::call_once(once, compute);
    return gDigits;
}

} // namespace clm::cipher
