// The digits of RapidJSON's dtoa, Florian Loitsch's Grisu2 as Milo Yip wrote it for RapidJSON
// (MIT licence, Copyright (C) 2015 THL A29 Limited, a Tencent company, and Milo Yip), carried
// over step for step: Grisu2 may end on another last digit than the shortest form, and a trace
// written before keeps its bytes only with these digits.

#include "timeline/double_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kiv_package::detail {

namespace {

// A number f * 2^e with an integer significand of 64 bits. A double needs only 53 of them, and the
// spare bits take up the rounding error of the multiplications. The operators do not normalise
// their results.
struct DiyFp {
  std::uint64_t f = 0;
  int e = 0;

  static constexpr int kSignificandSize = 52;
  // Includes the 52 fraction bits because `f` is an integer: 1.0 has a biased exponent of 1023 and
  // becomes f = 2^52, e = 1023 - 1075 = -52.
  static constexpr int kExponentBias = 0x3FF + kSignificandSize;
  static constexpr int kMinExponent = -kExponentBias;
  static constexpr std::uint64_t kExponentMask = 0x7FF0000000000000;
  static constexpr std::uint64_t kSignificandMask = 0x000FFFFFFFFFFFFF;
  static constexpr std::uint64_t kHiddenBit = 0x0010000000000000;

