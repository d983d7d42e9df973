/*
 * Runs quantum gates and measurements on a state vector that is split over one or more GPUs.
 * init_state takes free GPUs from the registry, gives each a contiguous slice and binds a set of
 * gate functors per GPU. exec_gate and exec_dense then hand qubits and matrix to each GPU's
 * functor, launch that GPU's share of the groups and wait for all streams. With several GPUs, peer
 * links open the slices to one another; they are counted process-wide because engines share them.
 * Gates and measurements throw until init_state has allocated a state.
 */
#include "Core/QuantumMachine/GPUQVM/DeviceQPU.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>

#include <signal.h>

#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Utils/ForkRenewal.h"
#include "Utils/MemoryCheck.h"

using Veltra3::GateType;
using cd = std::complex<double>;

namespace {

// Kinds that get a functor on every GPU (the per-GPU table).
constexpr GateType kTableKinds[] = {
    GateType::S,    GateType::P,    GateType::T,     GateType::U1,   GateType::RZ,   GateType::Z1,   GateType::H,
    GateType::X,    GateType::Y,    GateType::Z,     GateType::I,    GateType::BARRIER, GateType::P0, GateType::P1,
    GateType::RX,   GateType::RY,   GateType::U2,    GateType::U3,   GateType::U4,   GateType::X1,   GateType::Y1,
    GateType::RPHI, GateType::CP,   GateType::CZ,    GateType::CNOT, GateType::CU,   GateType::SWAP, GateType::ISWAP,
    GateType::SQISWAP, GateType::P00, GateType::P11, GateType::RXX, GateType::RYY, GateType::RZZ, GateType::RZX,
    GateType::MS,   GateType::ORACLE,
};

// Kinds whose functors read no matrix.
bool reads_no_matrix(GateType t) {
    // Decides in exec_gate whether the matrix size is checked: these kinds may come with a matrix
    // of any size, even an empty one.
    switch (t) {
        case GateType::X:
        case GateType::Y:
        case GateType::Z:
        case GateType::S:
        case GateType::H:
        case GateType::I:
        case GateType::BARRIER:
        case GateType::CNOT:
        case GateType::CZ:
        case GateType::SWAP: return true;
        default: return false;
    }
}

// Each enabled peer link (from, to) of the process: its users, and the
// runtime that enabled it. A link is disabled when its last user lets it go.
struct LinkUse {
    int users = 0;
    std::shared_ptr<QCuda::Runtime> runtime;
};
using Link = std::pair<int, int>;

std::map<Link, LinkUse> g_link_users;

std::map<Link, LinkUse>& link_users() { return g_link_users; }

// The links DeviceQPU::device_links enabled, each one user of its link.
std::set<Link> g_process_links;

std::set<Link>& process_links() { return g_process_links; }

// Rises at every DeviceQPU::device_unlink, which drops every user count.
unsigned g_link_generation = 0;

unsigned& link_generation() { return g_link_generation; }

// Only the first user touches the driver; later ones just raise the count. The call changes the
// runtime's current device when it enables a link, so callers must select their device again
// afterwards.
void add_link_user(const Link& link, const std::shared_ptr<QCuda::Runtime>& runtime) {
    LinkUse& use = link_users()[link];
    if (use.users == 0) {
        try {
            runtime->set_device(link.first);
            runtime->enable_peer_access(link.second);
        } catch (...) {
            // Removes the entry that operator[] has just created, since a failed link must not
            // stay behind with zero users.
            link_users().erase(link);
            throw;
        }
        // Kept so that the link is later disabled through the runtime that enabled it, even if
        // another one has been installed since.
        use.runtime = runtime;
    }
    ++use.users;
}

constexpr size_t kSliceQuantum = 32;  // amplitudes of the largest group (5 targets)
constexpr size_t kMaxQubits = 58;     // 2^58 amplitudes of 16 bytes fill the 64-bit byte count

// Every engine of the process shares the registry, the peer-link counts
// and the runtime (whose current device and reduction scratch are state of
// its own): each public operation holds this lock, so that engines driven
// by several threads take turns. Recursive: operations call one another.
// Held across fork(): a child finds all of it whole.
constinit std::recursive_mutex g_engine_lock;
[[maybe_unused]] const bool g_engine_lock_renewed =
    Veltra3::detail::renew_in_forked_child<g_engine_lock>(Veltra3::detail::ForkOrder::gpu_engine);

std::recursive_mutex& engine_lock() { return g_engine_lock; }
using EngineTurn = std::lock_guard<std::recursive_mutex>;

// Formats the list for error messages: {0, 3} gives "[0, 3]".
std::string list_text(const std::vector<size_t>& v) {
    std::string s;
    for (const size_t x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return "[" + s + "]";
}

}  // namespace

// The runtime is fixed here for the engine's lifetime. Its buffers and streams belong to that
// runtime, so a later install_runtime must not change it under them.
DeviceQPU::DeviceQPU() : m_runtime(QCuda::runtime()) {
    const EngineTurn turn(engine_lock());
    if (device_count() < 1) throw std::runtime_error("can't find gpu.");
}

DeviceQPU::~DeviceQPU() {
    const EngineTurn turn(engine_lock());
    try {
        device_data_unalloc();
    } catch (const std::exception&) {
        // Nothing to report to at destruction; the GPUs went back regardless.
    }
}

// Also refreshes m_device_num, which device_data_alloc and device_status_init pass to the
// registry.
int DeviceQPU::device_count() {
    const EngineTurn turn(engine_lock());
    return m_device_num = m_runtime->device_count();
}

void DeviceQPU::device_share() {
    const EngineTurn turn(engine_lock());
    QCuda::GpuRegistry::instance().device_share();
}

void DeviceQPU::uninit() {
    const EngineTurn turn(engine_lock());
    QCuda::GpuRegistry::instance().uninit();
}

// Links the GPUs now taken in the registry, in both directions, and keeps those links enabled
// independently of any engine: the user counted here goes away only in device_unlink.
void DeviceQPU::device_links() {
    const EngineTurn turn(engine_lock());
    const std::shared_ptr<QCuda::Runtime> runtime = QCuda::runtime();
    std::vector<int> ids;
    for (const auto& [id, holders] : QCuda::GpuRegistry::instance().taken()) ids.push_back(id);
    for (const int a : ids)
        for (const int b : ids) {
            // A link already in process_links is skipped, so repeated calls count one user, not
            // several.
            if (a == b || process_links().count({a, b}) != 0 || !runtime->can_access_peer(a, b)) continue;
            add_link_user({a, b}, runtime);
            process_links().insert({a, b});
        }
}

// Disables every link whatever its count. Engines still holding links notice the raised
// generation: relink enables them again before the next gate or measurement, and unlink_peers
// skips them.
void DeviceQPU::device_unlink() {
    const EngineTurn turn(engine_lock());
    std::exception_ptr first;
    for (const auto& [link, use] : link_users()) {
        try {
            use.runtime->set_device(link.first);
            use.runtime->disable_peer_access(link.second);
        } catch (...) {
            // One failing link must not keep the others enabled, so the loop goes on and the first
            // error is rethrown once the bookkeeping is cleared.
            if (!first) first = std::current_exception();
        }
    }
    link_users().clear();
    process_links().clear();
    ++link_generation();
    if (first) std::rethrow_exception(first);
}

// Drops the peer links, returns the GPUs and ends the process by the given signal. A number that
// is no signal skips the raise; the exit code is then 1, or 128 plus the number if it lies in 1 to
// 127, so 15 would give 143.
void DeviceQPU::abort(int signal_number) {
    // Whatever fails here, the process still ends, and ends as the signal
    // ends it.
    try {
        device_unlink();
    } catch (...) {
    }
    try {
        uninit();
    } catch (...) {
    }
    if (signal_number > 0 && signal_number < NSIG) {
        // With a handler still installed, raise would run that handler instead of the default
        // action.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
        // The caller may have the signal blocked (a thread that waits for
        // it in sigwait does); a blocked signal raised here would not end
        // the process.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(signal_number);
    }
    // The default action ignores the signal or only stops the process.
    std::_Exit(signal_number > 0 && signal_number < 128 ? 128 + signal_number : 1);
}

void DeviceQPU::device_status_init() {
    const EngineTurn turn(engine_lock());
    collect_status(QCuda::GpuRegistry::instance().free_ids(m_device_num));
}

void DeviceQPU::collect_status(const std::vector<int>& ids) {
    m_device_status.clear();
    for (const int id : ids) {
        // memory_info reports on the current device, so each GPU is selected before it is asked.
        m_runtime->set_device(id);
        const QCuda::MemoryInfo info = m_runtime->memory_info();
        m_device_status.push_back({id, info.free, info.total});
    }
}

// The slices exist from device_data_alloc until device_data_unalloc.
void DeviceQPU::check_initialised() const {
    if (m_device_states.empty()) throw std::runtime_error("the GPU state is not initialised");
}

// Compares each qubit with those before it, so {1, 3, 1} fails at its third entry. An empty list
// passes. A list that passes has at most m_qubit_num entries, which bounds the shifts computed
// from its length.
void DeviceQPU::check_qubits(const std::vector<size_t>& qubits, const char* where) const {
    for (size_t i = 0; i < qubits.size(); ++i) {
        if (qubits[i] >= m_qubit_num)
            throw std::runtime_error(std::string(where) + ": qubit " + std::to_string(qubits[i]) +
                                     " is not below the state's " + std::to_string(m_qubit_num) + " qubits");
        for (size_t j = 0; j < i; ++j)
            if (qubits[j] == qubits[i])
                throw std::runtime_error(std::string(where) + ": qubit " + std::to_string(qubits[i]) +
                                         " is listed twice in " + list_text(qubits));
    }
}

// Leaves the last GPU of the state current, so code that follows must select its own device.
void DeviceQPU::synchronize_all() {
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        m_runtime->stream_synchronize(s->stream);
    }
}

