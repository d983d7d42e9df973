// The kernels of the GPU engine: one thread per group (a grid-stride loop
// covers group counts beyond one grid), the functor passed by value.
#include <cuda_runtime.h>

#include "GPUGatesWrapper.h"

namespace QCuda {

namespace {

__device__ inline std::uint64_t thread_index() {
    return static_cast<std::uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}
__device__ inline std::uint64_t thread_stride() { return static_cast<std::uint64_t>(gridDim.x) * blockDim.x; }

}  // namespace

// A state held whole by one GPU.
template <class Op>
__global__ void exec_gate_kernel(Op op, std::uint64_t total, std::uint64_t offset, std::uint64_t count) {
    const FlatAccess at{op.state};
    for (std::uint64_t i = thread_index(); i < count && i + offset < total; i += thread_stride())
        run_group(op, at, i + offset);
}

// A state spread over several GPUs, reached through the chunk table.
template <class Op>
__global__ void exec_gate_kernel_multi(Op op, std::uint64_t total, std::uint64_t offset, std::uint64_t count) {
    const ChunkAccess at{op.chunks};
    for (std::uint64_t i = thread_index(); i < count && i + offset < total; i += thread_stride())
        run_group(op, at, i + offset);
}

namespace {

constexpr unsigned kReduceThreads = 256;

// Block-wise sums of a thread's partial values, in a fixed order.
__device__ double block_sum(double value) {
    __shared__ double shared[kReduceThreads];
    shared[threadIdx.x] = value;
    __syncthreads();
    for (unsigned s = kReduceThreads / 2; s > 0; s >>= 1) {
        if (threadIdx.x < s) shared[threadIdx.x] += shared[threadIdx.x + s];
        __syncthreads();
    }
    return shared[0];
}

template <class A>
__global__ void measure_partials(MeasureOp op, A at, std::uint64_t pairs, double* partial) {
    double sum = 0.0;
    for (std::uint64_t i = thread_index(); i < pairs; i += thread_stride()) sum += op.probability(at, i);
    const double block = block_sum(sum);
    if (threadIdx.x == 0) partial[blockIdx.x] = block;
}

__global__ void sum_partials(const double* partial, unsigned n, double* out) {
    double sum = 0.0;
    for (unsigned i = threadIdx.x; i < n; i += blockDim.x) sum += partial[i];
    const double total = block_sum(sum);
    if (threadIdx.x == 0) *out = total;
}

template <class A>
__global__ void normalize_kernel(NormalizeOp op, A at, std::uint64_t pairs) {
    for (std::uint64_t i = thread_index(); i < pairs; i += thread_stride()) op.update(at, i);
}

unsigned reduce_grid(std::uint64_t pairs) {
    const std::uint64_t blocks = (pairs + kReduceThreads - 1) / kReduceThreads;
    return static_cast<unsigned>(blocks < kernels::kReduceBlocks ? (blocks == 0 ? 1 : blocks) : kernels::kReduceBlocks);
}

}  // namespace

namespace kernels {

int launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                std::uint64_t count, Geometry geometry, void* stream) {
    auto s = static_cast<cudaStream_t>(stream);
    visit_kind(kind, [&]<class Op>() {
        const Op op = as_op<Op>(f);
        if (multi)
            exec_gate_kernel_multi<Op><<<geometry.grid, geometry.block, 0, s>>>(op, total, offset, count);
        else
            exec_gate_kernel<Op><<<geometry.grid, geometry.block, 0, s>>>(op, total, offset, count);
    });
    return static_cast<int>(cudaGetLastError());
}

int measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, double* scratch, double* host_result,
                        void* stream) {
    auto s = static_cast<cudaStream_t>(stream);
    const MeasureOp op = as_op<MeasureOp>(f);
    const unsigned grid = reduce_grid(pairs);
    if (multi)
        measure_partials<<<grid, kReduceThreads, 0, s>>>(op, ChunkAccess{f.chunks}, pairs, scratch);
    else
        measure_partials<<<grid, kReduceThreads, 0, s>>>(op, FlatAccess{f.state}, pairs, scratch);
    cudaError_t e = cudaGetLastError();
    if (e != cudaSuccess) return static_cast<int>(e);
    sum_partials<<<1, kReduceThreads, 0, s>>>(scratch, grid, scratch + kReduceBlocks);
    e = cudaGetLastError();
    if (e != cudaSuccess) return static_cast<int>(e);
    e = cudaMemcpyAsync(host_result, scratch + kReduceBlocks, sizeof(double), cudaMemcpyDeviceToHost, s);
    if (e != cudaSuccess) return static_cast<int>(e);
    return static_cast<int>(cudaStreamSynchronize(s));
}

int normalize(const GateFields& f, bool multi, std::uint64_t pairs, void* stream) {
    auto s = static_cast<cudaStream_t>(stream);
    const NormalizeOp op = as_op<NormalizeOp>(f);
    const Geometry g = launch_geometry(pairs);
    if (multi)
        normalize_kernel<<<g.grid, g.block, 0, s>>>(op, ChunkAccess{f.chunks}, pairs);
    else
        normalize_kernel<<<g.grid, g.block, 0, s>>>(op, FlatAccess{f.state}, pairs);
    return static_cast<int>(cudaGetLastError());
}

}  // namespace kernels

}  // namespace QCuda
