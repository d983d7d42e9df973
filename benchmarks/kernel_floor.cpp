// Every one- and two-qubit kernel of the CPU engine (dense, controlled,
// diagonal, permutations) against the memory floor: one in-place streaming
// pass (read and write every amplitude) over the same state, timed in the
// same run. For each precision, n and thread count the kernels and the floor
// are timed in interleaved rounds; the table gives medians and the fraction
// floor time / kernel time (1.0: the kernel runs at the floor; the goal is
// >= 0.85 for every kernel and target class).
//
// Target classes: "low" are bits 0, 1 and 2 (inside one vector register of
// the kernel families, 2 to 8 amplitudes, or just above it), "mid" is bit
// n/2, "top" bit n-1 and "top-1" bit n-2 (the top pair: the two highest
// qubits). The table gives each kernel's class (the class of its highest
// qubit, target or control: low, mid or top), and at the end the lowest
// fraction per kernel and class.
//
//   bench_kernel_floor                         # n = 24, 25, 26; 1 and all threads; double and float
//   bench_kernel_floor --n 24 --threads 1 --precision double --rounds 7
//   bench_kernel_floor --leaf avx2             # cap the kernel family (portable, avx2, avx512)
//   bench_kernel_floor --only U4x4             # kernels whose name starts with U4x4
//
//   bench_kernel_floor --serve --n N --precision double|float
// makes one state, prints "ready", then answers one line per command read
// from standard input (what benchmarks/peers/compare_kernels.py uses to time
// these kernels interleaved with another library's):
//   list                      -> one line per kernel: "NAME PLACEMENT", then "end"
//   time NAME PLACEMENT T     -> wall milliseconds of one call on T threads
//   floor T                   -> wall milliseconds of one floor pass on T threads
//   quit
//
// The default environment decides "all threads" (omp_get_max_threads()).
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "FloorPass.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

using Veltra3::GateType;
using cd = std::complex<double>;
using Matrix = std::vector<cd>;

Matrix u3(double th, double phi, double lam) {
    return {std::cos(th / 2), -std::polar(1.0, lam) * std::sin(th / 2), std::polar(1.0, phi) * std::sin(th / 2),
            std::polar(1.0, phi + lam) * std::cos(th / 2)};
}

Matrix rx(double th) { return {std::cos(th / 2), cd(0, -std::sin(th / 2)), cd(0, -std::sin(th / 2)), std::cos(th / 2)}; }

Matrix rz(double th) { return {std::polar(1.0, -th / 2), 0.0, 0.0, std::polar(1.0, th / 2)}; }

Matrix phase(double th) { return {1.0, 0.0, 0.0, std::polar(1.0, th)}; }