// ---- allocation -------------------------------------------------------------

bool DeviceQPU::device_data_alloc(size_t amplitudes) {
    const EngineTurn turn(engine_lock());
    if (amplitudes == 0) return false;
    device_share();
    QCuda::GpuRegistry& registry = QCuda::GpuRegistry::instance();

    std::vector<std::pair<int, size_t>> plan;  // (device, amplitudes)
    // The split is worked out inside the registry's callback, from the ids it offers as free. The
    // callback fills plan as a side effect and returns the chosen ids; an empty list means that
    // the free memory cannot hold the whole state.
    m_taken = registry.take(m_device_num, [&](const std::vector<int>& free_ids) {
        collect_status(free_ids);
        // Greedy split in device-id order; every slice but the last is
        // rounded down to whole groups of 32 amplitudes.
        size_t remaining = amplitudes;
        for (const QCuda::device_status& s : m_device_status) {
            if (remaining == 0) break;
            // Both sides are in amplitudes of 16 bytes. The test comes first because the
            // subtraction is unsigned and would wrap on a GPU with less free memory than the
            // reserve.
            const size_t capacity = s.free >= m_reserve_memory + 16 ? (s.free - m_reserve_memory) / 16 : 0;
            size_t count = std::min(capacity, remaining);
            // With 1024 amplitudes and room for 700 on the first GPU, the slice becomes 700 - 28 =
            // 672, leaving 352 for the next. The slice that takes all the rest stays unrounded, so
            // small states work too.
            if (count < remaining) count -= count % kSliceQuantum;
            // Fewer than 32 amplitudes of room round down to nothing, and the GPU is left out.
            if (count == 0) continue;
            plan.emplace_back(s.device, count);
            remaining -= count;
        }
        std::vector<int> ids;
        if (remaining != 0) {
            plan.clear();
            return ids;
        }
        for (const auto& [id, count] : plan) ids.push_back(id);
        return ids;
    });
    // Lets give_back tell whether the registry was reset after these GPUs were taken.
    m_taken_generation = registry.generation();
    if (plan.empty()) return false;

    try {
        size_t offset = 0;
        for (const auto& [id, count] : plan) {
            m_runtime->set_device(id);
            auto* s = new QCuda::device_state();
            // Stored before it is filled, so that device_data_unalloc finds it if a later step
            // throws.
            m_device_states.push_back(s);
            s->device = id;
            s->count = count;
            s->offset = offset;
            offset += count;
            s->stream = m_runtime->stream_create();
            s->data = static_cast<QCuda::amplitude*>(m_runtime->allocate(count * sizeof(cd)));
            m_runtime->zero_async(s->data, count * sizeof(cd), s->stream);
            s->matrix = static_cast<QCuda::amplitude*>(m_runtime->allocate(m_matrix_buffer_size * sizeof(cd)));
            m_runtime->zero_async(s->matrix, m_matrix_buffer_size * sizeof(cd), s->stream);
            // One record per slice of the whole state, not just this GPU's own.
            s->chunks = static_cast<QCuda::device_data_ptr*>(
                m_runtime->allocate(plan.size() * sizeof(QCuda::device_data_ptr)));
        }
        // Each GPU's own table of every slice, chained inside that table.
        for (QCuda::device_state* k : m_device_states) {
            // For slices of 672 and 352 amplitudes the records hold offsets 0 and 672.
            std::vector<QCuda::device_data_ptr> records(m_device_states.size());
            for (size_t f = 0; f < records.size(); ++f) {
                records[f].count = m_device_states[f]->count;
                records[f].offset = m_device_states[f]->offset;
                records[f].data = m_device_states[f]->data;
                // The links are addresses inside GPU k's own copy of the table, which is why the
                // records are rebuilt for each GPU.
                records[f].next = f + 1 < records.size() ? k->chunks + f + 1 : nullptr;
            }
            m_runtime->set_device(k->device);
            m_runtime->copy_async(k->chunks, records.data(), records.size() * sizeof(QCuda::device_data_ptr),
                                  QCuda::CopyKind::HostToDevice, k->stream);
            // The wait belongs inside the loop: records is the source of the copy and dies at the
            // end of this iteration.
            m_runtime->stream_synchronize(k->stream);
        }
        synchronize_all();
        link_peers();
    } catch (...) {
        // An error of the cleanup is swallowed so that the caller gets the one that caused it.
        try {
            device_data_unalloc();
        } catch (const std::exception&) {
        }
        throw;
    }
    return true;
}