  static DiyFp of(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    const int biased = static_cast<int>((bits & kExponentMask) >> kSignificandSize);
    const std::uint64_t significand = bits & kSignificandMask;
    if (biased != 0) return {significand + kHiddenBit, biased - kExponentBias};
    // Subnormals have no hidden bit and share the exponent of the smallest normal numbers, 1 -
    // 1075 = -1074.
    return {significand, kMinExponent + 1};
  }
  // Both sides must have the same exponent, and the left significand must not be the smaller, as
  // it is unsigned.
  DiyFp operator-(const DiyFp& rhs) const { return {f - rhs.f, e}; }
  DiyFp operator*(const DiyFp& rhs) const {
    const unsigned __int128 p = static_cast<unsigned __int128>(f) * rhs.f;
    std::uint64_t h = static_cast<std::uint64_t>(p >> 64);
    const auto l = static_cast<std::uint64_t>(p);
    // The low half is dropped, so its top bit decides whether the kept half is rounded up.
    if (l & (std::uint64_t{1} << 63)) ++h;  // rounding
    return {h, e + rhs.e + 64};
  }
  DiyFp normalize() const {
    // `f` must not be zero: the count would be 64, and a shift by the full width is undefined.
    const int s = std::countl_zero(f);
    return {f << s, e - s};
  }
  DiyFp normalize_boundary() const {
    DiyFp res = *this;
    // A boundary has one bit more than a double's significand, so the loop brings its top bit to
    // position 53, and the shift by 10 after it takes that bit to 63.
    while (!(res.f & (kHiddenBit << 1))) {
      res.f <<= 1;
      res.e--;
    }
    res.f <<= (64 - kSignificandSize - 2);
    res.e -= (64 - kSignificandSize - 2);
    return res;
  }
  // Gives the halfway points to the neighbouring doubles; digits for a number between them read
  // back as this value.
  void normalized_boundaries(DiyFp* minus, DiyFp* plus) const {
    const DiyFp pl = DiyFp{(f << 1) + 1, e - 1}.normalize_boundary();
    // At a power of two the neighbour below is only half as far away, so the lower boundary is a
    // quarter step down. For 1.0 it is 1 - 2^-54, while the upper one is 1 + 2^-53.
    DiyFp mi = (f == kHiddenBit) ? DiyFp{(f << 2) - 1, e - 2} : DiyFp{(f << 1) - 1, e - 1};
    // Put on the exponent of the upper boundary, so that the two can be subtracted later.
    mi.f <<= mi.e - pl.e;
    mi.e = pl.e;
    *plus = pl;
    *minus = mi;
  }
};

// 10^-348, 10^-340, ..., 10^340
constexpr std::uint64_t kCachedPowersF[] = {
    0xfa8fd5a0081c0288, 0xbaaee17fa23ebf76, 0x8b16fb203055ac76, 0xcf42894a5dce35ea, 0x9a6bb0aa55653b2d,
    0xe61acf033d1a45df, 0xab70fe17c79ac6ca, 0xff77b1fcbebcdc4f, 0xbe5691ef416bd60c, 0x8dd01fad907ffc3c,
    0xd3515c2831559a83, 0x9d71ac8fada6c9b5, 0xea9c227723ee8bcb, 0xaecc49914078536d, 0x823c12795db6ce57,
    0xc21094364dfb5637, 0x9096ea6f3848984f, 0xd77485cb25823ac7, 0xa086cfcd97bf97f4, 0xef340a98172aace5,
    0xb23867fb2a35b28e, 0x84c8d4dfd2c63f3b, 0xc5dd44271ad3cdba, 0x936b9fcebb25c996, 0xdbac6c247d62a584,
    0xa3ab66580d5fdaf6, 0xf3e2f893dec3f126, 0xb5b5ada8aaff80b8, 0x87625f056c7c4a8b, 0xc9bcff6034c13053,
    0x964e858c91ba2655, 0xdff9772470297ebd, 0xa6dfbd9fb8e5b88f, 0xf8a95fcf88747d94, 0xb94470938fa89bcf,
    0x8a08f0f8bf0f156b, 0xcdb02555653131b6, 0x993fe2c6d07b7fac, 0xe45c10c42a2b3b06, 0xaa242499697392d3,
    0xfd87b5f28300ca0e, 0xbce5086492111aeb, 0x8cbccc096f5088cc, 0xd1b71758e219652c, 0x9c40000000000000,
    0xe8d4a51000000000, 0xad78ebc5ac620000, 0x813f3978f8940984, 0xc097ce7bc90715b3, 0x8f7e32ce7bea5c70,
    0xd5d238a4abe98068, 0x9f4f2726179a2245, 0xed63a231d4c4fb27, 0xb0de65388cc8ada8, 0x83c7088e1aab65db,
    0xc45d1df942711d9a, 0x924d692ca61be758, 0xda01ee641a708dea, 0xa26da3999aef774a, 0xf209787bb47d6b85,
    0xb454e4a179dd1877, 0x865b86925b9bc5c2, 0xc83553c5c8965d3d, 0x952ab45cfa97a0b3, 0xde469fbd99a05fe3,
    0xa59bc234db398c25, 0xf6c69a72a3989f5c, 0xb7dcbf5354e9bece, 0x88fcf317f22241e2, 0xcc20ce9bd35c78a5,
    0x98165af37b2153df, 0xe2a0b5dc971f303a, 0xa8d9d1535ce3b396, 0xfb9b7cd9a4a7443c, 0xbb764c4ca7a44410,
    0x8bab8eefb6409c1a, 0xd01fef10a657842c, 0x9b10a4e5e9913129, 0xe7109bfba19c0c9d, 0xac2820d9623bf429,
    0x80444b5e7aa7cf85, 0xbf21e44003acdd2d, 0x8e679c2f5e44ff8f, 0xd433179d9c8cb841, 0x9e19db92b4e31ba9,
    0xeb96bf6ebadf77d9, 0xaf87023b9bf0ee6b};
// Binary exponents paired by index with the significands above. Entry 44 is 10^4: its significand
// is 40000 * 2^48 and its exponent -50, which gives 10000.
constexpr std::int16_t kCachedPowersE[] = {
    -1220, -1193, -1166, -1140, -1113, -1087, -1060, -1034, -1007, -980, -954, -927, -901, -874, -847,
    -821,  -794,  -768,  -741,  -715,  -688,  -661,  -635,  -608,  -582, -555, -529, -502, -475, -449,
    -422,  -396,  -369,  -343,  -316,  -289,  -263,  -236,  -210,  -183, -157, -130, -103, -77,  -50,
    -24,   3,     30,    56,    83,    109,   136,   162,   189,   216,  242,  269,  295,  322,  348,
    375,   402,   428,   455,   481,   508,   534,   561,   588,   614,  641,  667,  694,  720,  747,
    774,   800,   827,   853,   880,   907,   933,   960,   986,   1013, 1039, 1066};

// Picks the power of ten that brings a number of binary exponent `e` into the range `digit_gen`
// can split, and stores the negated decimal exponent to undo it. For 1.0 the boundary has e = -63,
// so dk is about 347.6, k is 348, the index 44, the power 10^4 and `k_out` -4.
DiyFp cached_power(int e, int* k_out) {
  const double dk = (-61 - e) * 0.30102999566398114 + 347;  // positive, so the ceiling is simple
  int k = static_cast<int>(dk);
  if (dk - k > 0.0) k++;
  // The table holds every eighth power only, hence the division by eight.
  const unsigned index = static_cast<unsigned>((k >> 3) + 1);
  *k_out = -(-348 + static_cast<int>(index << 3));
  return {kCachedPowersF[index], kCachedPowersE[index]};
}

void grisu_round(char* buffer, int len, std::uint64_t delta, std::uint64_t rest, std::uint64_t ten_kappa,
                 std::uint64_t wp_w) {
  // `rest` is how far the digits lie below the upper boundary, `wp_w` how far the value does. The
  // last digit is lowered while that stays inside the interval and gets nearer to the value. With
  // delta 100, rest 10, ten_kappa 20 and wp_w 45, rest moves to 30 and then 50, ending 5 away
  // instead of 35.
  while (rest < wp_w && delta - rest >= ten_kappa &&
         (rest + ten_kappa < wp_w || wp_w - rest > rest + ten_kappa - wp_w)) {
    buffer[len - 1]--;
    rest += ten_kappa;
  }
}

unsigned decimal_digits(std::uint32_t n) {
  unsigned digits = 1;
  // Zero counts as one digit. Stopping at nine keeps `bound` at 10^9 or less, which fits 32 bits.
  for (std::uint32_t bound = 10; digits < 9 && n >= bound; bound *= 10) ++digits;
  return digits;
}

void digit_gen(const DiyFp& w, const DiyFp& mp, std::uint64_t delta, char* buffer, int* len, int* k) {
  static constexpr std::uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                             1000000000};
  // The value 1 in the scale of `mp`: the bits above it are the integer part p1, those below the
  // fraction p2.
  const DiyFp one{std::uint64_t{1} << -mp.e, mp.e};
  const DiyFp wp_w = mp - w;
  auto p1 = static_cast<std::uint32_t>(mp.f >> -one.e);
  std::uint64_t p2 = mp.f & (one.f - 1);
  unsigned kappa = decimal_digits(p1);
  *len = 0;
  while (kappa > 0) {
    const std::uint32_t divisor = kPow10[kappa - 1];
    const std::uint32_t d = p1 / divisor;
    p1 %= divisor;
    // A zero is dropped only while nothing has been written, so zeros inside the number stay.
    if (d || *len) buffer[(*len)++] = static_cast<char>('0' + d);
    kappa--;
    const std::uint64_t tmp = (static_cast<std::uint64_t>(p1) << -one.e) + p2;
    // What is left fits in the interval, so the digits so far are enough, and the `kappa` places
    // not written go into the exponent. For 1.0 scaled to 10000 this happens after the "1", with
    // kappa 4, and k becomes -4 + 4 = 0.
    if (tmp <= delta) {
      *k += static_cast<int>(kappa);
      grisu_round(buffer, *len, delta, tmp, static_cast<std::uint64_t>(kPow10[kappa]) << -one.e, wp_w.f);
      return;
    }
  }
  for (;;) {
    // For the fraction, the remainder and the interval are scaled up by ten instead of scaling the
    // divisor down.
    p2 *= 10;
    delta *= 10;
    const char d = static_cast<char>(p2 >> -one.e);
    if (d || *len) buffer[(*len)++] = static_cast<char>('0' + d);
    p2 &= one.f - 1;
    // Unsigned, so it wraps below zero here; the casts to int read it back as -1, -2 and so on.
    kappa--;
    if (p2 < delta) {
      *k += static_cast<int>(kappa);
      const int index = -static_cast<int>(kappa);
      // The distance to the value needs the same scaling as `p2` and `delta`. From nine fraction
      // digits on, 0 is passed, and the rounding loop then leaves the last digit alone.
      grisu_round(buffer, *len, delta, p2, one.f, wp_w.f * (index < 9 ? kPow10[index] : 0));
      return;
    }
  }
}

