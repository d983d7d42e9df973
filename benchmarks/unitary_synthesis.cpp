// Unitary and isometry synthesis.
//
// BM_unitary: Haar-random unitaries on n = 3 .. 8 qubits, QSD and CSD modes.
// Per n: milliseconds (median of 3, the n interleaved), two-qubit gates,
// their ratio to the goal (QSD: 20, 100, 444, 1868 for n = 3 .. 6, the
// published optimum; stretch 19, 95, 423, 1783), the largest entry-wise error
// of the circuit's unitary against the input up to a global phase, and the
// step time(n) / time(n-1), expected near 4 (4^n blocks).
//
// BM_isometry: state preparation (one column) and 2^n x 2^(n-1) isometries,
// n = 2 .. 6, CCD and KNILL schemes: milliseconds, two-qubit gates (goal for
// state preparation: at most 2^n), largest error of the columns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

Eigen::MatrixXcd haar_unitary(Eigen::Index d, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Eigen::MatrixXcd a(d, d);
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = {g(rng), g(rng)};
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
    Eigen::MatrixXcd q = qr.householderQ();
    for (Eigen::Index i = 0; i < d; ++i) q.col(i) *= std::polar(1.0, std::arg(qr.matrixQR()(i, i)));
    return q;
}

std::vector<size_t> first_qubits(size_t n) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    return q;
}

// Largest |a - phase * b| over the entries, the phase matching the largest entry of b.
double error_up_to_phase(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    Eigen::Index r = 0, c = 0;
    b.cwiseAbs().maxCoeff(&r, &c);
    const std::complex<double> phase = a(r, c) / b(r, c);
    return (a - (phase / std::abs(phase)) * b).cwiseAbs().maxCoeff();
}

Eigen::MatrixXcd circuit_unitary(QCircuit c, size_t n) {
    c << I(n - 1);
    return c.matrix();
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_unitary(benchmark::State& state) {
    const auto mode = state.range(0) == 0 ? DecompositionMode::QSD : DecompositionMode::CSD;
    constexpr size_t lo = 3, hi = 8;
    const double goal[] = {0, 0, 0, 20, 100, 444, 1868};
    const double stretch[] = {0, 0, 0, 19, 95, 423, 1783};
    std::vector<Eigen::MatrixXcd> inputs(hi + 1);
    for (size_t n = lo; n <= hi; ++n) inputs[n] = haar_unitary(Eigen::Index{1} << n, static_cast<unsigned>(n));
    double worst_error = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> times(hi + 1);
        std::vector<QCircuit> circuits(hi + 1);
        for (int r = 0; r < 3; ++r)
            for (size_t n = lo; n <= hi; ++n) {
                QSDecomposition qsd{mode, &TwoQubitBasisDecomposer::getInstance()};
                const auto start = Clock::now();
                circuits[n] = qsd.synthesize_qcircuit(inputs[n], first_qubits(n), mode, true);
                times[n].push_back(ms_since(start));
            }
        std::printf("\n%s mode\n  n          ms   2q gates  x goal  x stretch     error   step\n",
                    mode == DecompositionMode::QSD ? "QSD" : "CSD");
        for (size_t n = lo; n <= hi; ++n) {
            const size_t count = circuits[n].gate_operations(true).size();
            const double error = error_up_to_phase(circuit_unitary(circuits[n], n), inputs[n]);
            worst_error = std::max(worst_error, error);
            const double ms = median(times[n]);
            const double step = n > lo ? ms / median(times[n - 1]) : 0.0;
            if (n < 7)
                std::printf("  %zu %11.3f %10zu %7.3f %10.3f %9.1e %6.2f\n", n, ms, count, count / goal[n],
                            count / stretch[n], error, step);
            else
                std::printf("  %zu %11.3f %10zu %7s %10s %9.1e %6.2f\n", n, ms, count, "-", "-", error, step);
        }
    }
    state.counters["worst_error"] = worst_error;
}

void BM_isometry(benchmark::State& state) {
    const auto scheme = state.range(0) == 0 ? IsoScheme::CCD : IsoScheme::KNILL;
    for (auto _ : state) {
        std::printf("\n%s scheme\n  n  cols          ms   2q gates  x 2^n      error\n",
                    scheme == IsoScheme::CCD ? "CCD" : "KNILL");
        for (size_t n = 2; n <= 6; ++n)
            for (const size_t m : {size_t{0}, n - 1}) {
                const Eigen::MatrixXcd v =
                    haar_unitary(Eigen::Index{1} << n, static_cast<unsigned>(100 + n)).leftCols(Eigen::Index{1} << m);
                const auto start = Clock::now();
                const QCircuit c = isometry_decomposition(v, first_qubits(n), scheme);
                const double ms = ms_since(start);
                const size_t count = c.gate_operations(true).size();
                const double error = error_up_to_phase(circuit_unitary(c, n).leftCols(v.cols()), v);
                std::printf("  %zu %5zu %11.3f %10zu %6.3f %10.1e\n", n, size_t{1} << m, ms, count,
                            static_cast<double>(count) / static_cast<double>(size_t{1} << n), error);
            }
    }
}

}  // namespace

BENCHMARK(BM_unitary)->ArgName("csd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_isometry)->ArgName("knill")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