// Enables each ordered pair of the state's GPUs, so three GPUs make six links. A single slice
// needs none.
void DeviceQPU::link_peers() {
    m_link_generation = link_generation();
    if (m_device_states.size() < 2) return;
    for (size_t i = 0; i < m_device_states.size(); ++i)
        for (size_t j = 0; j < m_device_states.size(); ++j) {
            if (i == j) continue;
            const int a = m_device_states[i]->device, b = m_device_states[j]->device;
            if (!m_runtime->can_access_peer(a, b))
                throw std::runtime_error("GPU " + std::to_string(a) + " cannot access the memory of GPU " +
                                         std::to_string(b) + "; a state spread over both is refused");
            // Counted first and noted in m_links second, so that after a throw unlink_peers
            // releases only links that were really counted.
            add_link_user({a, b}, m_runtime);
            m_links.emplace_back(a, b);
        }
}

// Restores this engine's links after a device_unlink. It may change the current device, so callers
// run it before they select a GPU.
void DeviceQPU::relink() {
    if (m_links.empty() || m_link_generation == link_generation()) return;
    for (const Link& link : m_links) add_link_user(link, m_runtime);
    m_link_generation = link_generation();
}

void DeviceQPU::unlink_peers() {
    std::exception_ptr first;
    // After a device_unlink that this object has not relinked since, it
    // counts as no link's user.
    if (m_link_generation == link_generation()) {
        for (const Link& link : m_links) {
            auto it = link_users().find(link);
            // Other users remain while the count is above zero, and the link then stays enabled.
            if (it == link_users().end() || --it->second.users > 0) continue;
            // Taken out before the erase, which destroys the entry that holds it.
            const std::shared_ptr<QCuda::Runtime> runtime = std::move(it->second.runtime);
            link_users().erase(it);
            try {
                runtime->set_device(link.first);
                runtime->disable_peer_access(link.second);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    m_links.clear();
    if (first) std::rethrow_exception(first);
}

void DeviceQPU::give_back() {
    if (m_taken.empty()) return;
    // m_taken is emptied before the registry is called, so a second call returns nothing twice.
    const std::vector<int> ids = std::move(m_taken);
    m_taken.clear();
    QCuda::GpuRegistry& registry = QCuda::GpuRegistry::instance();
    // Returned already by an uninit since they were taken.
    if (registry.generation() != m_taken_generation) return;
    registry.give_back(ids);
}

// Frees everything a state owns and also copes with a half-finished allocation. Each step that can
// throw runs through attempt, so a failure does not stop the later ones; the first error is
// rethrown at the end.
void DeviceQPU::device_data_unalloc() {
    const EngineTurn turn(engine_lock());
    std::exception_ptr first;
    auto attempt = [&first](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    for (QCuda::device_state* s : m_device_states) {
        attempt([&] { m_runtime->set_device(s->device); });
        // The stream is still null when stream_create threw.
        if (s->stream != nullptr) attempt([&] { m_runtime->stream_destroy(s->stream); });
        m_runtime->release(s->data);
        m_runtime->release(s->matrix);
        m_runtime->release(s->chunks);
        delete s;
    }
    m_device_states.clear();
    m_device_states.shrink_to_fit();
    m_initialized = false;
    attempt([&] { unlink_peers(); });
    // Last, so that the buffers are released before another engine can be offered these GPUs.
    attempt([&] { give_back(); });
    if (first) std::rethrow_exception(first);
}

// Clears the amplitudes but keeps buffers, streams and functors, which lets init_state reuse a
// state of the same size.
void DeviceQPU::device_data_init() {
    const EngineTurn turn(engine_lock());
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        m_runtime->zero_async(s->data, s->count * sizeof(cd), s->stream);
    }
    synchronize_all();
}

// Builds the functors of each GPU. They are bound to that GPU's buffers, so they must be rebuilt
// after every new allocation.
bool DeviceQPU::init() {
    const EngineTurn turn(engine_lock());
    const bool multi = m_device_states.size() > 1;
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        // A lone slice is bound by its data pointer; a split state is bound by the table of all
        // slices. launch makes the same distinction through its multi flag, and the two must
        // agree. All functors of a GPU share one matrix buffer, so it serves one gate at a time.
        auto bind = [&](BaseGateFun& f) {
            if (multi)
                f.set_ptr(*m_runtime, s->chunks, s->matrix);
            else
                f.set_ptr(*m_runtime, s->data, s->matrix);
        };
        s->gate_funs.clear();
        for (const GateType kind : kTableKinds) {
            auto f = make_gate_fun(kind);
            bind(*f);
            s->gate_funs[kind] = f;
        }
        s->measure_fun = std::make_shared<MeasureFun>();
        s->normlize_fun = std::make_shared<NormlizeFun>();
        // Kept outside the table because it serves ORACLE with controls, while the table's ORACLE
        // entry serves it without.
        s->coracle_fun = std::make_shared<CORACLEFun>();
        bind(*s->measure_fun);
        bind(*s->normlize_fun);
        bind(*s->coracle_fun);
    }
    return true;
}

// Sets the state to the given amplitudes, or to amplitude 1 at index 0 when the vector is empty. A
// non-empty vector must have exactly 2^n entries, 8 for n = 3.
void DeviceQPU::init_state(size_t n, const std::vector<cd>& state) {
    const EngineTurn turn(engine_lock());
    // Tested before any shift by n, which would be undefined from 64 on.
    if (n > kMaxQubits) throw std::runtime_error("memory out of range");
    if (!state.empty() && state.size() != (size_t{1} << n)) throw std::runtime_error("Error: init_state size.");
    // Same size as before: the slices are zeroed in place. Any other case frees the old state
    // first, so that its memory counts as free when the new one is planned.
    if (n == m_qubit_num && m_initialized) {
        device_data_init();
    } else {
        m_initialized = false;
        device_data_unalloc();
    }
    if (!m_initialized) {
        m_qubit_num = n;
        m_state_size = size_t{1} << n;
        if (!device_data_alloc(m_state_size)) throw std::runtime_error("memory out of range");
    }
    if (state.empty()) {
        // Static, so the source of the asynchronous copy outlives the call.
        static const cd one(1.0, 0.0);
        QCuda::device_state* first = m_device_states.front();
        m_runtime->set_device(first->device);
        m_runtime->copy_async(first->data, &one, sizeof(cd), QCuda::CopyKind::HostToDevice, first->stream);
    } else {
        for (QCuda::device_state* s : m_device_states) {
            m_runtime->set_device(s->device);
            m_runtime->copy_async(s->data, state.data() + s->offset, s->count * sizeof(cd),
                                  QCuda::CopyKind::HostToDevice, s->stream);
        }
    }
    // The caller may free or change its vector after the return, so the uploads have to be
    // complete.
    synchronize_all();
    // Set only when allocation, upload and binding have all succeeded; after a throw the next call
    // starts from a fresh allocation.
    if (!m_initialized) m_initialized = init();
}

void DeviceQPU::get_qstate(std::vector<cd>& out) {
    const EngineTurn turn(engine_lock());
    check_initialised();
    download(out);
}

// Gathers the slices in host memory. Each lands at its own offset, so the position in out is the
// index in the whole state.
void DeviceQPU::download(std::vector<cd>& out) {
    size_t total = 0;
    for (const QCuda::device_state* s : m_device_states) total += s->count;
    // The host copy is as large as the state itself; what `out` holds is reused.
    Utils::require_memory(Utils::bytes_of(total, sizeof(cd)),
                          Utils::state_subject("a host copy of a GPU state", m_qubit_num, sizeof(cd)),
                          Utils::bytes_of(out.capacity(), sizeof(cd)));
    out.assign(total, cd(0.0, 0.0));
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        m_runtime->copy_async(out.data() + s->offset, s->data, s->count * sizeof(cd), QCuda::CopyKind::DeviceToHost,
                              s->stream);
    }
    synchronize_all();
}

// The pointer is ignored: the amplitudes of all GPUs are printed, one per line in index order.
void DeviceQPU::device_debug(const std::string& name, const QCuda::amplitude*) {
    const EngineTurn turn(engine_lock());
    std::cout << name << std::endl;
    std::vector<cd> host;
    download(host);
    for (const cd& a : host) std::cout << "(" << a.real() << "," << a.imag() << ")" << std::endl;
}

// ---- gates ------------------------------------------------------------------

void DeviceQPU::launch(BaseGateFun& fun, QCuda::device_state& gpu, size_t k) {
    const bool multi = m_device_states.size() > 1;
    // A group is the 2^k amplitudes the matrix mixes, so 10 qubits with k = 2 give 256 groups.
    const std::uint64_t groups = m_state_size >> k;
    const QCuda::GroupRange r = QCuda::group_range(gpu.offset, gpu.count, static_cast<std::uint32_t>(k), groups);
    // A GPU can end up with no group to process and then launches nothing.
    if (r.count == 0) return;
    m_runtime->launch_gate(fun.kind(multi), fun.fields(), multi, groups, r.offset, r.count,
                           QCuda::launch_geometry(groups), gpu.stream);
}

// Here the last k entries of qubits are the targets, with any controls in front. Everything is
// validated before the first launch, since a rejection halfway would leave some slices changed and
// others not.
void DeviceQPU::exec_gate(GateType type, matrix_type& matrix, const std::vector<size_t>& qubits, size_t k,
                          bool dagger) {
    const EngineTurn turn(engine_lock());
    check_initialised();
    if (k == 0 || k > qubits.size())
        throw std::runtime_error("exec_gate: " + std::to_string(k) + " targets in the qubit list " +
                                 list_text(qubits));
    if (type == GateType::ORACLE) {
        // With qubits {4, 7, 1} and k = 2 the controls are {4} and the targets {7, 1}.
        const std::vector<size_t> controls(qubits.begin(), qubits.end() - static_cast<long>(k));
        const std::vector<size_t> targets(qubits.end() - static_cast<long>(k), qubits.end());
        exec_dense(matrix, targets, controls, dagger);
        return;
    }
    check_qubits(qubits, "exec_gate");
    const auto probe = m_device_states.front()->gate_funs.find(type);
    if (probe == m_device_states.front()->gate_funs.end()) throw std::runtime_error("gate type");
    // The functor's class tells the number of targets: two for a DoubleGateFun, otherwise one.
    const size_t expected_k = dynamic_cast<DoubleGateFun*>(probe->second.get()) != nullptr ? 2 : 1;
    if (k != expected_k)
        throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)) + " takes " +
                                 std::to_string(expected_k) + " targets, not " + std::to_string(k));
    // A matrix on k targets has 2^k rows and columns, so 4 entries for one target and 16 for two.
    const size_t entries = size_t{1} << (2 * k);
    if (!reads_no_matrix(type) && matrix.size() != entries)
        throw std::runtime_error("exec_gate: a matrix of " + std::to_string(matrix.size()) + " entries for " +
                                 std::to_string(k) + " targets, " + std::to_string(entries) + " expected");
    const bool launches = type != GateType::I && type != GateType::BARRIER;
    relink();
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        const auto it = s->gate_funs.find(type);
        if (it == s->gate_funs.end()) throw std::runtime_error("gate type");
        BaseGateFun& fun = *it->second;
        fun.set_qubits(qubits, k, s->stream);
        fun.set_matrix(matrix, dagger, s->stream);
        if (launches) launch(fun, *s, k);
    }
    // The next operation may read slices of other GPUs, and nothing orders one stream after
    // another, so all must finish here.
    synchronize_all();
}

