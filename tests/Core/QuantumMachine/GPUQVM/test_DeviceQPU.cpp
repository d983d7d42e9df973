// The multi-GPU state vector on the fake runtime: allocation and split,
// ownership of GPUs and peer links, checks, dispatch and measurement,
// against the CPU engine and the dense reference.
#include <cmath>
#include <complex>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/GPUQVM/DeviceQPU.h"
#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"
#include "FakeGpu.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using veltra_test::FakeGpu;

// Copies Eigen's contiguous storage, so entry i of the result is amplitude i of the state.
std::vector<cd> to_std(const Eigen::VectorXcd& v) { return {v.data(), v.data() + v.size()}; }

// Largest distance between matching entries. Vectors of different length give 1e9, so a check
// against a tolerance fails before the loop could read past the shorter one.
double max_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
    if (a.size() != b.size()) return 1e9;
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

std::vector<cd> row_major(const Eigen::MatrixXcd& m) {
    std::vector<cd> out;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
    return out;
}

using veltra_test::error_of;

// An empty capacity list means a machine with no GPU. Both constructors have to throw before they
// attach to the registry, or a process without a GPU would be left attached to it.
TEST(DeviceQPU, NoDeviceFailsBeforeTheRegistryIsTouched) {
    FakeGpu gpu(std::vector<size_t>{});
    EXPECT_EQ(error_of([] { DeviceQPU d; }), "can't find gpu.");
    EXPECT_EQ(error_of([] { QStateGPU s; }), "can't find gpu.");
    EXPECT_FALSE(QCuda::GpuRegistry::instance().attached());
}

// Three qubits are 8 amplitudes and each GPU has room for 1000, so the first one takes the whole
// state and the second is left alone.
TEST(DeviceQPU, SmallStateLivesOnOneGpu) {
    FakeGpu gpu({1000, 1000});
    DeviceQPU d;
    d.init_state(3, {});
    ASSERT_EQ(d.device_states().size(), 1U);
    EXPECT_EQ(d.device_states()[0]->device, 0);
    EXPECT_EQ(d.device_states()[0]->count, 8U);
    EXPECT_EQ(d.device_states()[0]->offset, 0U);
    // The functors are bound to the slice's own memory when the state is set up; a stale pointer
    // here would make gates write elsewhere.
    EXPECT_EQ(d.device_states()[0]->gate_funs.at(GateType::X)->fields().state, d.device_states()[0]->data);
    std::vector<cd> out;
    d.get_qstate(out);
    std::vector<cd> expected(8);
    expected[0] = 1.0;
    EXPECT_EQ(out, expected);
    // The registry records the GPU as this process's.
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->devices[0], -1);
    // A free entry holds its own device number and a taken one holds -1, so GPU 1 still reads 1.
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->devices[1], 1);
}

// Every host copy of the state (the download, the probabilities taken from
// it) is asked of the memory check before it is made; a buffer that already
// holds the state's size is reused.
TEST(DeviceQPU, HostCopyBeyondTheMemoryIsRefused) {
    using veltra_test::memory_refusal;
    // 4096 amplitudes fit on the GPU and the state needs 1024, so the refusals below can only come
    // from the host side.
    FakeGpu gpu({1 << 12});
    DeviceQPU d;
    d.init_state(10, {});
    std::vector<cd> out;
    {
        // The room is 8192 bytes, while 1024 amplitudes of 16 bytes need 16384.
        const veltra_test::MemoryRoom room(8 << 10);
        const std::string message =
            "Not enough memory for a host copy of a GPU state of 10 qubits in double precision: 16384 bytes needed, "
            "8192 bytes available";
        EXPECT_EQ(memory_refusal([&] { d.get_qstate(out); }), message);
        EXPECT_TRUE(out.empty());
        std::vector<double> probs;
        // One qubit has just two probabilities, yet the message is the same: the whole state is
        // downloaded first, and that copy is what the check refuses.
        EXPECT_EQ(memory_refusal([&] { d.probs_measure({0}, probs); }), message);
    }
    // The reserved capacity already covers 1024 amplitudes, so the download must pass even with no
    // room at all. A check made on every call regardless of capacity would throw here.
    out.reserve(1024);
    const veltra_test::MemoryRoom room(0);
    d.get_qstate(out);
    ASSERT_EQ(out.size(), 1024U);
    EXPECT_EQ(out[0], cd(1.0, 0.0));
}

