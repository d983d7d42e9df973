#pragma once
// Translation for chips whose native operations are RPHI rotations and CZ:
// Z rotations are never executed but kept as a per-qubit phase frame (a
// virtual Z rotation) that every later RPHI on the qubit takes as its axis
// phase, and a CZ may shift the frames of its two qubits by the chip's
// compensation angles of that pair.
//
// Why a frame is enough: RZ(phi) followed by RX(theta) equals
// RPHI(theta, -phi) followed by RZ(phi), so every Z rotation can be pushed to
// the end of the program, turning the axes of the rotations it passes; CZ
// commutes with Z rotations. The rotations left at the end are diagonal and
// do not change computational-basis probabilities.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// Per CZ pair (smaller qubit, larger qubit): the angles by which the frames
// of the smaller and of the larger qubit are lowered after the CZ.
using CompensationAngles = std::map<std::pair<size_t, size_t>, std::pair<double, double>>;

// Translates one gate against the frame (frame[q] is qubit q's axis phase);
// the dagger flag is not read. With f = frame[q] before the call:
//   X on q       -> RPHI(q; pi, f)
//   X1 on q      -> RPHI(q; pi/2, f)
//   RX(theta)    -> RPHI(q; theta, f)
//   RZ(phi)      -> the placeholder I(0), which callers drop; frame[q] -= phi
//   CZ on (a, b) -> a copy; with `use_compensation`, the angles (c1, c2) of
//                   (min, max) lower frame[min] by c1 and frame[max] by c2,
//                   and a pair without angles is refused with
//                   "invaild compensate qubit pair a, b" (gate order).
// Any other kind: std::runtime_error "decompose_to_RPhi: Not case <name>".
// A qubit outside the frame, or a missing qubit or angle, is refused with
// std::runtime_error; a refusal leaves the frame unchanged.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& frame, const CompensationAngles& compensation,
                        const bool& use_compensation);

}  // namespace Veltra3