void DeviceQPU::exec_gate(GateType type, matrix_type& matrix, const std::vector<size_t>& targets,
                          const std::vector<size_t>& qubits, bool dagger) {
    const EngineTurn turn(engine_lock());
    check_initialised();
    if (type != GateType::ORACLE) throw std::runtime_error("gate type");
    if (qubits.size() < targets.size())
        throw std::runtime_error("exec_gate: the qubit list " + list_text(qubits) + " is shorter than the targets " +
                                 list_text(targets));
    // The tail of the list is only measured, not compared with targets: the targets come from
    // their own argument.
    const std::vector<size_t> controls(qubits.begin(), qubits.end() - static_cast<long>(targets.size()));
    exec_dense(matrix, targets, controls, dagger);
}

// Applies a matrix of up to 32 by 32 entries, with or without controls. Targets may come in any
// order; the matrix is rearranged so that the functors receive them ascending.
void DeviceQPU::exec_dense(matrix_type& matrix, std::vector<size_t> targets, const std::vector<size_t>& controls,
                           bool dagger) {
    const size_t k = targets.size();
    if (k == 0 || k > QCuda::kMaxDenseTargets)
        throw std::runtime_error("exec_gate: a dense matrix on " + std::to_string(k) + " targets " + list_text(targets) +
                                 "; 1 to 5 targets are supported");
    // Checked as one list, so a qubit that is both control and target is refused too.
    std::vector<size_t> all = controls;
    all.insert(all.end(), targets.begin(), targets.end());
    check_qubits(all, "exec_gate");
    const size_t d = size_t{1} << k;
    if (matrix.size() != d * d)
        throw std::runtime_error("exec_gate: a matrix of " + std::to_string(matrix.size()) + " entries for " +
                                 std::to_string(k) + " targets, " + std::to_string(d * d) + " expected");

    // Ascending targets; bit j of the new index is the j-th smallest target,
    // which was bit order[j] of the caller's index.
    std::vector<size_t> order(k);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    // Declared at this level so that it outlives the final synchronize_all when m points to it.
    std::vector<cd> permuted;
    matrix_type* m = &matrix;
    if (!std::is_sorted(targets.begin(), targets.end())) {
        // For targets {7, 1} order is {1, 0}: new index 1 (qubit 1 set) was the caller's index 2,
        // and the reverse. Entry (1, 2) of the new matrix thus comes from entry (2, 1) of the old
        // one.
        auto old_index = [&](size_t i) {
            size_t o = 0;
            for (size_t j = 0; j < k; ++j) o |= ((i >> j) & 1U) << order[j];
            return o;
        };
        permuted.resize(d * d);
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) permuted[r * d + c] = matrix[old_index(r) * d + old_index(c)];
        // Built apart because overwriting targets in place would destroy entries still to be read.
        std::vector<size_t> sorted(k);
        for (size_t j = 0; j < k; ++j) sorted[j] = targets[order[j]];
        targets = sorted;
        m = &permuted;
    }
    std::vector<size_t> qubits = controls;
    qubits.insert(qubits.end(), targets.begin(), targets.end());
    relink();
    for (QCuda::device_state* s : m_device_states) {
        m_runtime->set_device(s->device);
        BaseGateFun* fun = nullptr;
        if (controls.empty()) {
            const auto it = s->gate_funs.find(GateType::ORACLE);
            if (it == s->gate_funs.end()) throw std::runtime_error("gate type");
            fun = it->second.get();
            fun->set_qubits(targets, k, s->stream);
        } else {
            fun = s->coracle_fun.get();
            fun->set_qubits(targets, qubits, s->stream);
        }
        fun->set_matrix(*m, dagger, s->stream);
        launch(*fun, *s, k);
    }
    synchronize_all();
}

