#pragma once
// Entry points of the CUDA kernels (GPUGatesWrapper.cu). Each returns the
// CUDA error code of its launches (0 on success) and leaves error texts and
// exceptions to the caller.
#include <cstdint>

#include "Core/QuantumMachine/GPUQVM/FunGates.h"

namespace QCuda::kernels {

int launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                std::uint64_t count, Geometry geometry, void* stream);

// Blocks of the first pass of the probability reduction; `scratch` holds
// kReduceBlocks + 1 doubles of device memory on the current device.
constexpr unsigned kReduceBlocks = 1024;
int measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, double* scratch, double* host_result,
                        void* stream);

int normalize(const GateFields& f, bool multi, std::uint64_t pairs, void* stream);

}  // namespace QCuda::kernels