TEST(DeviceQPU, SplitKeepsEverySliceButTheLastAMultipleOf32) {
    // Capacities of 5 and 100 amplitudes for 8: a slice of 5 would give two
    // GPUs overlapping groups, so the first GPU is not used at all.
    {
        FakeGpu gpu({5, 100});
        DeviceQPU d;
        d.init_state(3, {});
        ASSERT_EQ(d.device_states().size(), 1U);
        EXPECT_EQ(d.device_states()[0]->device, 1);
    }
    // Capacities of 40 and 1000 for 128: slices of 32 and 96, chained.
    {
        FakeGpu gpu({40, 1000});
        DeviceQPU d;
        d.init_state(7, {});
        ASSERT_EQ(d.device_states().size(), 2U);
        EXPECT_EQ(d.device_states()[0]->count, 32U);
        EXPECT_EQ(d.device_states()[1]->offset, 32U);
        EXPECT_EQ(d.device_states()[1]->count, 96U);
        // Each GPU has a chunk table of its own, but both tables describe the same slices: entry 0
        // links to entry 1, the last link is null, and entry 1 points to the second GPU's data.
        // The functors must hold the table of their own GPU.
        for (const QCuda::device_state* s : d.device_states()) {
            const QCuda::device_data_ptr* c = s->chunks;
            EXPECT_EQ(c[0].next, c + 1);
            EXPECT_EQ(c[1].next, nullptr);
            EXPECT_EQ(c[1].data, d.device_states()[1]->data);
            EXPECT_EQ(s->gate_funs.at(GateType::H)->fields().chunks, s->chunks);
        }
        // Links are counted per direction, so two GPUs that reach each other make two entries.
        EXPECT_EQ(gpu.runtime->peer_links().size(), 2U);
    }
}

TEST(DeviceQPU, GpuWithTheReserveAndFifteenBytesIsNotTaken) {
    // An amplitude takes 16 bytes, so the reserve plus 15 bytes leaves room for none and the 16
    // amplitudes go to the second GPU.
    FakeGpu gpu(FakeGpu::Bytes{{veltra_test::kGpuReserveBytes + 15, veltra_test::gpu_free_for(1000)}});
    DeviceQPU d;
    d.init_state(4, {});
    ASSERT_EQ(d.device_states().size(), 1U);
    EXPECT_EQ(d.device_states()[0]->device, 1);
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->devices[0], 0);
    // The list has both GPUs although the second is now taken, and the free figure of the first
    // still includes the reserve.
    ASSERT_EQ(d.device_status().size(), 2U);
    EXPECT_EQ(d.device_status()[0].free, veltra_test::kGpuReserveBytes + 15);
}

// The fake runtime's allocations() is a running total, while live_allocations() counts what is
// held now. The first shows whether a call allocated anew, the second whether the old memory was
// freed.
TEST(DeviceQPU, SameQubitCountReusesTheAllocation) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    d.init_state(4, {});
    const size_t allocations = gpu.runtime->allocations();
    std::vector<cd> s(16);
    s[5] = 1.0;
    // With the qubit count unchanged, the new amplitudes are written into the existing slice; the
    // later download shows that the old contents are gone.
    d.init_state(4, s);
    EXPECT_EQ(gpu.runtime->allocations(), allocations);
    std::vector<cd> out;
    d.get_qstate(out);
    EXPECT_EQ(out, s);
    d.init_state(5, {});
    EXPECT_GT(gpu.runtime->allocations(), allocations);
    // Three live allocations for one GPU mean that the buffers of the 4-qubit state were released
    // when the 5-qubit ones were made.
    EXPECT_EQ(gpu.runtime->live_allocations(), 3U);  // slice, matrix buffer, chunk table
}

TEST(DeviceQPU, MemoryOutOfRangeLeavesNothingBehind) {
    // Five qubits need 32 amplitudes and the two GPUs together hold at most 30, so no split can
    // work.
    FakeGpu gpu({20, 10});
    DeviceQPU d;
    EXPECT_EQ(error_of([&] { d.init_state(5, {}); }), "memory out of range");
    EXPECT_TRUE(d.device_states().empty());
    EXPECT_EQ(gpu.runtime->live_allocations(), 0U);
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->free_count, 2);
    // Sixteen amplitudes fit in the 20 of the first GPU. They form the last slice, which need not
    // be a multiple of 32, and the failed attempt must not block this one.
    d.init_state(4, {});  // fits on the first GPU: tried again
    EXPECT_EQ(d.device_states().size(), 1U);
}

TEST(DeviceQPU, InitialStateMustHoldTwoToTheNAmplitudes) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    // Eight is a power of two but not 2^5, and six below is no power of two at all. Both are
    // refused before a GPU is taken.
    EXPECT_EQ(error_of([&] { d.init_state(5, std::vector<cd>(8, 0.0)); }), "Error: init_state size.");
    EXPECT_EQ(error_of([&] { d.init_state(2, std::vector<cd>(6, 0.0)); }), "Error: init_state size.");
    EXPECT_TRUE(d.device_states().empty());
}

