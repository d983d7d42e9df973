#pragma once
// Shared pieces of the benchmark programs: the operators they measure, the
// random programs the transpiler benchmarks take, and the timing helpers of the programs that print their own tables.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "PauliOperator/PauliOperator.h"

namespace bench {

// `gates` random H, RZ, RX, CZ and CNOT on `n` qubits, angles uniform in
// [-3, 3].
inline Veltra3::QProg random_transpiler_program(size_t n, size_t gates, unsigned seed) {
    using namespace Veltra3;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    QProg p;
    p.operation_list.reserve(gates);
    for (size_t g = 0; g < gates; ++g) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (rng() % 5) {
            case 0: p << H(a); break;
            case 1: p << RZ(a, angle(rng)); break;
            case 2: p << RX(a, angle(rng)); break;
            case 3: p << CZ(a, b); break;
            default: p << CNOT(a, b); break;
        }
    }
    return p;
}

// Transverse-field Ising model: sum Z_q Z_(q+1) + 0.5 sum X_q on n qubits.
inline Veltra3::PauliOperator ising(size_t n) {
    std::vector<std::string> terms;
    std::vector<std::complex<double>> coefs;
    for (size_t q = 0; q + 1 < n; ++q) {
        terms.push_back("Z" + std::to_string(q) + " Z" + std::to_string(q + 1));
        coefs.emplace_back(1.0);
    }
    for (size_t q = 0; q < n; ++q) {
        terms.push_back("X" + std::to_string(q));
        coefs.emplace_back(0.5);
    }
    return Veltra3::PauliOperator(terms, coefs);
}

// `count` terms, each with X, Y or Z on four random qubits, normal real
// coefficients.
inline Veltra3::PauliOperator random_operator(size_t qubits, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> qubit(0, qubits - 1);
    std::uniform_int_distribution<int> letter(1, 3);
    std::normal_distribution<double> g;
    std::vector<std::string> keys;
    std::vector<std::complex<double>> coefs;
    while (keys.size() < count) {
        std::string key;
        for (int k = 0; k < 4; ++k) key += std::string(1, "IXYZ"[letter(rng)]) + std::to_string(qubit(rng)) + " ";
        keys.push_back(key);
        coefs.emplace_back(g(rng), 0.0);
    }
    return Veltra3::PauliOperator(keys, coefs);
}

// `count` Pauli strings on n qubits, every letter I, X, Y or Z at random,
// normal real coefficients.
inline Veltra3::PauliOperator random_strings(size_t qubits, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> letter(0, 3);
    std::normal_distribution<double> g;
    std::vector<std::string> keys;
    std::vector<std::complex<double>> coefs;
    while (keys.size() < count) {
        std::string key;
        for (size_t q = 0; q < qubits; ++q) {
            const int l = letter(rng);
            if (l != 0) key += std::string(1, "IXYZ"[l]) + std::to_string(q) + " ";
        }
        keys.push_back(key);
        coefs.emplace_back(g(rng), 0.0);
    }
    return Veltra3::PauliOperator(keys, coefs);
}

// Wall time of one call of f.
inline double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "load average <when>: a b c", the machine's load beside the figures.
inline void print_load(const char* when) {
    double avg[3] = {};
    if (getloadavg(avg, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, avg[0], avg[1], avg[2]);
}

}  // namespace bench
