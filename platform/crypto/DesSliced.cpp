// Bit-sliced single DES (FIPS 46-3) for long ECB inputs.
//
// Design notes
//  1. A batch is 512 blocks. They are loaded as 64 rows of 8 blocks (one 512-bit register
//     each) and transposed within each 64-bit lane, so that register p holds bit position p
//     of every block of the batch. The permutations of DES (IP, E, P, the final one) are
//     then only a choice of registers, and a round is the eight S-boxes as logic on whole
//     registers: 512 blocks at the cost of one.
//  2. Each S-box output bit is a function of six inputs: eight functions of three of them
//     (one AVX-512 ternary-logic instruction each, its truth table worked out at compile
//     time from the S-box) and a tree of seven selections on the other three.
//  3. The key is the same for every block, so a round key bit is a register of all zeros
//     or all ones, XORed into the expanded half-block.
//  4. Only processors with AVX-512 F run this; Crypto.cpp asks available() and otherwise,
//     and for short inputs, uses libcrypto. The tests compare both on the same inputs.

#include "platform/crypto/DesSliced.h"

#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

namespace pcrypto::sliced {

namespace {

// The tables of the standard, with bits numbered from 1 (the leftmost bit of a block).
constexpr int kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};
constexpr int kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
constexpr int kPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};
constexpr int kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};
constexpr int kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
constexpr int kKeyShifts[16] = { 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1 };
constexpr std::uint8_t kSBoxes[8][4][16] = {
    { { 14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7 },
      { 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8 },
      { 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0 },
      { 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13 } },
    { { 15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10 },
      { 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5 },
      { 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15 },
      { 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9 } },
    { { 10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8 },
      { 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1 },
      { 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7 },
      { 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12 } },
    { { 7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15 },
      { 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9 },
      { 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4 },
      { 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14 } },
    { { 2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9 },
      { 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6 },
      { 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14 },
      { 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3 } },
    { { 12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11 },
      { 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8 },
      { 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6 },
      { 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13 } },
    { { 4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1 },
      { 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6 },
      { 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2 },
      { 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12 } },
    { { 13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7 },
      { 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2 },
      { 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8 },
      { 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11 } },
};

constexpr int kBlocksPerBatch = 512;
constexpr int kRowBytes = 64; // one register: 8 blocks

// Where bit `bit` (1..64) of a block sits in the 64-bit word of a little-endian load.
constexpr int wordPosition(int bit) {
    return 8 * ((bit - 1) / 8) + 7 - (bit - 1) % 8;
}

// The S-box output bit that P sends to each bit of f, inverted: for S-box output bit q
// (1..32), the bit of f (1..32) that it becomes.
constexpr std::array<int, 33> permutationTargets() {
    std::array<int, 33> target {};
    for (int i = 0; i < 32; ++i) {
        target[static_cast<std::size_t>(kPermutation[i])] = i + 1;
    }
    return target;
}
constexpr std::array<int, 33> kPermutationTarget = permutationTargets();

// The truth table of one output bit of an S-box as a function of its middle inputs
// x2, x3, x4, with x0, x1 and x5 fixed (x0 is the leftmost input bit), in the operand
// order of the ternary-logic instruction (x2 the most significant).
constexpr int levelOneTable(int box, int bit, int x0, int x1, int x5) {
    int table = 0;
    for (int middle = 0; middle < 8; ++middle) {
        int row = (x0 << 1) | x5;
        int column = (x1 << 3) | middle;
        int value = kSBoxes[box][row][column];
        table |= ((value >> (3 - bit)) & 1) << middle;
    }
    return table;
}

#define FW_SLICED __attribute__((target("avx512f")))

using Register = __m512i;
using Lanes = unsigned long long __attribute__((vector_size(64)));

// sel ? a : b, bit by bit.
FW_SLICED inline Register select(Register sel, Register a, Register b) {
    return _mm512_ternarylogic_epi64(sel, a, b, 0xCA);
}

template <int Box, int Bit, int X0, int X1, int X5>
FW_SLICED inline Register levelOne(const Register* x) {
    constexpr int table = levelOneTable(Box, Bit, X0, X1, X5);
    return _mm512_ternarylogic_epi64(x[2], x[3], x[4], table);
}

template <int Box, int Bit>
FW_SLICED inline Register sBoxBit(const Register* x) {
    Register r00 = select(x[1], levelOne<Box, Bit, 0, 1, 0>(x), levelOne<Box, Bit, 0, 0, 0>(x));
    Register r01 = select(x[1], levelOne<Box, Bit, 0, 1, 1>(x), levelOne<Box, Bit, 0, 0, 1>(x));
    Register r10 = select(x[1], levelOne<Box, Bit, 1, 1, 0>(x), levelOne<Box, Bit, 1, 0, 0>(x));
    Register r11 = select(x[1], levelOne<Box, Bit, 1, 1, 1>(x), levelOne<Box, Bit, 1, 0, 1>(x));
    return select(x[0], select(x[5], r11, r10), select(x[5], r01, r00));
}

// One S-box of a round: its six inputs from the expanded right half and the round key,
// its four outputs, through P, into the left half.
template <int Box>
FW_SLICED inline void sBox(const Register* right, Register* left, const std::uint64_t* roundKey) {
    Register x[6];
    for (int k = 0; k < 6; ++k) {
        x[k] = _mm512_xor_si512(right[kExpansion[6 * Box + k] - 1],
                                _mm512_set1_epi64(static_cast<long long>(roundKey[6 * Box + k])));
    }
    left[kPermutationTarget[4 * Box + 1] - 1] =
        _mm512_xor_si512(left[kPermutationTarget[4 * Box + 1] - 1], sBoxBit<Box, 0>(x));
    left[kPermutationTarget[4 * Box + 2] - 1] =
        _mm512_xor_si512(left[kPermutationTarget[4 * Box + 2] - 1], sBoxBit<Box, 1>(x));
    left[kPermutationTarget[4 * Box + 3] - 1] =
        _mm512_xor_si512(left[kPermutationTarget[4 * Box + 3] - 1], sBoxBit<Box, 2>(x));
    left[kPermutationTarget[4 * Box + 4] - 1] =
        _mm512_xor_si512(left[kPermutationTarget[4 * Box + 4] - 1], sBoxBit<Box, 3>(x));
}

