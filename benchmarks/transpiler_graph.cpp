// Gate dependency graph and coupling graph costs.
//
// 1. Random programs of one- and two-qubit gates (10^3 .. 10^6 gates, on 100
//    and 1,000 qubits): from_qprog + build, then each analysis. Prints the
//    time per gate and, per analysis, the ratio of the time per gate at 10^6
//    gates to that at 10^4 (goal: at most 1.5), and load + build + analyses
//    of 10^6 gates as a share of the 10 s routing budget (goal: under 10 %).
// 2. The coupling-graph builders on linear and square chips of 100 to 1,000
//    nodes, with the all-pairs distances by one breadth-first search per
//    source against a per-source heap search over a dense weight matrix.
// 3. from_circuit of a small circuit into a fresh graph against appending
//    the same gates (a fixed room of 5,000,000 index slots per load made the
//    first 28 times slower; it now reserves for the circuit's gates).
//
// Large sizes run once; small ones repeat and report the median. Times are
// the thread's CPU time, so that a loaded machine's preemption does not
// count against the larger sizes.
//
// With the argument `row [repeats]` only the 10^6-gate row runs (goal:
// load + build + analyses <= 1 s): each repeat loads, builds and analyses
// the two programs in turn, each in a new process, once into fresh memory
// and once into the memory the first graph released; each step's median
// over `repeats` (default 7) is printed with the load average.
#include <algorithm>
#include <climits>
#include <ctime>
#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <fstream>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/DAG.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds_of(const std::function<void()>& f, int repeats) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const double start = thread_seconds();
        f();
        times.push_back(thread_seconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QProg random_program(size_t qubits, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    QProg p;
    p.operation_list.reserve(gates);
    for (size_t i = 0; i < gates; ++i) {
        const size_t a = rng() % qubits;
        const size_t b = (a + 1 + rng() % (qubits - 1)) % qubits;
        switch (rng() % 4) {
            case 0: p << H(a); break;
            case 1: p << RZ(a, 0.3); break;
            case 2: p << CNOT(a, b); break;
            default: p << CZ(a, b); break;
        }
    }
    return p;
}

// The dense reference: per source a heap search relaxing every column of a
// (V x V) weight matrix.
std::vector<std::vector<int>> dense_distances(const DAG& g) {
    const int n = *g.node_set.rbegin() + 1;
    std::vector<std::vector<int>> w(n, std::vector<int>(n, INT_MAX)), out(n);
    for (const auto& e : g.edge_list) w[e[0]][e[1]] = w[e[1]][e[0]] = 1;
    for (int s = 0; s < n; ++s) {
        std::vector<int> row(n, INT_MAX);
        row[s] = 0;
        std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>> heap;
        heap.emplace(0, s);
        while (!heap.empty()) {
            const auto [d, u] = heap.top();
            heap.pop();
            if (row[u] < d) continue;
            for (int v = 0; v < n; ++v)
                if (w[u][v] != INT_MAX && d + 1 < row[v]) {
                    row[v] = d + 1;
                    heap.emplace(d + 1, v);
                }
        }
        out[s] = std::move(row);
    }
    return out;
}

void graph_analyses() {
    const std::vector<std::string> steps = {"load", "build", "layers", "get_depth", "longest_path", "collect_runs",
                                            "collect_2q_blocks"};
    std::printf("Dependency graph, ns per gate\n%-8s %-8s", "qubits", "gates");
    for (const auto& s : steps) std::printf(" %13s", s.c_str());
    std::printf("\n");
    for (size_t qubits : {100, 1000}) {
        std::map<size_t, std::vector<double>> per_gate;
        for (size_t gates : {1000, 10000, 100000, 1000000}) {
            const int repeats = gates <= 10000 ? 7 : 1;
            const QProg p = random_program(qubits, gates, 17);
            DAGQCircuit dag;
            std::vector<double> t;
            t.push_back(seconds_of([&] { dag.from_qprog(p, false, false); }, repeats));
            t.push_back(seconds_of([&] { dag.build(); }, repeats));
            size_t sink = 0;
            t.push_back(seconds_of([&] { sink += dag.layers().size(); }, repeats));
            t.push_back(seconds_of([&] { sink += dag.get_depth(); }, repeats));
            t.push_back(seconds_of([&] { sink += dag.longest_path().size(); }, repeats));
            t.push_back(seconds_of([&] { sink += dag.collect_runs(true).size(); }, repeats));
            t.push_back(seconds_of([&] { sink += dag.collect_2q_blocks().size(); }, repeats));
            std::printf("%-8zu %-8zu", qubits, gates);
            for (double s : t) std::printf(" %13.1f", s * 1e9 / static_cast<double>(gates));
            std::printf("%s\n", sink == 1 ? " " : "");
            for (double& s : t) s /= static_cast<double>(gates);
            per_gate[gates] = t;
            if (gates == 1000000) {
                double total = 0;
                for (size_t i = 0; i < t.size(); ++i) total += t[i] * 1e6;
                std::printf("  load + build + analyses of 10^6 gates on %zu qubits: %.3f s = %.1f %% of the 10 s budget "
                            "(goal < 10 %%)\n",
                            qubits, total, total * 10.0);
            }
        }
        std::printf("  per-gate ratio 10^6 / 10^4 (goal <= 1.5):");
        for (size_t i = 0; i < steps.size(); ++i)
            std::printf(" %s %.2f", steps[i].c_str(), per_gate[1000000][i] / per_gate[10000][i]);
        std::printf("\n\n");
    }
}

void coupling_graphs() {
    std::printf("Coupling graph builders, ms\n%-8s %-6s %12s %14s %12s %12s %8s\n", "shape", "nodes", "distances",
                "dense (ref.)", "adjacency", "component", "ratio");
    for (const std::string shape : {"linear", "square"})
        for (int n : {100, 300, 1000}) {
            const auto edges = generate_topology(shape == "square" ? n - 1 : n, shape);
            DAG g(edges);
            const int repeats = 3;
            const double bfs = seconds_of([&] { g.dijkstra(); }, repeats);
            std::vector<std::vector<int>> reference;
            const double dense = seconds_of([&] { reference = dense_distances(g); }, 1);
            const double adj = seconds_of([&] { g.generate_adj_mat(); }, repeats);
            const double comp = seconds_of([&] { g.largest_connected_component(); }, repeats);
            std::printf("%-8s %-6zu %12.3f %14.3f %12.3f %12.3f %7.0fx%s\n", shape.c_str(), g.node_set.size(), bfs * 1e3,
                        dense * 1e3, adj * 1e3, comp * 1e3, dense / bfs, reference == g.distances ? "" : "  MISMATCH");
        }
    std::printf("\n");
}

void index_reservation() {
    QCircuit c;
    for (size_t q = 0; q < 5; ++q) c << H(q) << CNOT(q, (q + 1) % 5);
    const auto gates = c.gate_operations(false);
    const int calls = 200;
    const double loaded = seconds_of(
        [&] {
            for (int i = 0; i < calls; ++i) {
                DAGQCircuit dag;
                dag.from_circuit(c, false);
            }
        },
        5);
    const double appended = seconds_of(
        [&] {
            for (int i = 0; i < calls; ++i) {
                DAGQCircuit dag;
                for (const auto& g : gates) dag.append(g);
            }
        },
        5);
    std::printf("Small circuit (10 gates) into a fresh graph, us per call: from_circuit %.2f, appending %.2f (%.1fx)\n",
                loaded * 1e6 / calls, appended * 1e6 / calls, loaded / appended);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One row in a child process, twice: first into fresh memory (as a process
// that loads its first large program), then again after the first graph
// was released (as a process that reuses its heap). Writes the 2 x 7 step
// times to `fd`.
void row_in_child(const QProg& program, int fd) {
    std::vector<double> t;
    size_t sink = 0;
    for (int pass = 0; pass < 2; ++pass) {
        DAGQCircuit dag;
        auto timed = [&](const std::function<void()>& f) {
            const double start = thread_seconds();
            f();
            t.push_back(thread_seconds() - start);
        };
        timed([&] { dag.from_qprog(program, false, false); });
        timed([&] { dag.build(); });
        timed([&] { sink += dag.layers().size(); });
        timed([&] { sink += dag.get_depth(); });
        timed([&] { sink += dag.longest_path().size(); });
        timed([&] { sink += dag.collect_runs(true).size(); });
        timed([&] { sink += dag.collect_2q_blocks().size(); });
    }
    if (sink == 1) t.push_back(0);
    const auto bytes = static_cast<ssize_t>(t.size() * sizeof(double));
    if (write(fd, t.data(), static_cast<size_t>(bytes)) != bytes) _exit(1);
}

void million_gate_row(int repeats) {
    const std::vector<std::string> steps = {"load", "build", "layers", "get_depth", "longest_path", "collect_runs",
                                            "collect_2q_blocks"};
    const std::vector<size_t> widths = {100, 1000};
    std::vector<QProg> programs;
    for (size_t qubits : widths) programs.push_back(random_program(qubits, 1000000, 17));
    std::printf("load average before: %s\n", load_average().c_str());
    // times[fresh or reused][width][step][repeat]
    std::vector<std::vector<std::vector<std::vector<double>>>> times(
        2, std::vector<std::vector<std::vector<double>>>(widths.size(), std::vector<std::vector<double>>(steps.size())));
    for (int r = 0; r < repeats; ++r)
        for (size_t w = 0; w < widths.size(); ++w) {
            int fds[2];
            if (pipe(fds) != 0) return;
            const pid_t child = fork();
            if (child == 0) {
                close(fds[0]);
                row_in_child(programs[w], fds[1]);
                _exit(0);
            }
            close(fds[1]);
            std::vector<double> t(2 * steps.size());
            const auto bytes = static_cast<ssize_t>(t.size() * sizeof(double));
            const bool read_all = read(fds[0], t.data(), static_cast<size_t>(bytes)) == bytes;
            close(fds[0]);
            int status = 0;
            waitpid(child, &status, 0);
            if (!read_all) {
                std::printf("child failed\n");
                return;
            }
            for (size_t pass = 0; pass < 2; ++pass)
                for (size_t k = 0; k < steps.size(); ++k) times[pass][w][k].push_back(t[pass * steps.size() + k]);
        }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (size_t pass = 0; pass < 2; ++pass) {
        std::printf("10^6 gates, %s memory, medians of %d interleaved repeats, ms\n%-8s",
                    pass == 0 ? "fresh" : "reused", repeats, "qubits");
        for (const auto& s : steps) std::printf(" %13s", s.c_str());
        std::printf(" %13s\n", "total");
        for (size_t w = 0; w < widths.size(); ++w) {
            std::printf("%-8zu", widths[w]);
            std::vector<double> totals(static_cast<size_t>(repeats), 0.0);
            for (const auto& step : times[pass][w]) {
                std::printf(" %13.1f", median(step) * 1e3);
                for (size_t r = 0; r < step.size(); ++r) totals[r] += step[r];
            }
            std::printf(" %13.1f\n", median(totals) * 1e3);
        }
    }
    std::printf("goal: total <= 1000 ms\nload average after: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "row") {
        million_gate_row(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
        return 0;
    }
    coupling_graphs();
    index_reservation();
    std::printf("\n");
    graph_analyses();
    return 0;
}