// The 4-point Fourier matrix: dense and unitary.
Matrix dft4() {
    Matrix m(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[static_cast<size_t>(4 * r + c)] = std::polar(0.5, M_PI / 2 * r * c);
    return m;
}

Matrix controlled(const Matrix& u) {
    Matrix m(16, 0.0);
    m[0] = m[5] = 1.0;
    m[10] = u[0];
    m[11] = u[1];
    m[14] = u[2];
    m[15] = u[3];
    return m;
}

Matrix cphase(double th) {
    Matrix m(16, 0.0);
    m[0] = m[5] = m[10] = 1.0;
    m[15] = std::polar(1.0, th);
    return m;
}

// One kernel at one placement. `q` and `r` are target classes resolved
// against n: 0, 1, 2, or kMid / kTop / kBelowTop.
constexpr int kMid = -1;
constexpr int kTop = -2;
constexpr int kBelowTop = -3;

struct Entry {
    std::string name;
    GateType kind;
    int q, r;          // one-qubit: target q (r unused); two-qubit: (q, r) as the engine's qubit0, qubit1
    int control;       // one further control, or 99 for none
    bool two;
    Matrix m;
};

size_t resolve(int c, size_t n) {
    if (c == kMid) return n / 2;
    if (c == kTop) return n - 1;
    if (c == kBelowTop) return n - 2;
    return static_cast<size_t>(c);
}

std::string class_name(int c) {
    if (c == kMid) return "mid";
    if (c == kTop) return "top";
    if (c == kBelowTop) return "top-1";
    return std::to_string(c);
}

// The higher of two placement classes: the named ones (negative) lie above
// every numbered bit, and the lower the value the higher the bit.
int higher(int a, int b) {
    return (a < 0 || b < 0) ? std::min(a, b) : std::max(a, b);
}

// The class of a kernel's placement: that of its highest qubit, target or
// control (a control on the top qubit makes the walk a top-qubit one).
const char* target_class(const Entry& e) {
    const int highest = e.two ? higher(e.q, e.r) : e.control == 99 ? e.q : higher(e.q, e.control);
    if (highest == kTop || highest == kBelowTop) return "top";
    if (highest == kMid) return "mid";
    return "low";
}

std::vector<Entry> entries() {
    std::vector<Entry> e;
    const int classes[] = {0, 1, 2, kMid, kTop};
    struct One {
        const char* name;
        GateType kind;
        Matrix m;
    };
    const One ones[] = {{"X", GateType::X, {}},         {"Y", GateType::Y, {}},        {"Z", GateType::Z, {}},
                        {"S", GateType::S, {}},         {"T", GateType::T, phase(M_PI / 4)},
                        {"H", GateType::H, {}},         {"RZ", GateType::RZ, rz(0.3)}, {"RX", GateType::RX, rx(0.3)},
                        {"U3", GateType::U3, u3(0.7, 0.3, 1.1)}};
    for (const auto& o : ones)
        for (int c : classes) e.push_back({o.name, o.kind, c, 0, 99, false, o.m});
    for (auto [t, c] : {std::pair{0, kTop}, std::pair{kMid, 0}, std::pair{kTop, 1}})
        e.push_back({"CU3", GateType::U3, t, 0, c, false, u3(0.7, 0.3, 1.1)});
    struct Two {
        const char* name;
        GateType kind;
        Matrix m;
        std::vector<std::pair<int, int>> places;
    };
    const Two twos[] = {
        {"CNOT", GateType::CNOT, {}, {{kMid, 0}, {0, kMid}, {1, 0}, {kMid, kMid}, {kTop, 1}, {1, kTop}, {kBelowTop, kTop}}},
        {"CZ", GateType::CZ, {}, {{0, 1}, {0, kMid}, {2, kTop}, {kMid, kTop}, {kBelowTop, kTop}}},
        {"CP", GateType::CP, cphase(0.4), {{0, 1}, {0, kMid}, {kMid, kTop}, {kBelowTop, kTop}}},
        {"CU", GateType::CU, controlled(u3(0.7, 0.3, 1.1)), {{kMid, 0}, {0, kMid}, {kTop, kMid}, {kMid, kTop}}},
        {"SWAP", GateType::SWAP, {}, {{0, 1}, {0, kMid}, {kMid, kTop}, {kBelowTop, kTop}}},
        {"ISWAP", GateType::ISWAP, Matrix(16, 0.0), {{0, 1}, {kMid, kTop}, {kBelowTop, kTop}}},
        {"U4x4", GateType::ORACLE, dft4(),
         {{0, 1}, {0, kMid}, {kMid, 0}, {1, 2}, {1, kMid}, {kMid, kTop}, {0, kTop}, {kBelowTop, kTop}}},
    };
    for (const auto& t : twos)
        for (auto [a, b] : t.places) e.push_back({t.name, t.kind, a, b, 99, true, t.m});
    return e;
}

template <typename T>
void apply(Veltra3::QStateCPU<T>& s, const Entry& e, size_t n) {
    Matrix m = e.m;
    const size_t q = resolve(e.q, n);
    if (e.two) {
        size_t r = resolve(e.r, n);
        if (r == q) r = q + 1;  // ("mid", "mid") means the pair n/2, n/2 + 1
        s.apply_double_gate(q, r, m, false, e.kind);
    } else if (e.control != 99) {
        s.apply_single_gate_with_control(q, {resolve(e.control, n)}, m, false, e.kind);
    } else {
        s.apply_single_gate(q, m, false, e.kind);
    }
}

std::string placement(const Entry& e) {
    if (e.two) return class_name(e.q) + "," + (e.r == e.q ? "mid+1" : class_name(e.r));
    if (e.control != 99) return class_name(e.q) + " c" + class_name(e.control);
    return class_name(e.q);
}

template <typename T>
void measure(size_t n, int threads, int rounds, const char* precision, const std::string& only) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    Veltra3::QStateCPU<T> s;
    s.init_state(n, {});
    auto& amps = s.current_state();
    bench::fill_flat(amps, n);
    const auto floor_pass = bench::floor_pass(amps);

    std::vector<Entry> list;
    for (auto& e : entries())
        if (e.name.rfind(only, 0) == 0) list.push_back(std::move(e));
    std::vector<std::vector<double>> times(list.size());
    std::vector<double> floors;
    bench::print_load("before");
    floor_pass();  // pages touched once before timing
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < list.size(); ++k) {
            if (k % 6 == 0 || list.size() < 6) floors.push_back(bench::seconds(floor_pass));
            times[k].push_back(bench::seconds([&] { apply(s, list[k], n); }));
        }
    const double floor = bench::median(floors);
    const double bytes = 2.0 * static_cast<double>(amps.size()) * sizeof(std::complex<T>);
    std::printf("\n%s n=%zu threads=%d family=%s: floor %.3f ms = %.2f GB/s (median of %zu)\n", precision, n, threads,
                Veltra3::kernel_leaf_name(Veltra3::kernel_leaf()), floor * 1e3, bytes / floor * 1e-9, floors.size());
    std::printf("%-6s %-11s %-5s %10s %8s\n", "kernel", "targets", "class", "median ms", "floor/k");
    int below = 0;
    // The lowest fraction per kernel and class, in the order of the list.
    std::vector<std::pair<std::string, double>> lowest;
    for (size_t k = 0; k < list.size(); ++k) {
        const double t = bench::median(times[k]);
        const double ratio = floor / t;
        below += ratio < 0.85 ? 1 : 0;
        const char* cls = target_class(list[k]);
        std::printf("%-6s %-11s %-5s %10.3f %8.2f%s\n", list[k].name.c_str(), placement(list[k]).c_str(), cls,
                    t * 1e3, ratio, ratio < 0.85 ? "  <" : "");
        const std::string key = list[k].name + " " + cls;
        auto it = std::find_if(lowest.begin(), lowest.end(), [&](const auto& l) { return l.first == key; });
        if (it == lowest.end())
            lowest.emplace_back(key, ratio);
        else
            it->second = std::min(it->second, ratio);
    }
    std::printf("lowest floor/k per kernel and class:");
    for (size_t k = 0; k < lowest.size(); ++k)
        std::printf("%s%s %.2f", k % 6 == 0 ? "\n  " : "   ", lowest[k].first.c_str(), lowest[k].second);
    std::printf("\n%d of %zu below 0.85\n", below, list.size());
    bench::print_load("after");
    omp_set_num_threads(saved);
}

