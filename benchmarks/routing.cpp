// SABRE routing: time, SWAP count and SWAPs per two-qubit gate.
//
// 1. Chips: a 10 x 10 grid (generate_topology(81, "square")), a heavy-hex-
//    like lattice of 112 nodes (rows of 13 joined by bridge nodes), and
//    linear chains. Circuits: QFT-like on 50 qubits, random layers of
//    disjoint pairs on 50 qubits, random 80-qubit circuits of depth 200.
//    Each method ("default", "decay", "lookahead") on the user-layout path
//    (identity start, one search) and on the two-trial path. The lines
//    starting with "swaps" and the geometric means are the figures to set
//    beside another router's.
// 2. Scaling, one thread: 10^4, 10^5, 10^6 random gates on a 32 x 32 grid
//    (1,024 nodes), one search from the identity layout, with and without
//    emission (layout-only mode routes the same way and emits nothing, so
//    the difference is the cost of appending the routed nodes to the graph).
//    Goals: at most 10 s wall for 10^6 gates, and time per gate at 10^6 at
//    most 1.5x that at 10^4. A run longer than the budget
//    (VELTRA_ROUTING_BUDGET seconds, default 60) is stopped and reported.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Transpiler/RoutingPass.h"
#include "Transpiler/SabreSearch.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;

namespace {

using Edges = std::vector<std::vector<int>>;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: the one-thread scaling figures then do
// not count the time a loaded machine gives to other processes.
double thread_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Edges heavy_hex_like() {
    const int rows = 7, cols = 13;
    Edges e;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) e.push_back({r * cols + c, r * cols + c + 1});
    int next = rows * cols;
    for (int gap = 0; gap + 1 < rows; ++gap)
        for (int c = gap % 2 == 0 ? 0 : 2; c < cols; c += 4) {
            e.push_back({gap * cols + c, next});
            e.push_back({next, (gap + 1) * cols + c});
            ++next;
        }
    return e;
}

std::vector<QGate> qft_like(size_t n) {
    std::vector<QGate> g;
    for (size_t i = 0; i < n; ++i) {
        g.push_back(H(i));
        for (size_t j = i + 1; j < n; ++j) g.push_back(CP(j, i, M_PI / static_cast<double>(1u << std::min<size_t>(j - i, 30))));
    }
    return g;
}

// `layers` layers, each a random matching of the first `paired` qubits of a
// shuffled order (CNOT when all are paired, else CZ) and RX on the rest.
std::vector<QGate> random_layers(size_t n, size_t layers, size_t paired, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<QGate> g;
    std::vector<size_t> order(n);
    for (size_t l = 0; l < layers; ++l) {
        for (size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i + 1 < paired; i += 2)
            g.push_back(paired == n ? CNOT(order[i], order[i + 1]) : CZ(order[i], order[i + 1]));
        for (size_t i = paired; i < n; ++i) g.push_back(RX(order[i], 0.1));
    }
    return g;
}

std::vector<QGate> random_gates(size_t n, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<QGate> g;
    g.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        g.push_back(rng() % 2 ? CNOT(a, b) : H(a));
    }
    return g;
}

size_t two_qubit_count(const std::vector<QGate>& gates) {
    size_t k = 0;
    for (const auto& g : gates) k += g.qubits_num() == 2;
    return k;
}

size_t swap_count(DAGQCircuit& dag) {
    size_t k = 0;
    for (const auto& n : dag.node_list) k += n.gate.gate_type() == GateType::SWAP;
    return k;
}

DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    return dag;
}

void comparison_set() {
    struct Chip {
        std::string name;
        Edges edges;
    };
    const std::vector<Chip> chips = {{"grid10x10", generate_topology(81, "square")},
                                     {"heavyhex112", heavy_hex_like()},
                                     {"line100", generate_topology(100, "linear")}};
    struct Circuit {
        std::string name;
        std::vector<QGate> gates;
    };
    const std::vector<Circuit> circuits = {{"qft50", qft_like(50)},
                                           {"pairs50x20", random_layers(50, 20, 50, 3)},
                                           {"random80d200", random_layers(80, 200, 40, 5)}};
    const RoutingPass pass("default", 1);
    std::map<std::string, std::vector<double>> logs;
    std::printf("%-6s %-12s %-13s %-10s %-6s %10s %8s %10s\n", "", "chip", "circuit", "method", "path", "time_ms",
                "swaps", "swaps/2q");
    for (const auto& chip : chips) {
        const TranspilationParameter probe(chip.edges, "default", "default", "default", "default", "default",
                                           "default", 1, {});
        for (const auto& circuit : circuits) {
            std::set<size_t> used;
            for (const auto& g : circuit.gates)
                for (size_t q : g.qubits()) used.insert(q);
            if (used.size() > probe.chip_topology.largest_component.size()) continue;
            for (const std::string method : {"default", "decay", "lookahead"})
                for (const std::string path : {"user", "trials"}) {
                    const TranspilationParameter param(chip.edges, "default", "default", method, "default", "default",
                                                       "default", 1, {});
                    DAGQCircuit dag = graph_of(circuit.gates);
                    if (path == "user") {
                        // Identity start on the chip's first nodes in component order.
                        size_t i = 0;
                        for (size_t q : used)
                            dag.mapping[static_cast<int>(q)] =
                                static_cast<int>(param.chip_topology.largest_component[i++]);
                    }
                    const double t0 = now_s();
                    pass.operate(dag, param);
                    const double ms = (now_s() - t0) * 1e3;
                    const size_t swaps = swap_count(dag);
                    const double per = static_cast<double>(swaps) / static_cast<double>(two_qubit_count(circuit.gates));
                    std::printf("swaps  %-12s %-13s %-10s %-6s %10.1f %8zu %10.3f\n", chip.name.c_str(),
                                circuit.name.c_str(), method.c_str(), path.c_str(), ms, swaps, per);
                    logs[method + " " + path].push_back(std::log(static_cast<double>(std::max<size_t>(swaps, 1))));
                }
        }
    }
    std::printf("geometric mean of SWAP counts over the set:\n");
    for (const auto& [key, values] : logs) {
        double s = 0;
        for (double v : values) s += v;
        std::printf("  %-18s %10.1f  (%zu runs)\n", key.c_str(), std::exp(s / static_cast<double>(values.size())),
                    values.size());
    }
    std::printf("\n");
}