TEST(DeviceQPU, EachObjectReturnsOnlyTheGpusAndLinksItTook) {
    FakeGpu gpu({40, 40, 1000});
    auto& registry = QCuda::GpuRegistry::instance();
    auto first = std::make_unique<DeviceQPU>();
    // Each capacity of 40 is rounded down to 32, so GPUs 0 and 1 are both needed and GPU 2 remains
    // for the second object.
    first->init_state(6, {});  // 64 amplitudes: 32 on GPU 0, 32 on GPU 1
    ASSERT_EQ(first->device_states().size(), 2U);
    DeviceQPU second;
    second.init_state(3, {});  // GPU 2
    ASSERT_EQ(second.device_states()[0]->device, 2);
    // Destroying the first object must return its own two GPUs and drop its links, while entry 2
    // stays at -1 for the second object in the same process.
    first.reset();
    EXPECT_EQ(registry.segment()->devices[0], 0);
    EXPECT_EQ(registry.segment()->devices[1], 1);
    EXPECT_EQ(registry.segment()->devices[2], -1);
    EXPECT_TRUE(gpu.runtime->peer_links().empty());
    // The second state still works.
    std::vector<cd> x{0.0, 1.0, 1.0, 0.0};
    // X on qubit 1 moves the amplitude at index 0 to index 2, which shows that the second state's
    // memory and functors outlived the first object.
    second.exec_gate(GateType::X, x, {1}, 1, false);
    std::vector<cd> out;
    second.get_qstate(out);
    EXPECT_EQ(out[2], cd(1.0));
}

TEST(DeviceQPU, SharedPeerLinkStaysWhileAnotherStateUsesIt) {
    FakeGpu gpu({40, 40, 40, 40});
    DeviceQPU a, b;
    a.init_state(6, {});  // GPUs 0 and 1
    {
        DeviceQPU c;
        // GPUs 2 and 3 are free; a third allocation of the same process
        // after a refill would share GPUs. Here: 2 and 3.
        c.init_state(6, {});
        EXPECT_EQ(c.device_states()[0]->device, 2);
        // Two directed links belong to the pair of GPUs 0 and 1 and two to the pair of GPUs 2 and
        // 3.
        EXPECT_EQ(gpu.runtime->peer_links().size(), 4U);
    }
    // Ending the inner state removes just its own pair.
    EXPECT_EQ(gpu.runtime->peer_links().size(), 2U);
    EXPECT_TRUE(gpu.runtime->peer_links().count({0, 1}));
}

TEST(DeviceQPU, GateArgumentsAreCheckedBeforeAnyCopy) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    d.init_state(3, {});
    // Taken after init_state, so the copies of the set-up are not counted. The same number at the
    // end shows that no refused call had already uploaded something.
    const size_t copies = gpu.runtime->copies();
    std::vector<cd> m2(4, 0.0), m4(16, 0.0), m8(64, 0.0);
    struct Case {
        std::string expected;
        std::function<void()> call;
    };
    // 4096 entries are a full 64 by 64 matrix, the right size for 6 targets, so the refusal must
    // come from the number of targets and not from the matrix size.
    std::vector<cd> big(size_t{1} << 12, 0.0);
    // The last targets of the qubit list are the gate's targets and those before them its
    // controls. Each call breaks one rule and the texts are compared whole, so a changed message
    // or a changed order of checks shows up here. The calls hold references to the locals above,
    // which stay alive until the loop has run them.
    const std::vector<Case> cases = {
        {"exec_gate: qubit 3 is not below the state's 3 qubits", [&] { d.exec_gate(GateType::H, m2, {3}, 1, false); }},
        {"exec_gate: qubit 1 is listed twice in [1, 1]", [&] { d.exec_gate(GateType::CNOT, m4, {1, 1}, 2, false); }},
        {"exec_gate: a matrix of 16 entries for 1 targets, 4 expected",
         [&] { d.exec_gate(GateType::RX, m4, {0}, 1, false); }},
        {"exec_gate: a matrix of 4 entries for 3 targets, 64 expected",
         [&] { d.exec_gate(GateType::ORACLE, m2, {0, 1, 2}, 3, false); }},
        {"exec_gate: a dense matrix on 6 targets [0, 1, 2, 3, 4, 5]; 1 to 5 targets are supported",
         [&] { d.exec_gate(GateType::ORACLE, big, {0, 1, 2, 3, 4, 5}, 6, false); }},
        {"gate type", [&] { d.exec_gate(GateType::Measure, m2, {0}, 1, false); }},
        {"gate type", [&] { d.exec_gate(GateType::TOFFOLI, m8, {0, 1, 2}, 1, false); }},
        {"Error: gate type: 26 takes 2 targets, not 1", [&] { d.exec_gate(GateType::CNOT, m4, {0, 1}, 1, false); }},
        {"qubit measure error.", [&] { d.qubit_measure(3); }},
        {"probs_measure: qubit 7 is not below the state's 3 qubits",
         [&] {
             std::vector<double> out;
             d.probs_measure({7}, out);
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.expected);
    EXPECT_EQ(gpu.runtime->copies(), copies);
}

TEST(DeviceQPU, IdentityAndBarrierLaunchNothing) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    // A random state has no zeros to hide behind: a gate that did run would show in the final
    // comparison.
    const std::vector<cd> psi = to_std(veltra_test::random_state(3, 4));
    d.init_state(3, psi);
    const size_t launches = gpu.runtime->launches();
    std::vector<cd> id{1.0, 0.0, 0.0, 1.0};
    d.exec_gate(GateType::I, id, {1}, 1, false);
    d.exec_gate(GateType::BARRIER, id, {2}, 1, false);
    EXPECT_EQ(gpu.runtime->launches(), launches);
    std::vector<cd> out;
    d.get_qstate(out);
    // Exact equality holds because the amplitudes are copied to the GPU and back with no
    // arithmetic on them.
    EXPECT_EQ(out, psi);
}

