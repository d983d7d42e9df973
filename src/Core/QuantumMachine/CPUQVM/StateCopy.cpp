/*
 * Copies one amplitude vector into another with a parallel loop, after checking memory for and
 * resizing the destination.
 */
#include "Core/QuantumMachine/CPUQVM/StateCopy.h"

#include <bit>

#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

template <typename T>
void copy_amplitudes(const std::vector<std::complex<T>>& from, std::vector<std::complex<T>>& to) {
    const size_t size = from.size();
    // A destination with enough capacity needs no new allocation, so reusing one skips the check.
    if (to.capacity() < size)
        Utils::require_memory(Utils::bytes_of(size, sizeof(std::complex<T>)), [&] {
            // The size is a power of two, so its trailing zeros give the qubit count: 8 amplitudes
            // give 3.
            return Utils::state_subject("a saved copy of a state", static_cast<size_t>(std::countr_zero(size)),
                                        sizeof(std::complex<T>));
        });
    detail::resize_resident(to, size);
    const std::complex<T>* src = from.data();
    // Taken after the resize, which may move the storage.
    std::complex<T>* dst = to.data();
    parallel_for(static_cast<long>(size), [=](long i) { dst[i] = src[i]; });
}

template void copy_amplitudes<double>(const std::vector<std::complex<double>>&, std::vector<std::complex<double>>&);
template void copy_amplitudes<float>(const std::vector<std::complex<float>>&, std::vector<std::complex<float>>&);

}  // namespace Veltra3
