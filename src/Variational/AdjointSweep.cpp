/*
 * Chooses the build of the block pass from the run-time kernel leaf, gives it a zeroed table with
 * one entry per part, slot and lane, then folds that table into one overlap per slot.
 */
#include "AdjointSweepKernel.h"

#include <vector>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"

namespace Veltra3::detail {

void sweep_block(const SweepBlock& block, std::complex<double>* psi, std::complex<double>* lambda, size_t n,
                 int threads, double* sums) {
    const KernelLeaf leaf = kernel_leaf();
    const size_t lanes = leaf == KernelLeaf::Avx512 ? kSweepLanesWide : kSweepLanes;
    const size_t k = block.qubits.size();
    // Rounded up so that a partly filled last chunk still counts: n = 3 and k = 2 leave 2 groups,
    // and (2 + 3) / 4 gives 1 chunk of four lanes.
    const auto chunks = static_cast<long>(((size_t{1} << (n - k)) + lanes - 1) / lanes);
    const auto parts = static_cast<size_t>(parallel_parts(chunks, threads));
    std::vector<double> partial(parts * block.slots * lanes, 0.0);
    const auto run = leaf == KernelLeaf::Avx512 ? sweep_avx512::run
                     : leaf == KernelLeaf::Avx2 ? sweep_avx2::run
                                                : sweep_portable::run;
    run(block.ops.data(), block.ops.size(), block.entries.data(), block.qubits.data(), k, psi, lambda, n, threads, block.slots,
        partial.data());
    for (size_t slot = 0; slot < block.slots; ++slot) {
        double total = 0.0;
        for (size_t part = 0; part < parts; ++part)
            for (size_t w = 0; w < lanes; ++w) total += partial[(part * block.slots + slot) * lanes + w];
        sums[slot] = total;
    }
}

}  // namespace Veltra3::detail