TEST(DeviceQPU, FailedLaunchCopyOrWaitThrowsWithTheRuntimeText) {
    // One object goes through all four failures in turn, so an error must also leave it able to
    // reach the next call's failing step.
    FakeGpu gpu({1000});
    DeviceQPU d;
    d.init_state(3, {});
    std::vector<cd> m{0.0, 1.0, 1.0, 0.0};
    gpu.runtime->fail(QCuda::FakeRuntime::Fault::Launch);
    EXPECT_EQ(error_of([&] { d.exec_gate(GateType::X, m, {0}, 1, false); }),
              "fake runtime: injected failure of kernel launch");
    gpu.runtime->fail(QCuda::FakeRuntime::Fault::Copy);
    // RX meets the copy fault inside exec_gate, so the call copies data to the GPU as well as
    // launching a kernel.
    EXPECT_EQ(error_of([&] { d.exec_gate(GateType::RX, m, {0}, 1, false); }), "fake runtime: injected failure of copy");
    // Kernels run asynchronously on a stream, so an error may appear only on waiting. It has to be
    // raised as an exception like the other two.
    gpu.runtime->fail(QCuda::FakeRuntime::Fault::Synchronize);
    EXPECT_EQ(error_of([&] { d.exec_gate(GateType::H, m, {0}, 1, false); }),
              "fake runtime: injected failure of stream synchronisation");
    gpu.runtime->fail(QCuda::FakeRuntime::Fault::Copy);
    EXPECT_EQ(error_of([&] {
                  std::vector<cd> out;
                  d.get_qstate(out);
              }),
              "fake runtime: injected failure of copy");
}

TEST(DeviceQPU, FailedSetUpGivesTheGpusBack) {
    // Seven qubits need slices of 32 and 96, so the failure hits a set-up that involves two GPUs.
    // Memory, registry entries and peer links must all be given back, not just those of one GPU.
    FakeGpu gpu({40, 1000});
    DeviceQPU d;
    gpu.runtime->fail(QCuda::FakeRuntime::Fault::StreamCreate, 1);
    EXPECT_EQ(error_of([&] { d.init_state(7, {}); }), "fake runtime: injected failure of stream creation");
    EXPECT_EQ(gpu.runtime->live_allocations(), 0U);
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->free_count, 2);
    EXPECT_TRUE(gpu.runtime->peer_links().empty());
}

TEST(DeviceQPU, StateWithoutPeerAccessIsRefused) {
    // The second GPU alone could hold all 128 amplitudes, but the split fills the GPUs in order
    // and starts with 32 on the first. It therefore needs peer access and is refused without it.
    FakeGpu gpu({40, 1000});
    gpu.runtime->set_peer_access(false);
    DeviceQPU d;
    EXPECT_NE(error_of([&] { d.init_state(7, {}); }).find("cannot access the memory of GPU"), std::string::npos);
    EXPECT_EQ(QCuda::GpuRegistry::instance().segment()->free_count, 2);
}

// ---- measurement ------------------------------------------------------------

TEST(DeviceQPU, ZeroStateMeasuresZeroAndStaysUnchanged) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    d.init_state(4, {});
    // In the zero state each qubit reads 0 with probability 1, so no random draw may give true,
    // and the rescaling factor is 1.
    for (size_t q = 0; q < 4; ++q) EXPECT_FALSE(d.qubit_measure(q));
    std::vector<cd> out;
    d.get_qstate(out);
    EXPECT_EQ(out[0], cd(1.0));
}

