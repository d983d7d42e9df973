// The transpiler's working memory against the size of what it returns.
//
// Random programs of 10^4, 10^5 (and, with --large, 10^6) gates on 20
// qubits (H, RZ, RX, CZ, CNOT) are transpiled onto a 20-node line at level
// 1 into {CZ, U3}. Every measurement runs in a child process of its own, so
// that none inherits the heap of another. Per row:
//
//   out gates   gates of the returned program
//   out MiB     the returned program's own footprint: its operation list
//               and every heap block its elements hold (qubit and parameter
//               lists, names, matrices), each counted as the allocator's
//               block (usable size plus its 8-byte header)
//   B/gate      out MiB per output gate
//   peak MiB    growth of the peak resident size during the call: the peak
//               is reset to the current size (/proc/self/clear_refs) right
//               before the call and read (VmHWM) right after it
//   ratio       peak / out (goal: at most 2)
//   time s      wall time of the call
//
// first with the machine's own room, then (the columns "short") in a room
// of 1.25 times the output's footprint above the resident size before the
// call: the memory check is told the room left (that limit less the
// resident size, updated every half millisecond by a thread of the child),
// as a control group of that limit would tell it. There the transpile
// should succeed with its peak inside the room: the heap gives back the
// pages that freed structures leave (Utils::release_free_memory), which it
// keeps for the next call when the room is plentiful.
//
//   bench_transpiler_memory           the 10^4 and 10^5 rows
//   bench_transpiler_memory --large   the 10^6 row as well
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"
#include "Utils/MemoryCheck.h"

namespace {

using namespace Veltra3;

// "<key>   <n> kB" of /proc/self/status, in bytes.
size_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0) return std::stoull(line.substr(length)) * 1024;
    return 0;
}

// Resets the peak resident size to the current one; false when the kernel
// does not allow it.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The allocator's block behind a pointer it returned: usable size plus the
// block header.
size_t block(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + sizeof(size_t) : 0; }

template <typename T>
size_t vector_block(const std::vector<T>& v) {
    return v.capacity() ? block(v.data()) : 0;
}

size_t string_block(const std::string& s) {
    // Short names live inside the string object itself.
    return s.capacity() > 15 ? block(s.data()) : 0;
}

size_t gate_heap(const QGate& g) {
    return vector_block(g.targets_view()) + vector_block(g.controls_view()) + vector_block(g.reserved_view()) +
           vector_block(g.parameters_view()) + string_block(g.name()) +
           (g.oracle_matrix().size() ? block(g.oracle_matrix().data()) : 0);
}

// The program's own footprint; its elements here are gates and
// measurements only.
size_t footprint(const QProg& p) {
    size_t bytes = vector_block(p.operation_list);
    for (const QProgOperation& op : p.operation_list) {
        if (const auto* g = std::get_if<QGate>(&op))
            bytes += gate_heap(*g);
        else if (const auto* m = std::get_if<QMeasure>(&op))
            bytes += vector_block(m->targets_view()) + vector_block(m->controls_view()) + string_block(m->name());
    }
    return bytes;
}

struct Measurement {
    bool ran = false;      // the child measured
    bool refused = false;  // the transpile was refused for memory
    size_t out_gates = 0;
    double out = 0, peak = 0, seconds = 0;
};

// One transpile of a program of `gates` gates, measured in this process;
// with `room` above zero, in a room of that many bytes above the resident
// size before the call.
Measurement measure(size_t gates, double room) {
    Measurement m;
    const auto line = generate_topology(20, "linear");
    const QProg input = bench::random_transpiler_program(20, gates, static_cast<unsigned>(gates));
    malloc_trim(0);
    if (!reset_peak()) return m;
    const size_t before = status_bytes("VmRSS:");
    const size_t limit = before + static_cast<size_t>(room);
    std::atomic<bool> done{false};
    std::thread tell;
    if (room > 0) {
        Utils::set_available_memory(room);
        tell = std::thread([&] {
            while (!done.load()) {
                const size_t resident = status_bytes("VmRSS:");
                Utils::set_available_memory(limit > resident ? limit - resident : 0);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const QProg out = Transpiler().transpile(input, line, {}, 1, {"CZ", "U3"});
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.out = static_cast<double>(footprint(out));
        m.out_gates = out.operation_list.size();
    } catch (const Utils::MemoryLimitError&) {
        m.refused = true;
    }
    const size_t peak = status_bytes("VmHWM:");
    done.store(true);
    if (tell.joinable()) tell.join();
    m.peak = static_cast<double>(peak > before ? peak - before : 0);
    m.ran = true;
    return m;
}

// The measurement made in a child process, handed back through a pipe.
Measurement measure_apart(size_t gates, double room) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Measurement m = measure(gates, room);
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measurement m;
    const bool got = child > 0 && read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return got ? m : Measurement{};
}

}  // namespace

int main(int argc, char** argv) {
    const bool large = argc > 1 && std::string(argv[1]) == "--large";
    bench::print_load("before");
    std::printf("level 1, 20 random qubits onto a 20-node line, into {CZ, U3}; goal: ratio <= 2; short room: "
                "1.25 x out\n");
    std::printf("%9s %10s %9s %7s %10s %7s %7s %12s %7s %7s\n", "gates", "out gates", "out MiB", "B/gate",
                "peak MiB", "ratio", "time s", "short: peak", "ratio", "time s");
    std::vector<size_t> sizes{10000, 100000};
    if (large) sizes.push_back(1000000);
    const double mib = 1024.0 * 1024.0;
    for (const size_t gates : sizes) {
        const Measurement plenty = measure_apart(gates, 0);
        if (!plenty.ran || plenty.refused) {
            std::printf("%9zu  (not measured: %s)\n", gates,
                        plenty.refused ? "refused for memory" : "the child failed or the peak could not be reset");
            continue;
        }
        std::printf("%9zu %10zu %9.1f %7.0f %10.1f %7.2f %7.2f", gates, plenty.out_gates, plenty.out / mib,
                    plenty.out / static_cast<double>(plenty.out_gates), plenty.peak / mib, plenty.peak / plenty.out,
                    plenty.seconds);
        std::fflush(stdout);
        const Measurement tight = measure_apart(gates, 1.25 * plenty.out);
        if (!tight.ran)
            std::printf("  (not measured)\n");
        else if (tight.refused)
            std::printf("  refused for memory (peak %.1f MiB)\n", tight.peak / mib);
        else
            std::printf(" %12.1f %7.2f %7.2f\n", tight.peak / mib, tight.peak / tight.out, tight.seconds);
        std::fflush(stdout);
    }
    bench::print_load("after");
    return 0;
}
