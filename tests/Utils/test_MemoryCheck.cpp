// Memory asked for before it is taken: requests beyond the available memory
// (set here, never the machine's own) fail with a message naming the request,
// the bytes needed and the bytes available.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "QuantumInformation/Unitary.h"
#include "Utils/MemoryCheck.h"

namespace {

// Sets the available memory for the lifetime of the object.
class AvailableMemory {
public:
    explicit AvailableMemory(size_t bytes) { Utils::set_available_memory(bytes); }
    ~AvailableMemory() { Utils::set_available_memory(std::nullopt); }
};

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Utils::MemoryLimitError& e) {
        return e.what();
    }
    return "<no refusal>";
}

}  // namespace

TEST(MemoryCheck, SizesSaturateInsteadOfWrapping) {
    constexpr size_t top = std::numeric_limits<size_t>::max();
    EXPECT_EQ(Utils::bytes_of(3, 16), 48u);
    EXPECT_EQ(Utils::bytes_of(size_t{1} << 61, 16), top);
    EXPECT_EQ(Utils::bytes_of_power(20, 16), size_t{16} << 20);
    EXPECT_EQ(Utils::bytes_of_power(60, 16), top);
    EXPECT_EQ(Utils::bytes_of_power(64, 1), top);
    EXPECT_EQ(Utils::bytes_of_power(200, 8), top);
    // The measured value is some number; with an override it is that number.
    EXPECT_GT(Utils::available_memory(), 0u);
    AvailableMemory limit(12345);
    EXPECT_EQ(Utils::available_memory(), 12345u);
}

TEST(MemoryCheck, RequestsBeyondTheAvailableMemoryAreRefusedBeforeAllocation) {
    AvailableMemory limit(1 << 20);
    struct Case {
        const char* name;
        std::function<void()> request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"double state", [] { Veltra3::QStateCPU<double>().init_state(20, {}); },
         "Not enough memory for a state of 20 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
        {"float state", [] { Veltra3::QStateCPU<float>(18).init_state(); },
         "Not enough memory for a state of 18 qubits in single precision: 2097152 bytes needed, 1048576 bytes "
         "available"},
        {"matrix state", [] { Veltra3::QStateCPU<double>().init_matrix_state(20, {}); },
         "Not enough memory for a state of 20 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
        {"state of 62 qubits", [] { Veltra3::QStateCPU<double>().init_state(62, {}); },
         "Not enough memory for a state of 62 qubits in double precision: more than 2^64 bytes needed, 1048576 "
         "bytes available"},
        {"unitary", [] {
             Veltra3::QCircuit c;
             c << Veltra3::H(9);
             (void)Veltra3::QuantumInformation::Unitary::simulate(c);
         },
         "Not enough memory for the unitary of 10 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.message) << c.name;

    // 2^16 amplitudes of 16 bytes fit in 1 MiB exactly; a vector the state
    // already holds counts as available to it.
    Veltra3::QStateCPU<double> fits;
    fits.init_state(16, {});
    EXPECT_EQ(fits.current_state().size(), size_t{1} << 16);
    AvailableMemory none(0);
    fits.init_state(16, {});
    EXPECT_EQ(refusal([&] { fits.init_state(17, {}); }),
              "Not enough memory for a state of 17 qubits in double precision: 2097152 bytes needed, 1048576 bytes "
              "available");
}
