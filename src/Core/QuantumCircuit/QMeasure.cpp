/*
 * Builds the operation that measures one qubit into a classical bit.
 */
#include "Core/QuantumCircuit/QMeasure.h"

namespace Veltra3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit) : m_qubit(qubit.index), m_cbit(cbit) { m_operation_type = MEASURE_OPERATION; }

}  // namespace Veltra3