TEST(DeviceQPU, MeasurementRunsOnTheGpuWhereTheRunningCountReachesTwoToTheQ) {
    // The slices hold 32 and 96 amplitudes. Adding their counts in order gives 32 and then 128:
    // qubit 4 needs 16 and stops at the first, qubit 6 needs 64 and stops at the second.
    FakeGpu gpu({32, 1000});
    DeviceQPU d;
    d.init_state(7, {});
    d.qubit_measure(4);  // 32 >= 16: the first GPU
    // The device left current after the call tells where the measurement ran.
    EXPECT_EQ(gpu.runtime->current_device(), 0);
    d.qubit_measure(6);  // 64 amplitudes: the second
    EXPECT_EQ(gpu.runtime->current_device(), 1);
}

TEST(DeviceQPU, ProbabilitiesBinTheFirstListedQubitLowestAndAccumulate) {
    FakeGpu gpu({1000});
    DeviceQPU d;
    std::vector<cd> s(8, 0.0);
    s[4] = 1.0;  // qubit 2 set, qubit 0 clear
    d.init_state(3, s);
    std::vector<double> out;
    // The first listed qubit is bit 0 of the bin number and the second is bit 1. Index 4 has qubit
    // 2 set and qubit 0 clear, so its probability falls into bin 1.
    d.probs_measure({2, 0}, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 1.0, 0.0, 0.0}));
    // The same vector is passed again and the new probabilities are added to the old ones, so bin
    // 1 grows from 1 to 2. A caller who wants fresh values must clear it first.
    d.probs_measure({2, 0}, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 2.0, 0.0, 0.0}));
    std::vector<double> total;
    // With no qubits listed there is a single bin, which holds the norm of the whole state.
    d.probs_measure({}, total);
    EXPECT_EQ(total, std::vector<double>{1.0});
}

TEST(DeviceQPU, ResetOfAOneLeavesZeroAndTheOtherMagnitudes) {
    FakeGpu gpu({40, 1000});
    // Qubit 0 pairs neighbours inside a slice. Qubit 6 pairs i with i + 64, so with slices of 32
    // and 96 the partners of the first 32 amplitudes lie on the other GPU.
    for (const size_t q : {size_t{0}, size_t{6}}) {
        DeviceQPU d;
        Eigen::VectorXcd psi = veltra_test::random_state(7, 10);
        // Clearing the half in which qubit q is 0 makes the measured value certainly 1, so the
        // reset has to move the amplitudes down.
        for (Eigen::Index i = 0; i < psi.size(); ++i)
            if (((static_cast<size_t>(i) >> q) & 1U) == 0) psi[i] = 0.0;
        psi.normalize();
        d.init_state(7, to_std(psi));
        d.reset(q);
        std::vector<cd> out;
        d.get_qstate(out);
        for (size_t i = 0; i < out.size(); ++i) {
            // After the reset, the amplitude at i comes from the index with bit q set; for q = 6,
            // index 0 receives what was at 64.
            const size_t partner = i | (size_t{1} << q);
            if ((i >> q) & 1U) {
                EXPECT_EQ(out[i], cd(0.0));
            } else {
                // Just the magnitudes are compared, so a phase picked up in the reset is accepted.
                EXPECT_NEAR(std::abs(out[i]), std::abs(psi[static_cast<Eigen::Index>(partner)]), 1e-12);
            }
        }
    }
}

// One GPU, and three holding slices of 32, 32 and 64 amplitudes of 7 qubits.
const std::vector<std::vector<size_t>> kOneAndThreeGpus = {{1000}, {32, 32, 1000}};

TEST(DeviceQPU, DebugPrintPutsTheAmplitudesInIndexOrderAcrossSlices) {
    for (const auto& capacities : kOneAndThreeGpus) {
        FakeGpu gpu(capacities);
        DeviceQPU d;
        testing::internal::CaptureStdout();
        // Before a state exists, the print consists of the text alone.
        d.device_debug("before");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\n");

        // Distinct, exactly printed amplitudes; X on the top qubit swaps the
        // slices' contents, Y and CNOT move and turn them within and across.
        Eigen::VectorXcd psi(128);
        // The parts are small multiples of 1/4, exact in binary and short in print, such as
        // (128,-32). No part is zero, so the sign of a zero cannot make two prints differ.
        for (Eigen::Index j = 0; j < psi.size(); ++j) psi[j] = cd(double(j + 1), -double(j + 1) / 4);
        d.init_state(7, to_std(psi));
        ASSERT_EQ(d.device_states().size(), capacities.size());
        std::vector<cd> x{0.0, 1.0, 1.0, 0.0}, y{0.0, cd(0, -1), cd(0, 1), 0.0}, none;
        d.exec_gate(GateType::X, x, {6}, 1, false);
        d.exec_gate(GateType::Y, y, {0}, 1, false);
        // CNOT is called with an empty matrix, which its functor must accept.
        d.exec_gate(GateType::CNOT, none, {1, 5}, 2, false);
        // The gate matrices are stored row by row and Eigen maps them column by column, so the
        // transpose restores them. It makes no difference for X, but without it Y would change
        // sign.
        psi = veltra_test::apply_embedded(psi, Eigen::Map<const Eigen::Matrix2cd>(x.data()).transpose(), {6});
        psi = veltra_test::apply_embedded(psi, Eigen::Map<const Eigen::Matrix2cd>(y.data()).transpose(), {0});
        psi = veltra_test::apply_embedded(psi, Eigen::Map<const Eigen::Matrix2cd>(x.data()).transpose(), {5}, {1});

        std::ostringstream expected;
        expected << "after\n";
        for (const cd& a : to_std(psi)) expected << "(" << a.real() << "," << a.imag() << ")\n";
        testing::internal::CaptureStdout();
        // The pointer is that of the last slice, yet the whole state is expected, starting at
        // index 0.
        d.device_debug("after", d.device_states().back()->data);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.str()) << capacities.size() << " GPUs";
    }
}

