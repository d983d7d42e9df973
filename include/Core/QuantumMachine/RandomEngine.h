#pragma once
// The process-wide uniform source of the simulation: collapsing
// measurements, Kraus branch choices and deferred shot sampling all draw
// from one std::mt19937_64, seeded once from the system clock on the first
// draw anywhere in the process and never reseeded there; a forked child
// seeds it anew (from the clock and its process id) at its first draw, so
// that children of one parent do not repeat one sequence.
#include <cstddef>

namespace Veltra3 {

// a + (b - a) * u as one fused multiply-add, u = x * 2^-64 for one 64-bit
// engine output x (the largest double below 1 when that rounds to 1), so the
// result lies in [a, b). Exactly one engine output per call. Draws are
// serialised by a mutex, so threads may call it concurrently.
double random_generator19937(double a = 0.0, double b = 1.0);

// out[0 .. count) = `count` draws of random_generator19937(a, b) in a row:
// one engine output each, mapped the same way, taken under one hold of the
// lock, so that a thread drawing many values does not queue once per value.
void random_generator19937_fill(double* out, size_t count, double a = 0.0, double b = 1.0);

}  // namespace Veltra3