// The serve mode (see the top of this file): one state of 2^n amplitudes,
// kernels and floor passes timed one call at a time on request.
template <typename T>
int serve(size_t n) {
    Veltra3::QStateCPU<T> s;
    s.init_state(n, {});
    auto& amps = s.current_state();
    bench::fill_flat(amps, n);
    const auto floor_pass = bench::floor_pass(amps);
    floor_pass();
    const std::vector<Entry> list = entries();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, name, where;
        int threads = 1;
        words >> command;
        if (command == "quit") break;
        if (command == "list") {
            for (const Entry& e : list) std::printf("%s %s\n", e.name.c_str(), placement(e).c_str());
            std::printf("end\n");
        } else if (command == "floor" && (words >> threads)) {
            omp_set_num_threads(std::max(1, threads));
            std::printf("%.6f\n", 1e3 * bench::seconds(floor_pass));
        } else if (command == "time" && (words >> name) && std::getline(words >> std::ws, where)) {
            // The placement is the rest of the line (it may hold a space, "0 ctop"), its last word the threads.
            const size_t cut = where.find_last_of(' ');
            const auto it = cut == std::string::npos ? list.end() : std::find_if(list.begin(), list.end(), [&](const Entry& e) {
                return e.name == name && placement(e) == where.substr(0, cut);
            });
            if (it == list.end()) {
                std::printf("error unknown kernel \"%s\"\n", line.substr(0, 80).c_str());
            } else {
                omp_set_num_threads(std::max(1, std::atoi(where.c_str() + cut + 1)));
                std::printf("%.6f\n", 1e3 * bench::seconds([&] { apply(s, *it, n); }));
            }
        } else {
            std::printf("error unknown command \"%s\"\n", line.substr(0, 80).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    std::vector<size_t> sizes{24, 25, 26};
    std::vector<int> thread_counts{1, omp_get_max_threads()};
    std::vector<std::string> precisions{"double", "float"};
    int rounds = 5;
    bool serving = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--n" && value) {
            sizes = {static_cast<size_t>(std::atoi(value))};
            ++i;
        } else if (arg == "--threads" && value) {
            thread_counts = {std::atoi(value)};
            ++i;
        } else if (arg == "--precision" && value) {
            precisions = {value};
            ++i;
        } else if (arg == "--rounds" && value) {
            rounds = std::max(1, std::atoi(value));
            ++i;
        } else if (arg == "--leaf" && value) {
            const std::string leaf = value;
            Veltra3::set_kernel_leaf_limit(leaf == "portable" ? Veltra3::KernelLeaf::Portable
                                           : leaf == "avx2"   ? Veltra3::KernelLeaf::Avx2
                                                              : Veltra3::KernelLeaf::Avx512);
            ++i;
        } else if (arg == "--only" && value) {
            only = value;
            ++i;
        } else if (arg == "--serve") {
            serving = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 1;
        }
    }
    if (serving) {
        if (sizes.size() != 1 || precisions.size() != 1) {
            std::fprintf(stderr, "--serve needs one --n and one --precision\n");
            return 1;
        }
        return precisions.front() == "double" ? serve<double>(sizes.front()) : serve<float>(sizes.front());
    }
    for (const auto& precision : precisions)
        for (size_t n : sizes)
            for (int threads : thread_counts) {
                if (precision == "double")
                    measure<double>(n, threads, rounds, "double", only);
                else
                    measure<float>(n, threads, rounds, "float", only);
            }
    return 0;
}