// ---- measurement ------------------------------------------------------------

bool DeviceQPU::qubit_measure(size_t q) {
    const EngineTurn turn(engine_lock());
    check_initialised();
    if (q >= m_qubit_num) throw std::runtime_error("qubit measure error.");
    // The first GPU whose running amplitude count reaches 2^q.
    QCuda::device_state* gpu = m_device_states.back();
    // The slices add up to the whole state, which is larger than 2^q, so the loop always finds a
    // GPU. With slices of 384, 384 and 256 and q = 9, the second one is chosen, as 768 reaches
    // 512.
    size_t sum = 0;
    for (QCuda::device_state* s : m_device_states) {
        sum += s->count;
        if (sum >= (size_t{1} << q)) {
            gpu = s;
            break;
        }
    }
    // One GPU handles all pairs of the state, also those in other slices, unlike a gate, which is
    // shared out.
    const std::uint64_t pairs = m_state_size >> 1;
    relink();
    m_runtime->set_device(gpu->device);
    gpu->measure_fun->set_qubits({q}, 1, gpu->stream);
    const double p0 = exec_measure(*gpu->measure_fun, pairs, gpu->stream);
    // Relies on a state of norm 1: only the weight of outcome 0 is measured.
    const double p1 = 1.0 - p0;
    const double r = Veltra3::random_generator19937(0.0, 1.0);
    // With p0 = 0.25, a draw of 0.6 gives outcome 1, and the amplitudes kept are scaled by 1 /
    // sqrt(0.75), about 1.155.
    bool outcome = p0 < r;
    // An outcome without weight is never chosen: its rescaling would divide by 0.
    if (outcome && !(p1 > 0.0)) outcome = false;
    if (!outcome && !(p0 > 0.0)) outcome = true;
    const double p = outcome ? p1 : p0;
    // The negated comparison also holds for NaN: a NaN p0 makes p1 NaN as well, and either choice
    // ends here.
    if (!(p > 0.0)) throw std::runtime_error("qubit_measure: the state has zero norm, no outcome can be drawn");
    gpu->normlize_fun->set_measure_out(1.0 / std::sqrt(p), outcome);
    gpu->normlize_fun->set_qubits({q}, 1, gpu->stream);
    exec_normalize(*gpu->normlize_fun, pairs, gpu->stream);
    // Later operations may run on other GPUs' streams, so the rescaling must be complete before
    // the return.
    m_runtime->stream_synchronize(gpu->stream);
    return outcome;
}

