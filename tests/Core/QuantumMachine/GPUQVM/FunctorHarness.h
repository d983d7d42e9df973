#pragma once
// Drives the GPU gate functors on the host: a state held whole (one
// simulated GPU) or cut into slices chained by a chunk table (several), each
// slice running the groups of its range as the per-GPU launch does.
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/FunGates.h"
#include "Core/QuantumMachine/GPUQVM/GateFunctors.h"

namespace gpu_test {

using cd = std::complex<double>;

class FunctorHarness {
public:
    // `slices` empty: one slice holding the whole state; otherwise the
    // slice sizes, summing to the state size.
    FunctorHarness(const std::vector<cd>& state, std::vector<size_t> slices = {})
        : m_runtime({size_t{1} << 20}), m_size(state.size()), m_matrix(QCuda::kMatrixBufferEntries) {
        if (slices.empty()) slices = {state.size()};
        size_t offset = 0;
        for (const size_t count : slices) {
            m_slices.emplace_back(state.begin() + static_cast<long>(offset),
                                  state.begin() + static_cast<long>(offset + count));
            offset += count;
        }
        m_chunks.resize(m_slices.size());
        offset = 0;
        for (size_t i = 0; i < m_slices.size(); ++i) {
            m_chunks[i].count = m_slices[i].size();
            m_chunks[i].offset = offset;
            m_chunks[i].data = reinterpret_cast<QCuda::amplitude*>(m_slices[i].data());
            m_chunks[i].next = i + 1 < m_slices.size() ? &m_chunks[i + 1] : nullptr;
            offset += m_slices[i].size();
        }
    }

    bool multi() const { return m_slices.size() > 1; }

    // Binds `fun` to this state's buffers.
    void bind(BaseGateFun& fun) {
        auto* matrix = reinterpret_cast<QCuda::amplitude*>(m_matrix.data());
        if (multi())
            fun.set_ptr(m_runtime, m_chunks.data(), matrix);
        else
            fun.set_ptr(m_runtime, reinterpret_cast<QCuda::amplitude*>(m_slices[0].data()), matrix);
    }

    // Runs the prepared functor over every slice's group range, k targets.
    void run(const BaseGateFun& fun, uint32_t k) {
        const uint64_t groups = m_size >> k;
        for (const auto& c : m_chunks) {
            const QCuda::GroupRange r = QCuda::group_range(c.offset, c.count, k, groups);
            QCuda::host_launch_gate(fun.kind(multi()), fun.fields(), multi(), groups, r.offset, r.count);
        }
    }

    std::vector<cd> state() const {
        std::vector<cd> out;
        for (const auto& s : m_slices) out.insert(out.end(), s.begin(), s.end());
        return out;
    }

    QCuda::FakeRuntime& runtime() { return m_runtime; }

private:
    QCuda::FakeRuntime m_runtime;
    size_t m_size;
    std::vector<cd> m_matrix;
    std::vector<std::vector<cd>> m_slices;
    std::vector<QCuda::device_data_ptr> m_chunks;
};

}  // namespace gpu_test
