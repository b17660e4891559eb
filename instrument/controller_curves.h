#pragma once

// Turn a MIDI source value into a parameter value in engine units through a
// controller-map source's range, curve and invert, and the parameter's range.
// Curves: 0 linear, 1 exponential, 2 logarithmic (anything else is linear).
// Note the argument order: the range's high end comes before its low end.

// 7-bit value 0..127.
float translateValue(int value, float high, float low, int curve, int invert,
                     float minimum, float maximum, bool logarithmic);

// 14-bit pitch-wheel value 0..16383; the range ends stay in 7-bit units.
float translateValue14bit(int value, float high, float low, int curve, int invert,
                          float minimum, float maximum, bool logarithmic);

// The Audio Unit build's forms: the linear curve divides by 127.00001 (16383.00001),
// and the range step is done in 32-bit fixed point (2^25 per range unit, the
// high end with its low 25 bits set, the product in single precision), so the
// position stays below 1 at the top of the range.
float translateValueFixedPoint(int value, float high, float low, int curve, int invert,
                               float minimum, float maximum, bool logarithmic);
float translateValue14bitFixedPoint(int value, float high, float low, int curve, int invert,
                                    float minimum, float maximum, bool logarithmic);
