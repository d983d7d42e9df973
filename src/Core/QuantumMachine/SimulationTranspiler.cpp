/*
 * Keeps one process-wide transpiler that threads can replace and read without a lock.
 */
#include "Core/QuantumMachine/SimulationTranspiler.h"

#include <atomic>

namespace Veltra3 {

namespace {
std::atomic<SimulationTranspiler>& installed() {
    // Null until the first install; built on first use.
    static std::atomic<SimulationTranspiler> transpiler{nullptr};
    return transpiler;
}
}  // namespace

void install_simulation_transpiler(SimulationTranspiler transpiler) { installed().store(transpiler); }

SimulationTranspiler simulation_transpiler() { return installed().load(); }

}  // namespace Veltra3
