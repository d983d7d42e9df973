#pragma once
// The state vector of an n-qubit register on one or several GPUs.
//
// The 2^n amplitudes are cut into consecutive slices, one per GPU, taken
// greedily in device-id order among the GPUs the registry marks free, each
// leaving `m_reserve_memory` bytes free. Every slice but the last holds a
// multiple of 32 amplitudes, so that the group ranges of neighbouring GPUs
// never overlap. Every GPU gets a non-blocking stream, a matrix buffer, a
// table of all slices (reached through peer access), and its own functors.
//
// Every public operation waits for the GPUs before it returns, checks every
// runtime call and throws std::runtime_error with the runtime's text. Gate
// arguments are checked here, at the engine's boundary: qubits below n,
// distinct, matrices of the size the kind reads.
//
// Each object owns the GPUs and peer links it took and returns only those
// when it ends; the runtime is the one installed when it was made
// (QCuda::runtime()). One object is driven by one thread at a time; objects
// on different threads take turns, operation by operation, since the
// registry, the peer links and the runtime are the process's.
//
// The static members act for the whole process: its attachment to the
// registry, every GPU it took and every peer link it enabled, whichever
// object took them. A state whose links they disabled enables them again
// before its next kernel; GPUs they returned stay in use by the states
// that hold them, and those states no longer return them.
#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/GateFunctors.h"

namespace QCuda {

// A candidate GPU of an allocation: its id and memory in bytes.
struct device_status {
    int device;
    std::size_t free;
    std::size_t total;
};

// One GPU holding a slice [offset, offset + count) of the state.
struct device_state {
    int device = 0;
    std::size_t count = 0;
    std::size_t offset = 0;
    Stream stream = nullptr;
    amplitude* data = nullptr;         // `count` amplitudes
    amplitude* matrix = nullptr;       // kMatrixBufferEntries amplitudes
    device_data_ptr* chunks = nullptr; // one record per GPU of the state
    std::shared_ptr<NormlizeFun> normlize_fun;
    std::shared_ptr<MeasureFun> measure_fun;
    std::shared_ptr<CORACLEFun> coracle_fun;
    std::map<Veltra3::GateType, std::shared_ptr<BaseGateFun>> gate_funs;
};

}  // namespace QCuda

class DeviceQPU {
public:
    using matrix_type = std::vector<std::complex<double>>;

    // Throws the runtime's text when it cannot count devices, and "can't
    // find gpu." when it counts none; the registry is not touched then.
    DeviceQPU();
    virtual ~DeviceQPU();
    DeviceQPU(const DeviceQPU&) = delete;
    DeviceQPU& operator=(const DeviceQPU&) = delete;

    int device_count();

    // Attaches the process to the registry (once) and clears the table's
    // fill mark, as every allocation does first.
    static void device_share();
    // Returns every GPU the process took to the registry and detaches;
    // nothing when not attached.
    static void uninit();
    // Enables peer access in both directions between every two GPUs the
    // process took that can reach each other, on the runtime installed now;
    // the links stay until device_unlink.
    static void device_links();
    // Disables every peer link of the process.
    static void device_unlink();
    // The clean-up for a process that ends on `signal_number`: device_unlink,
    // uninit, then the signal again with its default action, so that the
    // process ends as the signal ends it (never with status 0); a number
    // whose default action does not end the process ends it with status
    // 128 + the number, or 1 when the number is not a signal. Nothing
    // installs it as a handler. It takes locks and calls the runtime, so it
    // is not async-signal-safe: a program that wants it on a signal calls
    // it from ordinary code (a thread waiting in sigwait, say).
    [[noreturn]] static void abort(int signal_number);

    // Rebuilds the candidate list (device_status()) from the registry's
    // free entries below the device count: id, free and total bytes each.
    // Attaches to the registry when not attached.
    void device_status_init();

