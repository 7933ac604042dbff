#pragma once

#include <cstdint>

// Decimal text of numbers for the serializer, written straight into its output. Internal to
// the codec.

// Room that any of the writers below needs at `out`: they may write scratch bytes past the
// end of the text they return, within this.
inline constexpr int kJcNumberTextMaximum = 48;

// The decimal digits of the value, with a minus sign for a negative one. Returns the end.
char* JcWriteUnsigned(char* out, uint64_t value);
char* JcWriteSigned(char* out, int64_t value);

// Exactly what printf's "%.17g" writes for a finite double: the value rounded to 17
// significant digits (half to even), in fixed or exponent notation, trailing zeros dropped.
// Returns the end.
char* JcWriteDouble(char* out, double value);