// Measures the qubit and flips it when the result is 1, so it ends in 0 either way. The collapse
// is random, and other qubits entangled with this one change with it.
void DeviceQPU::reset(size_t q) {
    const EngineTurn turn(engine_lock());
    if (!qubit_measure(q)) return;
    matrix_type x{0.0, 1.0, 1.0, 0.0};
    exec_gate(GateType::X, x, {q}, 1, false);
}

void DeviceQPU::probs_measure(const std::vector<size_t>& qubits, std::vector<double>& out) {
    const EngineTurn turn(engine_lock());
    check_initialised();
    check_qubits(qubits, "probs_measure");
    // At most m_qubit_num after the check, so the shift below stays in range.
    const size_t k = qubits.size();
    out.resize(size_t{1} << k, 0.0);
    // The sums are formed on the host, so this needs memory for a copy of the entire state,
    // however few qubits are asked for.
    std::vector<cd> host;
    get_qstate(host);
    for (size_t j = 0; j < host.size(); ++j) {
        // Bit t of the bin is the value of qubits[t], so the caller's order counts: for qubits {2,
        // 0}, index 4 (binary 100) falls in bin 1 and index 5 (binary 101) in bin 3.
        size_t bin = 0;
        for (size_t t = 0; t < k; ++t) bin |= ((j >> qubits[t]) & 1U) << t;
        const double re = host[j].real(), im = host[j].imag();
        out[bin] += std::fma(re, re, im * im);
    }
}
