#include "bignum.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "secure.h"

namespace korvit {

const BignumInt bignum_zero[] = {0};
const BignumInt bignum_one[] = {1, 1};

namespace {

// A working array that is wiped before its memory is released: the digits
// of private exponents and of intermediate powers pass through these.
template <class D> class Wiped
{
public:
    explicit Wiped(int n) : v_(std::size_t(n), D(0)) {}
    ~Wiped() { secure_zero(v_.data(), v_.size() * sizeof(D)); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    D* data() { return v_.data(); }
    const D* data() const { return v_.data(); }
    D& operator[](std::size_t i) { return v_[i]; }
    const D& operator[](std::size_t i) const { return v_[i]; }
    std::size_t size() const { return v_.size(); }
    void fill_zero() { std::fill(v_.begin(), v_.end(), D(0)); }

private:
    std::vector<D> v_;
};

template <class D> struct Wide;
template <> struct Wide<std::uint16_t>
{
    using type = std::uint32_t;
};
template <> struct Wide<std::uint32_t>
{
    using type = std::uint64_t;
};

// Schoolbook product of little-endian digit arrays; out has alen + blen digits.
template <class D> void mul_digits(const D* a, int alen, const D* b, int blen, D* out)
{
    using DD = typename Wide<D>::type;
    constexpr int bits = 8 * sizeof(D);
    std::fill(out, out + alen + blen, D(0));
    for (int i = 0; i < alen; ++i) {
        if (a[i] == 0) continue;
        DD carry = 0;
        for (int j = 0; j < blen; ++j) {
            // (2^k − 1)² + 2·(2^k − 1) = 2^2k − 1: never overflows.
            const DD t = DD(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = D(t);
            carry = t >> bits;
        }
        out[i + blen] = D(carry);
    }
}

// Long division by a fixed divisor, Knuth's Algorithm D (TAOCP vol. 2,
// 4.3.1) on little-endian digit arrays. The divisor is normalised once (top
// bit set), so a modular power reuses it for every reduction.
template <class D> class Divider
{
public:
    using DD = typename Wide<D>::type;
    static constexpr int bits = 8 * sizeof(D);

    // m: mlen digits, top digit non-zero.
    Divider(const D* m, int mlen) : mlen_(mlen), vn_(std::size_t(mlen))
    {
        shift_ = std::countl_zero(m[mlen - 1]);
        for (int i = mlen - 1; i > 0; --i)
            vn_[i] = shl(m[i], m[i - 1]);
        vn_[0] = D(DD(m[0]) << shift_);
    }

    int length() const { return mlen_; }

    // u (ulen digits) divided by m: r receives mlen digits of remainder; q, when
    // not null, receives ulen − mlen + 1 digits of quotient (ulen ≥ mlen).
    void divmod(const D* u, int ulen, D* q, D* r)
    {
        if (ulen < mlen_) {
            std::copy(u, u + ulen, r);
            std::fill(r + ulen, r + mlen_, D(0));
            return;
        }
        if (mlen_ == 1) {
            DD k = 0;
            for (int j = ulen - 1; j >= 0; --j) {
                const DD t = (k << bits) | u[j];
                if (q != nullptr) q[j] = D(t / m0());
                k = t % m0();
            }
            r[0] = D(k);
            return;
        }
        if (!un_ || un_->size() < std::size_t(ulen) + 1) un_ = std::make_unique<Wiped<D>>(ulen + 1);
        D* un = un_->data();
        un[ulen] = shift_ == 0 ? D(0) : D(DD(u[ulen - 1]) >> (bits - shift_));
        for (int i = ulen - 1; i > 0; --i)
            un[i] = shl(u[i], u[i - 1]);
        un[0] = D(DD(u[0]) << shift_);

        const int n = mlen_;
        const DD b = DD(1) << bits;
        for (int j = ulen - n; j >= 0; --j) {
            const DD num = (DD(un[j + n]) << bits) | un[j + n - 1];
            DD qhat = num / vn_[n - 1];
            DD rhat = num % vn_[n - 1];
            while (qhat >= b || qhat * vn_[n - 2] > ((rhat << bits) | un[j + n - 2])) {
                --qhat;
                rhat += vn_[n - 1];
                if (rhat >= b) break;
            }
            // Multiply and subtract; k carries the high digit of the product
            // minus the borrow, |k| < 2^(bits+1).
            std::int64_t k = 0;
            std::int64_t t;
            for (int i = 0; i < n; ++i) {
                const DD p = qhat * vn_[i];
                t = std::int64_t(un[i + j]) - k - std::int64_t(p & (b - 1));
                un[i + j] = D(t);
                k = std::int64_t(p >> bits) - (t >> bits);
            }
            t = std::int64_t(un[j + n]) - k;
            un[j + n] = D(t);
            if (t < 0) {
                // The estimate was one too large: add the divisor back.
                --qhat;
                DD c = 0;
                for (int i = 0; i < n; ++i) {
                    const DD s = DD(un[i + j]) + vn_[i] + c;
                    un[i + j] = D(s);
                    c = s >> bits;
                }
                un[j + n] = D(un[j + n] + c);
            }
            if (q != nullptr) q[j] = D(qhat);
        }
        for (int i = 0; i < n; ++i)
            r[i] = shift_ == 0 ? un[i] : D((DD(un[i]) >> shift_) | (DD(un[i + 1]) << (bits - shift_)));
    }

private:
    D m0() const { return D(vn_[0] >> shift_); } // only for one-digit divisors
    D shl(D hi, D lo) const { return shift_ == 0 ? hi : D((DD(hi) << shift_) | (DD(lo) >> (bits - shift_))); }

    int mlen_;
    int shift_ = 0;
    Wiped<D> vn_;
    std::unique_ptr<Wiped<D>> un_;
};

Bignum alloc_bignum(int len)
{
    // The length lives in one 16-bit word: a longer number would be cut.
    if (len < 0 || len > kBignumMaxWords) throw std::length_error("multiprecision number too long");
    auto* n = new BignumInt[std::size_t(len) + 1]();
    n[0] = BignumInt(len);
    return n;
}

// Index of the highest non-zero word, 0 for zero.
int significant_words(ConstBignum n)
{
    int len = n[0];
    while (len > 0 && n[len] == 0)
        --len;
    return len;
}

// Drops high zero words while the length is above 1.
void trim(Bignum n)
{
    while (n[0] > 1 && n[n[0]] == 0)
        --n[0];
}

} // namespace

Bignum bignum_copy(ConstBignum n)
{
    Bignum r = alloc_bignum(n[0]);
    std::memcpy(r + 1, n + 1, sizeof(BignumInt) * n[0]);
    return r;
}

void bignum_free(Bignum n)
{
    if (n == nullptr || n == bignum_zero || n == bignum_one) return;
    secure_zero(n, sizeof(BignumInt) * (std::size_t(n[0]) + 1));
    delete[] n;
}

Bignum bignum_from_be_bytes(const std::uint8_t* data, int count)
{
    // Leading zero bytes add nothing; what is left must fit the length word.
    if (count > kBignumMaxBytes) {
        int skip = 0;
        while (skip < count && data[skip] == 0) ++skip;
        if (count - skip > kBignumMaxBytes) return nullptr;
        data += skip;
        count -= skip;
    }
    const int len = (count + 1) / 2;
    Bignum n = alloc_bignum(len);
    for (int j = 0; j < count; ++j)
        n[1 + j / 2] |= BignumInt(data[count - 1 - j] << (8 * (j % 2)));
    trim(n);
    return n;
}

int ssh1_get_mpint(const std::uint8_t* data, int available, Bignum* out)
{
    if (available < 2) return 0;
    const int bits = (data[0] << 8) | data[1];
    const int bytes = (bits + 7) / 8;
    if (bytes > available - 2) return 0;
    if (out != nullptr) *out = bignum_from_be_bytes(data + 2, bytes);
    return 2 + bytes;
}

int ssh1_put_mpint(std::uint8_t* buffer, ConstBignum n)
{
    const int bits = bignum_bit_count(n);
    const int bytes = (bits + 7) / 8;
    buffer[0] = std::uint8_t(bits >> 8);
    buffer[1] = std::uint8_t(bits);
    for (int i = 0; i < bytes; ++i)
        buffer[2 + i] = std::uint8_t(bignum_get_byte(n, bytes - 1 - i));
    return 2 + bytes;
}

int bignum_bit_count(ConstBignum n)
{
    const int top = significant_words(n);
    if (top == 0) return 0;
    return 16 * (top - 1) + std::bit_width(unsigned(n[top]));
}

int ssh1_bignum_length(ConstBignum n)
{
    return 2 + (bignum_bit_count(n) + 7) / 8;
}

int ssh2_mpint_length(ConstBignum n)
{
    return 4 + (bignum_bit_count(n) + 8) / 8;
}

int bignum_get_byte(ConstBignum n, int i)
{
    if (i < 0 || i >= 2 * n[0]) return 0;
    return (n[1 + i / 2] >> (8 * (i % 2))) & 0xFF;
}

void bignum_put_bit(Bignum n, int i, int value)
{
    if (i < 0 || i >= 16 * n[0]) return;
    const BignumInt bit = BignumInt(1u << (i % 16));
    if (value)
        n[1 + i / 16] |= bit;
    else
        n[1 + i / 16] &= BignumInt(~bit);
}

int bignum_compare(ConstBignum a, ConstBignum b)
{
    const int len = std::max<int>(a[0], b[0]);
    for (int i = len; i >= 1; --i) {
        const BignumInt wa = i <= a[0] ? a[i] : 0;
        const BignumInt wb = i <= b[0] ? b[i] : 0;
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return 0;
}

void bignum_decrement(Bignum n)
{
    if (significant_words(n) == 0) return;
    for (int i = 1; i <= n[0]; ++i) {
        if (n[i]-- != 0) break;
    }
}

Bignum bignum_shift_right(ConstBignum n, int shift)
{
    const int bits = bignum_bit_count(n);
    if (shift >= bits) return alloc_bignum(1);
    if (shift < 0) shift = 0;
    const int len = (bits - shift + 15) / 16;
    Bignum r = alloc_bignum(len);
    const int w = shift / 16, b = shift % 16;
    auto word = [&](int i) -> std::uint32_t { return i >= 1 && i <= n[0] ? n[i] : 0; };
    for (int i = 0; i < len; ++i) {
        std::uint32_t v = word(1 + w + i) >> b;
        if (b != 0) v |= word(2 + w + i) << (16 - b);
        r[1 + i] = BignumInt(v);
    }
    return r;
}

Bignum bignum_mul_add(ConstBignum a, ConstBignum b, ConstBignum addend)
{
    const int alen = a[0], blen = b[0];
    const int clen = addend != nullptr ? addend[0] : 0;
    const int len = std::max(alen + blen, clen) + 1;
    Bignum r = alloc_bignum(len);
    if (alen > 0 && blen > 0) mul_digits<BignumInt>(a + 1, alen, b + 1, blen, r + 1);
    std::uint32_t carry = 0;
    for (int i = 1; i <= len; ++i) {
        const std::uint32_t t = std::uint32_t(r[i]) + (i <= clen ? addend[i] : 0) + carry;
        r[i] = BignumInt(t);
        carry = t >> 16;
    }
    r[0] = BignumInt(significant_words(r));
    return r;
}

Bignum bignum_mul(ConstBignum a, ConstBignum b)
{
    return bignum_mul_add(a, b, nullptr);
}

void bignum_divmod(ConstBignum n, ConstBignum m, Bignum remainder, Bignum quotient)
{
    const int mlen = significant_words(m);
    if (mlen == 0) return;
    const int nlen = std::max(significant_words(n), 1);
    Divider<BignumInt> div(m + 1, mlen);
    Wiped<BignumInt> r(mlen);
    Wiped<BignumInt> q(std::max(nlen - mlen + 1, 1));
    Wiped<BignumInt> u(nlen);
    std::memcpy(u.data(), n + 1, sizeof(BignumInt) * std::min<int>(nlen, n[0]));
    div.divmod(u.data(), nlen, nlen >= mlen ? q.data() : nullptr, r.data());
    if (remainder != nullptr)
        for (int i = 1; i <= remainder[0]; ++i)
            remainder[i] = i <= mlen ? r[std::size_t(i - 1)] : 0;
    if (quotient != nullptr && nlen >= mlen)
        for (int i = 1; i <= quotient[0] && i <= nlen - mlen + 1; ++i)
            quotient[i] = q[std::size_t(i - 1)];
}

Bignum bignum_mod(ConstBignum n, ConstBignum m)
{
    if (significant_words(m) == 0) return nullptr;
    Bignum r = alloc_bignum(m[0]);
    bignum_divmod(n, m, r, nullptr);
    return r;
}

Bignum bignum_modmul(ConstBignum a, ConstBignum b, ConstBignum m)
{
    const int mlen = significant_words(m);
    if (mlen == 0) return nullptr;
    const int alen = std::max(significant_words(a), 1), blen = std::max(significant_words(b), 1);
    Wiped<BignumInt> x(alen), y(blen), prod(alen + blen);
    std::memcpy(x.data(), a + 1, sizeof(BignumInt) * std::min<int>(alen, a[0]));
    std::memcpy(y.data(), b + 1, sizeof(BignumInt) * std::min<int>(blen, b[0]));
    mul_digits<BignumInt>(x.data(), alen, y.data(), blen, prod.data());
    Divider<BignumInt> div(m + 1, mlen);
    Bignum r = alloc_bignum(mlen);
    div.divmod(prod.data(), alen + blen, nullptr, r + 1);
    trim(r);
    return r;
}

Bignum bignum_modpow(ConstBignum base, ConstBignum e, ConstBignum m)
{
    // Works on 32-bit digits internally (two Bignum words each) to halve the
    // digit count of the quadratic inner loops.
    using D = std::uint32_t;
    const int m16 = significant_words(m);
    if (m16 == 0) return nullptr;
    const int mlen = (m16 + 1) / 2;
    auto to32 = [](ConstBignum n, int words16, D* out, int len32) {
        for (int i = 0; i < len32; ++i) {
            const D lo = 2 * i + 1 <= words16 ? n[2 * i + 1] : 0;
            const D hi = 2 * i + 2 <= words16 ? n[2 * i + 2] : 0;
            out[i] = lo | (hi << 16);
        }
    };
    Wiped<D> mod(mlen);
    to32(m, m16, mod.data(), mlen);
    Divider<D> div(mod.data(), mlen);

    // The base is reduced modulo m first: a peer may send a number longer
    // than the modulus, and the working arrays are sized from the modulus.
    const int b16 = std::max(significant_words(base), 1);
    const int blen = (b16 + 1) / 2;
    Wiped<D> braw(blen), b(mlen);
    to32(base, significant_words(base), braw.data(), blen);
    div.divmod(braw.data(), blen, nullptr, b.data());

    Wiped<D> a(mlen), prod(2 * mlen);
    // a = 1 mod m (0 when m is 1).
    {
        Wiped<D> one(1);
        one[0] = 1;
        div.divmod(one.data(), 1, nullptr, a.data());
    }
    const int ebits = bignum_bit_count(e);
    for (int i = ebits - 1; i >= 0; --i) {
        mul_digits<D>(a.data(), mlen, a.data(), mlen, prod.data());
        div.divmod(prod.data(), 2 * mlen, nullptr, a.data());
        if ((e[1 + i / 16] >> (i % 16)) & 1) {
            mul_digits<D>(a.data(), mlen, b.data(), mlen, prod.data());
            div.divmod(prod.data(), 2 * mlen, nullptr, a.data());
        }
    }
    Bignum r = alloc_bignum(m16);
    for (int i = 0; i < m16; ++i)
        r[1 + i] = BignumInt(a[std::size_t(i / 2)] >> (16 * (i % 2)));
    trim(r);
    return r;
}

Bignum bignum_modinv(ConstBignum n, ConstBignum m)
{
    // Extended Euclid, tracking the sign of the coefficient separately since
    // the numbers are unsigned.
    if (significant_words(m) == 0) return nullptr;
    if (bignum_compare(m, bignum_one) == 0) return alloc_bignum(1);
    Bignum b = bignum_mod(n, m);
    trim(b);
    Bignum a = bignum_copy(m);
    Bignum x_prev = alloc_bignum(1);
    Bignum x = bignum_copy(bignum_one);
    int sign = 1;
    bool invertible = true;
    while (bignum_compare(b, bignum_one) != 0) {
        if (significant_words(b) == 0) {
            // gcd(n, m) > 1: no inverse.
            invertible = false;
            break;
        }
        Bignum t = alloc_bignum(b[0]);
        Bignum q = alloc_bignum(a[0]);
        bignum_divmod(a, b, t, q);
        trim(t);
        trim(q);
        Bignum x_new = bignum_mul_add(q, x, x_prev);
        bignum_free(q);
        bignum_free(a);
        a = b;
        b = t;
        bignum_free(x_prev);
        x_prev = x;
        x = x_new;
        sign = -sign;
    }
    bignum_free(a);
    bignum_free(b);
    bignum_free(x_prev);
    if (!invertible) {
        bignum_free(x);
        return nullptr;
    }
    if (x[0] == 0) {
        bignum_free(x);
        x = alloc_bignum(1);
    }
    Bignum r;
    if (sign < 0) {
        // m − x
        r = alloc_bignum(m[0]);
        std::int32_t borrow = 0;
        for (int i = 1; i <= m[0]; ++i) {
            const std::int32_t t = std::int32_t(m[i]) - (i <= x[0] ? x[i] : 0) - borrow;
            r[i] = BignumInt(t);
            borrow = t < 0 ? 1 : 0;
        }
        trim(r);
        bignum_free(x);
    } else {
        r = x;
        trim(r);
    }
    return r;
}

Bignum bignum_bit_mask(ConstBignum n)
{
    Bignum r = alloc_bignum(n[0]);
    const int top = significant_words(n);
    if (top == 0) return r;
    r[top] = BignumInt((1u << std::bit_width(unsigned(n[top]))) - 1);
    for (int i = 1; i < top; ++i)
        r[i] = 0xFFFF;
    return r;
}

Bignum bignum_power_of_two(int k)
{
    Bignum r = alloc_bignum(k / 16 + 1);
    r[1 + k / 16] = BignumInt(1u << (k % 16));
    return r;
}

} // namespace korvit