// left ^= f(right, key).
FW_SLICED void feistel(const Register* right, Register* left, const std::uint64_t* roundKey) {
    sBox<0>(right, left, roundKey);
    sBox<1>(right, left, roundKey);
    sBox<2>(right, left, roundKey);
    sBox<3>(right, left, roundKey);
    sBox<4>(right, left, roundKey);
    sBox<5>(right, left, roundKey);
    sBox<6>(right, left, roundKey);
    sBox<7>(right, left, roundKey);
}

// Transposes each 64-bit lane of the 64 rows as a 64 x 64 bit matrix: afterwards bit r of
// row p is what bit p of row r was. Its own inverse.
FW_SLICED void transpose(Register* rows) {
    constexpr std::uint64_t kMasks[6] = { 0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull,
                                          0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull, 0x5555555555555555ull };
    int step = 32;
    for (std::uint64_t maskBits : kMasks) {
        const Register mask = _mm512_set1_epi64(static_cast<long long>(maskBits));
        for (int r = 0; r < 64; ++r) {
            if (r & step) {
                continue;
            }
            // Shifts through the compiler's vector type: GCC 12's shift intrinsics trip its
            // own uninitialised-value warning.
            Register t = _mm512_and_si512(_mm512_xor_si512(Register(Lanes(rows[r]) >> step), rows[r + step]), mask);
            rows[r + step] = _mm512_xor_si512(rows[r + step], t);
            rows[r] = _mm512_xor_si512(rows[r], Register(Lanes(t) << step));
        }
        step >>= 1;
    }
}

FW_SLICED void batch(const std::uint64_t (*roundKeys)[48], const std::uint8_t* in, std::uint8_t* out, int blocks) {
    alignas(64) Register rows[64];
    const int bytes = blocks * 8;
    for (int r = 0; r < 64; ++r) {
        const int offset = r * kRowBytes;
        if (offset + kRowBytes <= bytes) {
            rows[r] = _mm512_loadu_si512(in + offset);
        } else if (offset < bytes) {
            alignas(64) std::uint8_t partial[kRowBytes] = {};
            std::memcpy(partial, in + offset, static_cast<std::size_t>(bytes - offset));
            rows[r] = _mm512_load_si512(partial);
        } else {
            rows[r] = _mm512_setzero_si512();
        }
    }
    transpose(rows);

    Register halves[2][32];
    for (int i = 0; i < 32; ++i) {
        halves[0][i] = rows[wordPosition(kInitialPermutation[i])];
        halves[1][i] = rows[wordPosition(kInitialPermutation[32 + i])];
    }
    Register* left = halves[0];
    Register* right = halves[1];
    for (int round = 0; round < 16; ++round) {
        feistel(right, left, roundKeys[round]);
        std::swap(left, right);
    }
    // The output is the final permutation of R16 L16, the inverse of the initial one.
    for (int i = 0; i < 32; ++i) {
        rows[wordPosition(kInitialPermutation[i])] = right[i];
        rows[wordPosition(kInitialPermutation[32 + i])] = left[i];
    }

    transpose(rows);
    for (int r = 0; r < 64; ++r) {
        const int offset = r * kRowBytes;
        if (offset + kRowBytes <= bytes) {
            _mm512_storeu_si512(out + offset, rows[r]);
        } else if (offset < bytes) {
            alignas(64) std::uint8_t partial[kRowBytes];
            _mm512_store_si512(partial, rows[r]);
            std::memcpy(out + offset, partial, static_cast<std::size_t>(bytes - offset));
        }
    }
}

// The sixteen round keys, each bit as a word of all zeros or all ones, in the order the
// rounds use them.
void roundKeys(const std::uint8_t* key, bool decrypt, std::uint64_t (*keys)[48]) {
    int cd[56];
    for (int i = 0; i < 56; ++i) {
        int bit = kPermutedChoice1[i] - 1;
        cd[i] = (key[bit / 8] >> (7 - bit % 8)) & 1;
    }
    for (int round = 0; round < 16; ++round) {
        for (int shift = 0; shift < kKeyShifts[round]; ++shift) {
            int c0 = cd[0];
            int d0 = cd[28];
            for (int i = 0; i < 27; ++i) {
                cd[i] = cd[i + 1];
                cd[28 + i] = cd[29 + i];
            }
            cd[27] = c0;
            cd[55] = d0;
        }
        auto& target = keys[decrypt ? 15 - round : round];
        for (int i = 0; i < 48; ++i) {
            target[i] = cd[kPermutedChoice2[i] - 1] ? ~std::uint64_t { 0 } : 0;
        }
    }
}

} // namespace

bool available() {
    static const bool supported = __builtin_cpu_supports("avx512f");
    return supported;
}

void desEcb(const std::uint8_t* key, bool decrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    std::uint64_t keys[16][48];
    roundKeys(key, decrypt, keys);
    while (blocks > 0) {
        int count = blocks < kBlocksPerBatch ? static_cast<int>(blocks) : kBlocksPerBatch;
        batch(keys, in, out, count);
        in += count * 8;
        out += count * 8;
        blocks -= static_cast<std::size_t>(count);
    }
}

} // namespace pcrypto::sliced

#undef FW_SLICED
