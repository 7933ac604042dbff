#pragma once

#include <cstddef>
#include <cstdint>

// Single DES over many blocks at once, bit-sliced: 512 blocks go through the rounds
// together, one machine word per bit position, so that each S-box is a handful of logic
// instructions on wide registers instead of eight table lookups per block and round.
// Internal to the crypto library (Crypto.cpp takes it for long ECB inputs).
namespace pcrypto::sliced {

// Whether this processor has the instructions the sliced form needs (AVX-512 F).
bool available();

// ECB over whole blocks, no padding: `blocks` blocks from `in` to `out` (which may be the
// same place). The key is 8 bytes; its parity bits are ignored, as single DES does. Only
// to be called when available() answers true.
void desEcb(const std::uint8_t* key, bool decrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

} // namespace pcrypto::sliced
