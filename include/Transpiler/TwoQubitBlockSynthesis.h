#pragma once
// Re-synthesis of one block of gates on a qubit pair (the work unit of
// OptimizationPass::unitary_synthesis) and the tensor-product test and
// factorisation it uses.
//
// Basis of a block: its qubits sorted ascending, s0 < s1, s1 the more
// significant bit of the 4 x 4 index; A (x) B has A on s1 and B on s0.
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

// Handles blocks[index] of `dag`: when it holds at least two two-qubit gates
// and no gate that stays unfused (kinds above 54, projectors), writes its
// replacement into results[index] (at most two U4 gates for a tensor product,
// dropping factors that are the identity up to phase; else one ORACLE on
// (s0, s1)) and sets changed[index]. Reads the graph without changing it and
// writes nothing else, so blocks may run on different threads. A single-qubit
// gate on neither qubit of the block throws "unitary_synthesis error".
void task(DAGQCircuit& dag, const Block2q& block, int index, std::vector<QCircuit>& results,
          std::vector<char>& changed);

// Whether U is the Kronecker product of two 2 x 2 matrices: the rearrangement
// whose column k is the k-th 2 x 2 block read row by row has exactly one
// singular value above 1e-6.
bool is_tensor_product(const Eigen::Matrix4cd& U);

// Writes A, B with U = A (x) B up to rounding, B of determinant 1, for a U
// that is a tensor product of unitaries.
void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B);

}  // namespace Veltra3