// Needs a finite value above zero. The digits are written without a terminator, and the value is
// digits * 10^k.
void grisu2(double value, char* buffer, int* length, int* k) {
  const DiyFp v = DiyFp::of(value);
  DiyFp w_m, w_p;
  v.normalized_boundaries(&w_m, &w_p);
  const DiyFp c_mk = cached_power(w_p.e, k);
  const DiyFp w = v.normalize() * c_mk;
  DiyFp wp = w_p * c_mk;
  DiyFp wm = w_m * c_mk;
  // Each bound moves inwards by one unit, to cover the rounding error of the products.
  wm.f++;
  wp.f--;
  digit_gen(w, wp, wp.f - wm.f, buffer, length, k);
}

char* write_exponent(int k, char* buffer) {
  if (k < 0) {
    *buffer++ = '-';
    k = -k;
  }
  return std::to_chars(buffer, buffer + 4, k).ptr;
}

// RapidJSON's Prettify with its default of 324 decimal places, where no truncation happens.
char* prettify(char* buffer, int length, int k) {
  const int kk = length + k;  // 10^(kk-1) <= v < 10^kk
  // Digits "12" with k = 3 become "12000.0".
  if (0 <= k && kk <= 21) {
    for (int i = length; i < kk; i++) buffer[i] = '0';
    buffer[kk] = '.';
    buffer[kk + 1] = '0';
    return &buffer[kk + 2];
  }
  // Digits "1234" with k = -2 give kk = 2 and "12.34"; the tail moves first to make room for the
  // point.
  if (0 < kk && kk <= 21) {
    std::memmove(&buffer[kk + 1], &buffer[kk], static_cast<std::size_t>(length - kk));
    buffer[kk] = '.';
    return &buffer[length + 1];
  }
  // Digits "12" with k = -5 give kk = -3 and offset 5, so "0.00012".
  if (-6 < kk && kk <= 0) {
    const int offset = 2 - kk;
    std::memmove(&buffer[offset], &buffer[0], static_cast<std::size_t>(length));
    buffer[0] = '0';
    buffer[1] = '.';
    for (int i = 2; i < offset; i++) buffer[i] = '0';
    return &buffer[length + offset];
  }
  if (length == 1) {
    buffer[1] = 'e';
    return write_exponent(kk - 1, &buffer[2]);
  }
  // Digits "1234" with k = 20 give "1.234e23"; the exponent has neither a plus sign nor padding.
  std::memmove(&buffer[2], &buffer[1], static_cast<std::size_t>(length - 1));
  buffer[1] = '.';
  buffer[length + 1] = 'e';
  return write_exponent(kk - 1, &buffer[length + 2]);
}

}  // namespace

