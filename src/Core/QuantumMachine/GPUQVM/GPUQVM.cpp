/*
 * Resets traversal and result, then picks one execution path: noise takes precedence, deferred
 * measurement comes next, and shot-by-shot running is the fallback. Control flow clears the
 * optimise status before that choice.
 */
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"

namespace Veltra3 {

void GPUQVM::run(const QProg& program, size_t shots, const NoiseModel& model) {
    reset_traversal();
    const std::vector<QProgOperation>& ops = program.operation_list;
    pre_process_operations(ops);
    const size_t n = program.qubits_num();
    const bool noisy = model.is_enabled();
    if (program.control_flow) set_optimize_status(false);
    m_result.reset(n);
    if (noisy)
        run_noisy(program, n, shots, model);
    else if (is_optimize_measure())
        run_deferred(ops, n, shots);
    else
        run_per_shot(ops, program, n, shots, model);
}

}  // namespace Veltra3
