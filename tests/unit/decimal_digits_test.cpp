// The exact %f and %e digits against the host's printf, over values chosen to hit the rounding
// ties, the powers of ten, the edges of the exact range and many random doubles.
#include "lib/decimal_digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

// Checks both conversions of value at precision against the host's printf; a conversion outside
// the exact range must say so by giving null. Counts the ones made exactly.
void ExpectHostDigits(double value, int precision, int* made) {
    const char* formats[] = {"%.*f", "%.*e"};
    for (int scientific = 0; scientific < 2; ++scientific) {
        char digits[kDecimalDigitsRoom];
        char* end =
            scientific ? ScientificDigits(value, precision, digits) : FixedDigits(value, precision, digits);
        if (!end)
            continue;
        ++*made;
        ASSERT_LE(end - digits, static_cast<std::ptrdiff_t>(sizeof digits));
        char expected[2048];
        std::snprintf(expected, sizeof expected, formats[scientific], precision, value);
        ASSERT_EQ(std::string(digits, end), expected)
            << formats[scientific] << " precision " << precision << " of " << std::hexfloat << value;
    }
}

TEST(DecimalDigits, ChosenValuesGiveTheHostDigits) {
    const double values[] = {0.0,
                             0.5,
                             1.5,
                             2.5,
                             0.125,
                             0.375,
                             0.05,
                             0.15,
                             0.25,
                             0.95,
                             0.995,
                             4.5,
                             5.5,
                             9.5,
                             99.5,
                             9.995,
                             99.995,
                             999999.5,
                             1234.5,
                             0.000125,
                             0.1,
                             0.2,
                             0.3,
                             1.0 / 3,
                             2.0 / 3,
                             123456789.0,
                             9007199254740993.0,
                             18446744073709551615.0,
                             1e-5,
                             9.9999999999999995e-5,
                             1e-10,
                             5e-7,
                             1e-15,
                             1e-16,
                             3e-17,
                             1e15,
                             1e16,
                             1e17,
                             1e18,
                             1e19,
                             1e20,
                             1e21,
                             1e22,
                             1e23,
                             1e300,
                             1e-300,
                             4.9406564584124654e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308};
    int made = 0;
    for (double value : values) {
        for (int precision = 0; precision <= 20; ++precision) {
            ExpectHostDigits(value, precision, &made);
            ExpectHostDigits(std::nextafter(value, 0.0), precision, &made);
            ExpectHostDigits(std::nextafter(value, INFINITY), precision, &made);
        }
    }
    EXPECT_GT(made, 2000); // most of these are in the exact range
}

TEST(DecimalDigits, RandomValuesGiveTheHostDigits) {
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<int> precisions(0, 18);
    int made = 0;
    for (int k = 0; k < 200000; ++k) {
        double value = 0.0;
        switch (k % 4) {
        case 0: // any bit pattern
            value = std::bit_cast<double>(random() & ~(uint64_t{1} << 63));
            break;
        case 1: // a full mantissa at the scales of everyday numbers
            value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 140) - 120);
            break;
        case 2: // eighths and halves: exact ties at small precisions
            value = static_cast<double>(random() % 2000000) / 8.0;
            break;
        default: // short decimals
            value = static_cast<double>(random() % 100000000) /
                    std::pow(10.0, static_cast<double>(random() % 12));
            break;
        }
        if (std::isfinite(value))
            ExpectHostDigits(value, precisions(random), &made);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(made, 150000);
}

TEST(DecimalDigits, PrecisionsBeyondTheExactRangeAreLeftToOthers) {
    char digits[kDecimalDigitsRoom];
    EXPECT_EQ(FixedDigits(1.5, 18, digits), nullptr);
    EXPECT_EQ(ScientificDigits(1.5, 18, digits), nullptr);
    EXPECT_EQ(FixedDigits(1e300, 6, digits), nullptr);
    EXPECT_EQ(ScientificDigits(1e-300, 6, digits), nullptr);
}

} // namespace
