// Host harness of the gate functors: the same bodies the kernels run, over
// the same group ranges, in ascending order on the calling thread.
#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"

namespace QCuda {

namespace {

// Runs groups offset to offset + count - 1, cut off at total: with total 8, offset 6 and count 4,
// only groups 6 and 7 run.
template <class Op, class A>
void run_groups(const Op& op, const A& at, std::uint64_t total, std::uint64_t offset, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && i + offset < total; ++i) run_group(op, at, i + offset);
}

}  // namespace

void host_launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                      std::uint64_t count) {
    // The kind is resolved to a concrete functor type once, outside the loop, so the group loop
    // itself is compiled per functor and access type.
    visit_kind(kind, [&]<class Op>() {
        const Op op = as_op<Op>(f);
        if (multi)
            run_groups(op, ChunkAccess{f.chunks}, total, offset, count);
        else
            run_groups(op, FlatAccess{f.state}, total, offset, count);
    });
}

// Adds the pairs' probabilities in ascending order, which keeps rounding repeatable; zero pairs
// give 0.0.
double host_measure_probability(const GateFields& f, bool multi, std::uint64_t pairs) {
    const MeasureOp op = as_op<MeasureOp>(f);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < pairs; ++i)
        sum += multi ? op.probability(ChunkAccess{f.chunks}, i) : op.probability(FlatAccess{f.state}, i);
    return sum;
}

// Scales in place, pair by pair; the fields must already hold the factor and outcome.
void host_normalize(const GateFields& f, bool multi, std::uint64_t pairs) {
    const NormalizeOp op = as_op<NormalizeOp>(f);
    for (std::uint64_t i = 0; i < pairs; ++i) {
        if (multi)
            op.update(ChunkAccess{f.chunks}, i);
        else
            op.update(FlatAccess{f.state}, i);
    }
}

}  // namespace QCuda