// One search of `gates` from the identity layout; wall and thread CPU
// seconds, the SWAP count and whether the budget stopped it.
struct Run {
    double wall = 0, cpu = 0;
    size_t swaps = 0;
    bool stopped = false;
};

Run route_once(const RoutingPass& pass, const TranspilationParameter& param, const std::vector<QGate>& gates,
               const std::string& method, bool layout_only, double budget) {
    // The inputs the pass prepares for one search.
    std::vector<std::vector<size_t>> gate_qubits(gates.size()), entries;
    std::set<size_t> singles, used_set;
    for (size_t i = 0; i < gates.size(); ++i) {
        gate_qubits[i] = gates[i].qubits();
        used_set.insert(gate_qubits[i].begin(), gate_qubits[i].end());
        if (gate_qubits[i].size() == 2) entries.push_back({gate_qubits[i][0], gate_qubits[i][1], i});
        else singles.insert(i);
    }
    const std::vector<size_t> used(used_set.begin(), used_set.end());
    std::vector<size_t> idle;
    for (int n : param.chip_topology.node_set)
        if (!used_set.count(static_cast<size_t>(n))) idle.push_back(static_cast<size_t>(n));
    std::unordered_map<int, int> mapping;
    for (size_t q : used) mapping[static_cast<int>(q)] = static_cast<int>(q);
    DAG chip = param.chip_topology;
    const Q2GateLists lists = pass.get_q2_gates_layers_list(entries);
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::duration<double>(budget), [&] { return finished; })) stop.store(true);
    });
    Run run;
    const double t0 = now_s(), c0 = thread_s();
    {
        DAGQCircuit out =
            pass.sabre_mapping(gates, gate_qubits, used, idle, lists, singles, chip, mapping, stop, method,
                               layout_only);
        run.wall = now_s() - t0;
        run.cpu = thread_s() - c0;
        run.swaps = swap_count(out);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_one();
    watchdog.join();
    run.stopped = stop.load();
    return run;
}

void scaling(double budget) {
    const Edges edges = generate_topology(1000, "square");  // side 32: 1,024 nodes
    const TranspilationParameter param(edges, "default", "default", "default", "default", "default", "default", 1, {});
    const RoutingPass pass("default", 1);
    std::printf("Scaling on a 32 x 32 grid, one search from the identity layout, one thread (budget %.0f s)\n", budget);
    std::printf("%-10s %-10s %10s %10s %10s %12s %14s\n", "method", "gates", "wall_s", "cpu_s", "swaps", "cpu_us/gate",
                "no_emit_cpu_s");
    for (const std::string method : {"default", "decay", "lookahead"}) {
        std::map<size_t, double> per_gate;
        double wall_at_million = 0;
        for (size_t count : {10000, 100000, 1000000}) {
            const auto gates = random_gates(1000, count, 11);
            const Run full = route_once(pass, param, gates, method, false, budget);
            if (full.stopped) {
                std::printf("%-10s %-10zu   stopped after %.0f s\n", method.c_str(), count, full.wall);
                break;
            }
            const Run search = route_once(pass, param, gates, method, true, budget);
            per_gate[count] = full.cpu / static_cast<double>(count);
            if (count == 1000000) wall_at_million = full.wall;
            std::printf("%-10s %-10zu %10.2f %10.2f %10zu %12.2f %14.2f\n", method.c_str(), count, full.wall, full.cpu,
                        full.swaps, per_gate[count] * 1e6, search.cpu);
        }
        if (per_gate.count(1000000))
            std::printf("  %s: 10^6 gates in %.2f s wall (goal <= 10); per-gate ratio 10^6 / 10^4 = %.2f "
                        "(goal <= 1.5)\n",
                        method.c_str(), wall_at_million, per_gate[1000000] / per_gate[10000]);
        if (per_gate.count(100000))
            std::printf("  %s: per-gate ratio 10^5 / 10^4 = %.2f\n", method.c_str(),
                        per_gate[100000] / per_gate[10000]);
    }
}

}  // namespace

int main() {
    const char* env = std::getenv("VELTRA_ROUTING_BUDGET");
    const double budget = env ? std::atof(env) : 60.0;
    comparison_set();
    scaling(budget);
    return 0;
}
