#include "lib/decimal_digits.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

__extension__ typedef unsigned __int128 Wide;

// The most digits after the point either conversion makes here: 10^17 times a 53-bit mantissa
// and a 64-bit integer part stays far inside 128 bits.
constexpr int kMaxPrecision = 17;
// The most bits an operand may have, so that twice a remainder still fits.
constexpr int kMaxBits = 126;

constexpr int kPowersOfTen = 39;

struct PowerTable {
    Wide values[kPowersOfTen];
    constexpr PowerTable() : values() {
        Wide power = 1;
        for (int k = 0; k < kPowersOfTen; ++k) {
            values[k] = power;
            power *= 10;
        }
    }
};
constexpr PowerTable kTen;

int BitLength(Wide value) {
    auto high = static_cast<uint64_t>(value >> 64);
    if (high)
        return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(static_cast<uint64_t>(value));
}

// A positive double as mantissa * 2^exponent, with the mantissa odd.
struct BinaryValue {
    uint64_t mantissa;
    int exponent;
};

BinaryValue Decompose(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value) & ~(uint64_t{1} << 63);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    int biased = static_cast<int>(bits >> 52);
    BinaryValue binary = biased == 0 ? BinaryValue{fraction, -1074}
                                     : BinaryValue{fraction | (uint64_t{1} << 52), biased - 1075};
    if (binary.mantissa) {
        int zeros = std::countr_zero(binary.mantissa);
        binary.mantissa >>= zeros;
        binary.exponent += zeros;
    }
    return binary;
}

// numerator / 2^shift rounded to the nearest integer, ties to the even one.
Wide RoundedShift(Wide numerator, int shift) {
    Wide quotient = numerator >> shift;
    Wide remainder = numerator & ((Wide{1} << shift) - 1);
    Wide half = Wide{1} << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1)))
        ++quotient;
    return quotient;
}

// numerator / denominator rounded to the nearest integer, ties to the even one.
Wide RoundedQuotient(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    Wide remainder = numerator - quotient * denominator;
    Wide rest = denominator - remainder;
    if (remainder > rest || (remainder == rest && (quotient & 1)))
        ++quotient;
    return quotient;
}

// Writes value with exactly count digits (leading zeros included), backwards from end.
void FixedWidthDigits(uint64_t value, int count, char* end) {
    for (int k = 0; k < count; ++k) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

char* DecimalText(uint64_t value, char* out) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    std::size_t count = static_cast<std::size_t>(end - first);
    std::memcpy(out, first, count);
    return out + count;
}

// The point and the decimals of a fraction given as precision digits.
char* Decimals(uint64_t fraction, int precision, char* out) {
    if (precision == 0)
        return out;
    *out++ = '.';
    FixedWidthDigits(fraction, precision, out + precision);
    return out + precision;
}

} // namespace

char* FixedDigits(double value, int precision, char* out) {
    if (precision < 0 || precision > kMaxPrecision)
        return nullptr;
    BinaryValue binary = Decompose(value);
    Wide scaled = 0; // the value times 10^precision, rounded
    if (binary.mantissa == 0) {
        scaled = 0;
    } else if (binary.exponent >= 0) {
        // An integer: nothing to round, but it has to fit 64 bits.
        if (BitLength(binary.mantissa) + binary.exponent > 64)
            return nullptr;
        scaled = (Wide{binary.mantissa} << binary.exponent) * kTen.values[precision];
    } else {
        Wide numerator = Wide{binary.mantissa} * kTen.values[precision];
        int shift = -binary.exponent;
        // Beyond that shift the value is far below one half of the last decimal: the numerator
        // has at most 110 bits.
        scaled = shift > kMaxBits ? 0 : RoundedShift(numerator, shift);
    }
    auto unit = static_cast<uint64_t>(kTen.values[precision]);
    auto whole = static_cast<uint64_t>(scaled / unit);
    auto fraction = static_cast<uint64_t>(scaled - Wide{whole} * unit);
    out = DecimalText(whole, out);
    return Decimals(fraction, precision, out);
}

char* ScientificDigits(double value, int precision, char* out) {
    if (precision < 0 || precision > kMaxPrecision)
        return nullptr;
    BinaryValue binary = Decompose(value);
    int exponent10 = 0;
    Wide digits = 0; // the precision + 1 significant digits
    if (binary.mantissa != 0) {
        // About log10(2) times the exponent of the highest bit: the decimal exponent or one off.
        int highBit = BitLength(binary.mantissa) - 1 + binary.exponent;
        exponent10 = (highBit * 78913) >> 18;
        int twosUp = binary.exponent > 0 ? binary.exponent : 0;
        int twosDown = binary.exponent < 0 ? -binary.exponent : 0;
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            int scale = precision - exponent10; // the digits are value * 10^scale
            int up = scale > 0 ? scale : 0;
            int down = scale < 0 ? -scale : 0;
            if (up >= kPowersOfTen || down >= kPowersOfTen ||
                BitLength(binary.mantissa) + twosUp + BitLength(kTen.values[up]) > kMaxBits ||
                twosDown + BitLength(kTen.values[down]) > kMaxBits)
                return nullptr;
            Wide numerator = (Wide{binary.mantissa} << twosUp) * kTen.values[up];
            Wide denominator = kTen.values[down] << twosDown;
            // A denominator that is a power of two divides by shifting.
            Wide truncated = down == 0 ? numerator >> twosDown : numerator / denominator;
            if (truncated >= kTen.values[precision + 1]) {
                ++exponent10;
            } else if (truncated < kTen.values[precision]) {
                --exponent10;
            } else {
                digits = down != 0       ? RoundedQuotient(numerator, denominator)
                         : twosDown == 0 ? numerator
                                         : RoundedShift(numerator, twosDown);
                found = true;
            }
        }
        if (!found)
            return nullptr;
        if (digits == kTen.values[precision + 1]) {
            // Rounded up to the next power of ten: 9.99...e+k becomes 1.00...e+(k+1).
            digits = kTen.values[precision];
            ++exponent10;
        }
    }
    auto unit = static_cast<uint64_t>(kTen.values[precision]);
    auto lead = static_cast<uint64_t>(digits / unit);
    out = DecimalText(lead, out);
    out = Decimals(static_cast<uint64_t>(digits - Wide{lead} * unit), precision, out);
    *out++ = 'e';
    *out++ = exponent10 < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent10 < 0 ? -exponent10 : exponent10);
    if (magnitude < 10)
        *out++ = '0';
    return DecimalText(magnitude, out);
}