    // |0...0> of n qubits (empty `state`), or `state`, which must hold 2^n
    // amplitudes ("Error: init_state size." otherwise). The same qubit count
    // as the current allocation reuses it.
    void init_state(size_t n, const std::vector<std::complex<double>>& state);
    // The whole state, slices in order. A host copy beyond the memory
    // available is refused (Utils::MemoryLimitError) before it is made.
    void get_qstate(std::vector<std::complex<double>>& out);
    // Writes `name`, then, once every GPU has finished its work, one line
    // "(re,im)" per amplitude in index order, to standard output, flushing
    // after each line; nothing more without a state. The device buffer is
    // not read: any state of this engine is printed whole.
    void device_debug(const std::string& name, const QCuda::amplitude* buffer = nullptr);

    // Registry, memory check, split and per-GPU set-up for `amplitudes`
    // amplitudes; false when the free GPUs cannot hold them.
    bool device_data_alloc(size_t amplitudes);
    void device_data_unalloc();
    void device_data_init();
    bool init();

    // Gate `type` on `qubits` (controls first, the k targets last).
    // ORACLE takes its targets in any order (bit j of the matrix index is
    // the j-th listed target), at most 5.
    void exec_gate(Veltra3::GateType type, matrix_type& matrix, const std::vector<size_t>& qubits, size_t k,
                   bool dagger);
    // A dense matrix on `targets` under the controls, `qubits` holding the
    // controls first and the targets last.
    void exec_gate(Veltra3::GateType type, matrix_type& matrix, const std::vector<size_t>& targets,
                   const std::vector<size_t>& qubits, bool dagger);

    // Collapsing measurement of qubit q ("qubit measure error." for q >= n).
    bool qubit_measure(size_t q);
    void reset(size_t q);
    // Resizes `out` to 2^k (kept entries stay) and adds the probability of
    // every basis state into the bin of its bits on the listed qubits, the
    // first listed qubit being the bin's lowest bit.
    void probs_measure(const std::vector<size_t>& qubits, std::vector<double>& out);

    size_t qubit_num() const { return m_qubit_num; }
    const std::vector<QCuda::device_state*>& device_states() const { return m_device_states; }
    const std::vector<QCuda::device_status>& device_status() const { return m_device_status; }
    // Bytes left free on every GPU (300 MiB unless changed).
    void set_reserve_memory(size_t bytes) { m_reserve_memory = bytes; }

private:
    void check_initialised() const;
    // The slices in order into `out`, resized to their total.
    void download(std::vector<std::complex<double>>& out);
    void check_qubits(const std::vector<size_t>& qubits, const char* where) const;
    void exec_dense(matrix_type& matrix, std::vector<size_t> targets, const std::vector<size_t>& controls,
                    bool dagger);
    void launch(BaseGateFun& fun, QCuda::device_state& gpu, size_t k);
    void synchronize_all();
    // {id, free, total} of each listed device, into m_device_status.
    void collect_status(const std::vector<int>& ids);
    // Peer links between this object's GPUs, counted per link so that a
    // link another state uses stays enabled.
    void link_peers();
    void unlink_peers();
    // Enables this object's links again after device_unlink disabled them.
    void relink();
    void give_back();

    std::shared_ptr<QCuda::Runtime> m_runtime;
    size_t m_qubit_num = 0;
    size_t m_matrix_buffer_size = QCuda::kMatrixBufferEntries;
    bool m_initialized = false;
    int m_device_num = 0;
    size_t m_state_size = 0;
    size_t m_reserve_memory = 0x12C00000;  // 300 MiB
    std::vector<QCuda::device_state*> m_device_states;
    std::vector<QCuda::device_status> m_device_status;
    std::vector<int> m_taken;                      // registry entries this object holds
    unsigned m_taken_generation = 0;               // the registry's generation when they were taken
    std::vector<std::pair<int, int>> m_links;      // peer links this object enabled
    unsigned m_link_generation = 0;                // device_unlink calls when they were counted
};