void append_json_double(std::string& out, double value) {
  char buffer[32];
  char* start = buffer;
  // Zero has no leading bit to normalise, so it never reaches `grisu2`. It compares equal to -0.0,
  // so the sign has to be read from the bit.
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  if (value < 0) {
    *start++ = '-';
    value = -value;
  }
  int length = 0, k = 0;
  grisu2(value, start, &length, &k);
  const char* end = prettify(start, length, k);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void append_short_double(std::string& out, double value) {
  // The shortest digits, then {fmt}'s choice: fixed for decimal exponents from -4 to 15.
  char digits[32];
  const auto scientific = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
  const std::string_view text(digits, scientific.ptr);
  const std::size_t e = text.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  std::string_view mantissa = text.substr(0, e);
  const bool negative = mantissa.front() == '-';
  if (negative) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string significant;
  for (char c : mantissa) {
    if (c != '.') significant.push_back(c);
  }
  const int count = static_cast<int>(significant.size());
  if (exponent < -4 || exponent >= 16) {
    out.push_back(significant[0]);
    if (count > 1) out.append(".").append(significant, 1);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent gets at least two digits, as in "1e-05".
    if (magnitude < 10) out.push_back('0');
    out.append(std::to_string(magnitude));
    return;
  }
  if (exponent < 0) {
    // Digits "125" with exponent -3 take two zeros after the point: "0.00125".
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(significant);
  } else if (count <= exponent + 1) {
    // Digits "15" with exponent 3 are filled up to four places, "1500", with no point.
    out.append(significant).append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    // Digits "125" with exponent 1 are split after two: "12.5".
    out.append(significant, 0, static_cast<std::size_t>(exponent + 1)).append(".").append(significant, exponent + 1);
  }
}

}  // namespace kiv_package::detail
