#pragma once
// One-qubit gates with many controls as one- and two-qubit gates.
//
// U4 angles of a 2x2 matrix M (d = det M): first = arg d / 2,
// second = arg m11 + arg m10 - arg d, third = 2 atan2(|m10|, |m00|),
// fourth = arg m11 - arg m10, so that
// M = e^(i first) RZ(second) RY(third) RZ(fourth), RZ(p) = diag(e^(-ip/2), e^(ip/2)).
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// The gate's 2x2 action on `target` when every control is 1, for a gate of
// determinant 1 with a real main or secondary diagonal (RX, RY, RZ by their
// angle; any other kind through `matrix(false)`). The controls are split in
// halves A, B and the result is S+ X_B S X_A S+ X_B S X_A (rightmost first),
// each half borrowing controls of the other as dirty ancillas. `n` is the
// size of `controls`; below 2 the result is the input gate unchanged. The
// gate's dagger flag is not applied. Throws "Unitary must have determinant 1."
// or "Matrix must have one real diagonal." on the matrix path.
std::vector<QGate> mcsu2_real_diagonal(const QGate& gate, int n, const std::vector<size_t>& controls,
                                       size_t target);

// The gate's 2x2 matrix (`matrix_expanded()`) on `target` controlled by all
// of `controls`, phase included: RZ, RY, RZ pieces and a controlled phase,
// each omitted when its angle is below 1e-8 (the identity gives []). The
// dagger flag is applied. A matrix that is not 2x2, or not unitary within
// 1e-6 in every entry of U^H U - I, is refused with std::invalid_argument
// naming the shape or that largest entry.
std::vector<QGate> single_unitary_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);

}  // namespace Veltra3
