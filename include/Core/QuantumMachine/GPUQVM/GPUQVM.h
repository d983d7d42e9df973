#pragma once
// The GPU virtual machine: the back-end adapter over the GPU engine with a
// run. Constructing it acquires the GPU runtime and throws when there is no
// usable device.
//
// Its run follows CPUQVM::run with these differences:
// - the pre-pass over the operations runs before the control-flow flag is
//   looked at, so it also visits programs with a branch or loop (a Kraus
//   node ahead of the first operation that ends deferral then fails with
//   "invalid node.");
// - no program is regrouped, whatever its size;
// - the result holds a copy of the final state and the engine keeps its own.
#include <cstddef>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace Veltra3 {

class GPUQVM : public QuantumState<QStateGPU> {
public:
    GPUQVM() = default;

    // Reads `program` and `model` where they are, without a copy.
    void run(const QProg& program, size_t shots, const NoiseModel& model = NoiseModel());
};

}  // namespace Veltra3