TEST(DeviceQPU, MeasurementLaunchersGiveTheDenseProbabilityAndCollapse) {
    const Eigen::VectorXcd psi = veltra_test::random_state(7, 31);
    for (const auto& capacities : kOneAndThreeGpus) {
        FakeGpu gpu(capacities);
        DeviceQPU d;
        d.init_state(7, to_std(psi));
        // Every GPU's functors reach the whole state, whichever GPU holds q.
        for (QCuda::device_state* s : d.device_states())
            for (const size_t q : {size_t{0}, size_t{4}, size_t{5}, size_t{6}}) {
                // Dense reference: the sum of the squared magnitudes of the amplitudes whose bit q
                // is 0.
                double p0 = 0.0;
                for (Eigen::Index i = 0; i < psi.size(); ++i)
                    if (((i >> q) & 1) == 0) p0 += std::norm(psi[i]);
                s->measure_fun->set_qubits({q}, 1, s->stream);
                // 64 is the number of groups, one for each pair of amplitudes that differ in qubit
                // q alone, out of 128.
                EXPECT_NEAR(exec_measure(*s->measure_fun, 64, s->stream), p0, 1e-12)
                    << capacities.size() << " GPUs, device " << s->device << ", qubit " << q;

                // Qubits 0, 4 and 6 keep the 1 half and qubit 5 keeps the 0 half, so both branches
                // of the collapse run on each layout.
                const bool outcome = q % 2 == 0;
                const double p = outcome ? 1.0 - p0 : p0;
                Eigen::VectorXcd kept = psi;
                for (Eigen::Index i = 0; i < kept.size(); ++i)
                    kept[i] = (((i >> q) & 1) == static_cast<Eigen::Index>(outcome)) ? psi[i] / std::sqrt(p) : 0.0;
                // The functor does not work out the scale itself; the caller passes 1/sqrt(p)
                // along with the outcome to keep.
                s->normlize_fun->set_measure_out(1.0 / std::sqrt(p), outcome);
                s->normlize_fun->set_qubits({q}, 1, s->stream);
                exec_normalize(*s->normlize_fun, 64, s->stream);
                std::vector<cd> out;
                d.get_qstate(out);
                EXPECT_LT(max_diff(out, to_std(kept)), 1e-12) << capacities.size() << " GPUs, qubit " << q;
                // The collapse changed the state that all GPUs share, so it is loaded again for
                // the next round. The loop still holds s, which stays valid because an unchanged
                // qubit count reuses the allocation.
                d.init_state(7, to_std(psi));
            }
    }
    // A functor without set_ptr has no runtime to launch on and must report that with its own
    // text.
    MeasureFun unbound;
    QCuda::Stream stream = nullptr;
    EXPECT_EQ(error_of([&] { exec_measure(unbound, 1, stream); }), "exec_measure: the functor is bound to no GPU");
}

