// Noisy runs, whose shots share the simulation of what they draw alike,
// against the exact outcome distribution of the density-matrix reference
// (MixedState.h), by chi-square tests at a false-alarm rate of 1e-6 per test
// shared among its cases: every channel family at strengths where most shots
// draw no error and where most draw several, with every measurement at the
// end (drawn from the shared final states) and with a mid-circuit
// measurement (shots on their own from it), on the CPU machine in both
// precisions and on the GPU machine over the fake runtime; and in rooms too
// small for copies of the state or for the schedule of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChiSquare.h"
#include "Core/Noise/ErrorChannels.h"
#include "ErrorText.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"
#include "FakeGpu.h"
#include "MemoryRoom.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;

constexpr double kFalseAlarm = 1e-6;

struct Regime {
    const char* name;
    double min, max;
};
// Strengths of each channel: with 4 to 14 noisy gates, most shots of the
// first regime draw no error at all, most of the second several.
const Regime kRegimes[] = {{"rare", 0.002, 0.02}, {"busy", 0.5, 0.9}};

struct Family {
    const char* name;
    int family;  // NoisyCaseOptions::family
    bool gate_errors;
};
const Family kFamilies[] = {
    {"depolarizing", 3, true},      {"bit flip", 0, true},         {"amplitude damping", 5, true},
    {"decoherence", 6, true},       {"random Kraus set", 7, true}, {"mixture of unitaries", 8, true},
    {"read-out only", -1, false},
};

struct Case {
    std::string label;
    veltra_test::NoisyCase noisy;
};

std::vector<Case> cases(unsigned seeds) {
    std::vector<Case> out;
    unsigned seed = 7100;
    for (const Regime& r : kRegimes)
        for (const Family& f : kFamilies)
            for (const bool mid : {false, true})
                for (unsigned k = 0; k < seeds; ++k, ++seed) {
                    veltra_test::NoisyCaseOptions options;
                    options.family = f.family;
                    options.gate_errors = f.gate_errors;
                    options.strength_min = r.min;
                    options.strength_max = r.max;
                    options.mid_measurement = mid;
                    const std::string label = std::string(f.name) + ", " + r.name + (mid ? ", mid-circuit" : "") +
                                              ", seed " + std::to_string(seed);
                    out.push_back({label, veltra_test::random_noisy_case(seed, options)});
                }
    return out;
}

template <typename Machine>
void expect_exact_counts(Machine& machine, const std::vector<Case>& all, size_t shots, const std::string& where) {
    const double alpha = kFalseAlarm / static_cast<double>(all.size());
    for (const Case& c : all) {
        machine.run(c.noisy.program, shots, c.noisy.model);
        EXPECT_EQ(machine.result().shots, shots) << where << ", " << c.label;
        const std::string bad =
            veltra_test::chi_square_mismatch(c.noisy.exact, machine.result().counts, shots, alpha);
        EXPECT_TRUE(bad.empty()) << where << ", " << c.label << ":" << bad << "\n" << c.noisy.description;
    }
}

TEST(NoisyShots, CountsKeepTheExactDistributionInEveryRegime) {
    const veltra_test::SerialEigen serial;
    const std::vector<Case> all = cases(2);
    CPUQVM<double> machine;
    expect_exact_counts(machine, all, 3000, "double");
    CPUQVM<float> single;
    expect_exact_counts(single, cases(1), 2000, "float");
    veltra_test::FakeGpu gpu({size_t{1} << 12});
    GPUQVM device;
    expect_exact_counts(device, cases(1), 2000, "GPU");
}

// Cases on a register of 10 qubits whose first ones they use. In the first
// room the run's lists fit but not one copy of the state beside the
// machine's own: shots that part from the others run again from the initial
// state. In the second, 900 more gates (nothing to do on |0>, never noisy)
// make the schedule larger than the room: every shot runs on its own, the
// program walked as it is made.
TEST(NoisyShots, SmallRoomsKeepTheExactDistribution) {
    const veltra_test::SerialEigen serial;
    const size_t state = (size_t{1} << 10) * sizeof(std::complex<double>);
    auto make = [](unsigned first, unsigned count, size_t padding) {
        std::vector<Case> out;
        for (unsigned seed = first; seed < first + count; ++seed) {
            veltra_test::NoisyCaseOptions options;
            options.family = seed % 2 == 0 ? 3 : 5;
            options.strength_min = 0.05;
            options.strength_max = 0.3;
            options.mid_measurement = seed % 3 == 0;
            Case c{"seed " + std::to_string(seed), veltra_test::random_noisy_case(seed, options)};
            for (size_t g = 0; g < padding; ++g) c.noisy.program << QGate(GateType::TOFFOLI, {7, 8, 9}, {});
            out.push_back(std::move(c));
        }
        return out;
    };
    {
        const std::vector<Case> all = make(7300, 6, 1);
        const veltra_test::MemoryRoom room(state * 3 / 2);
        CPUQVM<double> machine;
        expect_exact_counts(machine, all, 400, "no room for a copy of the state");
    }
    {
        const std::vector<Case> all = make(7310, 3, 900);
        const veltra_test::MemoryRoom room(state * 5 / 4);
        CPUQVM<double> machine;
        expect_exact_counts(machine, all, 300, "no room for the schedule");
    }
}

// A program without measurements records the empty outcome once per shot;
// 0 shots simulate nothing, whatever the model would refuse.
TEST(NoisyShots, UnmeasuredProgramsAndZeroShots) {
    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(0.3), GateType::H);
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::X);
    QProg prog;
    prog << H(0) << X(1) << CNOT(0, 1);
    CPUQVM<double> machine;
    machine.run(prog, 50, model);
    EXPECT_EQ(machine.result().shots, 50u);
    ASSERT_EQ(machine.result().counts.size(), 1u);
    EXPECT_EQ(machine.result().counts.at(""), 50u);
    EXPECT_EQ(machine.result().state.size(), 4u);

    QProg refused;  // the X ends deferral, whose pre-pass refuses Kraus nodes itself
    refused << H(0) << QMeasure(0, 0) << X(0) << Karus({0}, {{1, 0, 0, 1}});
    machine.run(refused, 0, model);
    EXPECT_EQ(machine.result().shots, 0u);
    const veltra_test::CaptureStderr quiet;  // the refusal's error line
    EXPECT_EQ(veltra_test::error_of([&] { machine.run(refused, 1, model); }), "must be implemented by subclass.");
    EXPECT_EQ(machine.result().shots, 0u);
}

}  // namespace
