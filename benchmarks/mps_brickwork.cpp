// A brickwork of given two-qubit gates on the matrix-product-state engine,
// for side-by-side runs with other simulators (benchmarks/peers/compare_mps.py
// writes the gates and reads what this prints).
//
// Input file:
//   n layers
//   then, layer by layer, one gate per line: q1 q2 and the 16 entries of the
//   4x4 matrix row-major, each as real and imaginary part (index
//   2 b(q1) + b(q2): the first qubit is the high bit)
//   then any number of lines with a basis string of n digits, qubit n-1 first
//
// Output (one line each):
//   layer L gates G seconds S max_bond B     the median over the repetitions
//   amplitude <string> <re> <im>             after the last layer
//   state <re> <im> ...                      the 2^n amplitudes, when n <= 20
//
// Each layer goes to the engine as one sequence (execute_gates: the layer's
// gates, on disjoint pairs, run together on the thread pool); with
// --one-by-one, gate by gate (execute_two_qubit_gate).
//
//   bench_mps_brickwork FILE [--threads T] [--repeats R] [--one-by-one]
#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSBenchUtil.h"

using namespace Veltra3;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--threads T] [--repeats R] [--one-by-one]\n", argv[0]);
        return 2;
    }
    int repeats = 3;
    bool one_by_one = false;
    for (int a = 2; a < argc; ++a) {
        if (std::strcmp(argv[a], "--one-by-one") == 0) one_by_one = true;
        if (a + 1 == argc) break;
        if (std::strcmp(argv[a], "--threads") == 0) omp_set_num_threads(std::atoi(argv[++a]));
        else if (std::strcmp(argv[a], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[++a]));
    }
    std::ifstream in(argv[1]);
    size_t n = 0, layers = 0;
    in >> n >> layers;
    const std::vector<std::vector<MPSGate>> brick = mps_bench::read_brickwork(in, n, layers);
    std::vector<std::string> strings;
    for (std::string s; in >> s;) strings.push_back(s);
    if (!in.eof() || n == 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }

    std::vector<std::vector<double>> times(layers);
    std::vector<Eigen::Index> bonds(layers);
    QStateMPS s;
    for (int r = 0; r < repeats; ++r) {
        s.init_state(n, {});
        for (size_t l = 0; l < layers; ++l) {
            times[l].push_back(mps_bench::seconds([&] {
                if (!one_by_one)
                    s.execute_gates(brick[l]);
                else
                    for (const MPSGate& g : brick[l]) s.execute_two_qubit_gate(g.qubits[0], g.qubits[1], g.matrix);
            }));
            bonds[l] = mps_bench::widest_bond(s);
        }
    }
    for (size_t l = 0; l < layers; ++l)
        std::printf("layer %zu gates %zu seconds %.6e max_bond %ld\n", l + 1, brick[l].size(),
                    mps_bench::median(times[l]), static_cast<long>(bonds[l]));
    for (const std::string& b : strings) {
        const std::complex<double> a = s.pmeasure_bin_index(b);
        std::printf("amplitude %s %.17g %.17g\n", b.c_str(), a.real(), a.imag());
    }
    if (n <= 20) {
        std::printf("state");
        for (const std::complex<double>& a : s.get_state_vector()) std::printf(" %.17g %.17g", a.real(), a.imag());
        std::printf("\n");
    }
    return 0;
}