TEST(DeviceQPU, MeasurementStatisticsFollowTheCpuProbabilities) {
    // The 64 amplitudes split into 32 and 32, so the two halves of qubit 5 lie on different GPUs.
    FakeGpu gpu({40, 1000});
    const Eigen::VectorXcd psi = veltra_test::random_state(6, 20);
    QStateCPU<double> cpu;
    cpu.init_state(6, to_std(psi));
    std::vector<size_t> q{5};
    std::vector<double> p;
    cpu.pmeasure(q, p);
    DeviceQPU d;
    const size_t shots = 10000;
    size_t ones = 0;
    for (size_t s = 0; s < shots; ++s) {
        // A measurement collapses the state, so each shot starts from a fresh copy; otherwise all
        // later shots would repeat the first.
        d.init_state(6, to_std(psi));
        ones += d.qubit_measure(5) ? 1 : 0;
    }
    ASSERT_EQ(d.device_states().size(), 2U);
    // Standard deviation of the observed share of ones: for p = 0.5 and 10000 shots it is 0.005,
    // so the tolerance is 0.025. Five deviations make a chance failure very rare.
    const double sigma = std::sqrt(p[1] * (1.0 - p[1]) / shots);
    EXPECT_NEAR(static_cast<double>(ones) / shots, p[1], 5 * sigma);
    // The collapsed state is the kept half renormalised.
    const bool outcome = d.qubit_measure(2);
    std::vector<cd> out;
    d.get_qstate(out);
    double norm = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (((i >> 2) & 1U) != static_cast<size_t>(outcome)) {
            EXPECT_EQ(out[i], cd(0.0));
        }
        norm += std::norm(out[i]);
    }
    EXPECT_NEAR(norm, 1.0, 1e-12);
}

// ---- process-wide members --------------------------------------------------

// H on qubit 5 of |0>, on a 6-qubit state: amplitudes 0 and 32 at 1/sqrt(2),
// on different GPUs when the slices hold 32 amplitudes each.
void expect_plus_on_top_qubit(DeviceQPU& d) {
    const double r = 1.0 / std::sqrt(2.0);
    std::vector<cd> h{r, r, r, -r}, out;
    // Qubit 5 pairs i with i + 32, so on a split state the kernel has to reach the other GPU's
    // memory, which fails if the links have not been enabled again.
    d.exec_gate(GateType::H, h, {5}, 1, false);
    d.get_qstate(out);
    std::vector<cd> expected(64, 0.0);
    expected[0] = expected[32] = r;
    EXPECT_LT(max_diff(out, expected), 1e-15);
}

TEST(DeviceQPU, ShareAndUninitActForTheProcess) {
    // Each GPU could hold both small states, yet the second object gets GPU 1, because a GPU taken
    // by one object is not offered to another while free ones remain.
    FakeGpu gpu({5000, 5000});
    auto& registry = QCuda::GpuRegistry::instance();
    // Attaches the process to the registry with no object created yet. The objects made afterwards
    // use this attachment.
    DeviceQPU::device_share();
    ASSERT_TRUE(registry.attached());
    EXPECT_EQ(registry.segment()->attach_count, 1);
    auto first = std::make_unique<DeviceQPU>();
    first->init_state(3, {});  // GPU 0
    DeviceQPU second;
    second.init_state(3, {});  // GPU 1
    EXPECT_EQ(registry.taken().size(), 2U);

    DeviceQPU::uninit();  // every GPU of the process, whichever object took it
    EXPECT_FALSE(registry.attached());
    EXPECT_TRUE(registry.taken().empty());
    DeviceQPU::uninit();  // not attached: nothing
    // The states keep their GPUs' memory.
    std::vector<cd> x{0.0, 1.0, 1.0, 0.0}, out;
    first->exec_gate(GateType::X, x, {2}, 1, false);
    first->get_qstate(out);
    EXPECT_EQ(out[4], cd(1.0));

    // A new allocation takes GPU 0 again; the first object, whose GPUs went
    // back with the uninit, must not return it on the third's behalf.
    DeviceQPU third;
    third.init_state(3, {});
    ASSERT_EQ(third.device_states()[0]->device, 0);
    first.reset();
    // GPU 0 belongs to the third object now: the segment must still show it as taken and the
    // process's own set must still list it.
    EXPECT_EQ(registry.segment()->devices[0], -1);
    EXPECT_EQ(registry.taken().count(0), 1U);
}

TEST(DeviceQPU, StaticLinksCoverTheProcessAndStatesRelinkAfterUnlink) {
    FakeGpu gpu({32, 32, 1000});
    auto a = std::make_unique<DeviceQPU>();
    a->init_state(6, {});  // GPUs 0 and 1
    auto b = std::make_unique<DeviceQPU>();
    b->init_state(3, {});  // GPU 2
    EXPECT_EQ(gpu.runtime->peer_links(), (std::set<std::pair<int, int>>{{0, 1}, {1, 0}}));

    DeviceQPU::device_links();  // every pair of the process's GPUs
    DeviceQPU::device_links();  // once
    // Three GPUs make 3 * 2 = 6 directed pairs. The second call must add nothing.
    EXPECT_EQ(gpu.runtime->peer_links().size(), 6U);
    b.reset();  // the process holds the links to GPU 2
    EXPECT_EQ(gpu.runtime->peer_links().size(), 6U);

    DeviceQPU::device_unlink();
    EXPECT_TRUE(gpu.runtime->peer_links().empty());
    // The spread state enables its own links again before its next kernel,
    // a gate or a measurement.
    expect_plus_on_top_qubit(*a);
    EXPECT_EQ(gpu.runtime->peer_links(), (std::set<std::pair<int, int>>{{0, 1}, {1, 0}}));
    DeviceQPU::device_unlink();
    a->qubit_measure(5);
    EXPECT_EQ(gpu.runtime->peer_links(), (std::set<std::pair<int, int>>{{0, 1}, {1, 0}}));
    // The state had enabled its links itself after the unlink, so ending it removes them.
    a.reset();
    EXPECT_TRUE(gpu.runtime->peer_links().empty());

    // A state that has not relinked since an unlink holds no link: ending
    // it leaves the links of others alone.
    auto c = std::make_unique<DeviceQPU>();
    c->init_state(6, {});
    DeviceQPU::device_links();
    DeviceQPU::device_unlink();
    DeviceQPU::device_links();
    c.reset();
    // Three calls have changed the links since this state made its own. The pair now present
    // belongs to the process and must outlive the state.
    EXPECT_EQ(gpu.runtime->peer_links().size(), 2U);
    DeviceQPU::device_unlink();

    // Pairs without peer access are skipped.
    DeviceQPU d;
    d.init_state(6, {});
    DeviceQPU::device_unlink();
    gpu.runtime->set_peer_access(false);
    DeviceQPU::device_links();
    EXPECT_TRUE(gpu.runtime->peer_links().empty());
}

TEST(DeviceQPU, StatusListsTheFreeEntriesWithTheirMemory) {
    FakeGpu gpu({100, 200, 300});
    DeviceQPU d;
    // Nothing has filled the table yet, so the list is empty although three GPUs exist.
    d.device_status_init();  // a new table: nothing filled, nothing free
    EXPECT_TRUE(d.device_status().empty());
    DeviceQPU other;
    other.init_state(3, {});  // fills the table and takes GPU 0
    d.device_status_init();
    ASSERT_EQ(d.device_status().size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
        const QCuda::device_status& s = d.device_status()[i];
        EXPECT_EQ(s.device, static_cast<int>(i + 1));
        // The runtime's memory query answers for the current device, so that device is selected
        // before each comparison.
        gpu.runtime->set_device(s.device);
        EXPECT_EQ(s.free, gpu.runtime->memory_info().free);
        EXPECT_EQ(s.total, gpu.runtime->memory_info().total);
    }
}

// Runs `body` in a child process, which must not return from it; the
// child's wait status (exit status 99 when it returned).
int child_status(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An exception must not leave this block in the child, or it would carry on with the
        // parent's test run. It ends with status 99 instead, a value that no case below expects.
        try {
            body();
        } catch (...) {
        }
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(DeviceQPU, AbortReturnsTheGpusAndEndsAsTheSignalEndsTheProcess) {
    struct Case {
        int signal;
        bool blocked;  // the signal is blocked, as for a thread that waits for it in sigwait
        bool killed;        // else the exit status
        int status;
    };
    // A signal whose default action ends the process must be what kills it. An ignored one gives
    // the shell's form, 128 plus the number, and values that are no signal give exit status 1.
    const Case cases[] = {{SIGTERM, false, true, SIGTERM},
                          {SIGINT, false, true, SIGINT},
                          {SIGUSR1, true, true, SIGUSR1},
                          {SIGCHLD, false, false, 128 + SIGCHLD},  // ignored by default
                          {0, false, false, 1},
                          {-3, false, false, 1}};
    for (const Case& c : cases) {
        FakeGpu gpu({40, 40, 1000});
        auto& registry = QCuda::GpuRegistry::instance();
        DeviceQPU::device_share();  // keeps the segment for the reading below
        const int status = child_status([&] {
            DeviceQPU d;
            d.init_state(6, {});  // GPUs 0 and 1, linked
            // With the signal blocked, raising it would only leave it pending. The expected kill
            // therefore requires abort to unblock it first.
            if (c.blocked) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, c.signal);
                ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            }
            DeviceQPU::abort(c.signal);
        });
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.status) << c.signal << ": status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.signal << ": status " << status;
        }
        // Read without the lock, whose holder checks would take GPUs of a
        // dead holder back: the child returned them itself.
        const QCuda::gpu_used_segment& s = *registry.segment();
        EXPECT_EQ(s.devices[0], 0) << c.signal;
        EXPECT_EQ(s.devices[1], 1) << c.signal;
        EXPECT_EQ(s.free_count, 3) << c.signal;
        // The child's own attachment is gone and the one made by the parent above remains.
        EXPECT_EQ(s.attach_count, 1) << c.signal;
        EXPECT_EQ(registry.owners()->owner[0], 0) << c.signal;
    }
}

}  // namespace
