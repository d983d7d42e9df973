// Circuits and programs written to a stream are drawn under the print options.
#include <sstream>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using namespace Veltra3;

namespace {

// Restores the process-wide print options when a test ends.
class StreamOutput : public ::testing::Test {
protected:
    // Assigning the whole map brings back erased keys as well as changed values, which the test
    // that erases param_show and linewidth relies on.
    void TearDown() override { VeltraOptions::cout_options = saved_; }

private:
    // Copied while the fixture is constructed, so before the test body can change an option.
    // GoogleTest builds a new fixture for each test.
    std::unordered_map<std::string, int> saved_ = VeltraOptions::cout_options;
};

template <typename T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST_F(StreamOutput, CircuitFollowsParamShowAndDrawsItsMarks) {
    QCircuit c;
    c << RX(1, 0.5) << CNOT(1, 2);
    c.control_in_place({0});

    VeltraOptions::cout_options["param_show"] = 1;
    const std::string with_parameters = printed(c);
    EXPECT_EQ(with_parameters.front(), '\n');
    EXPECT_NE(with_parameters.find("RX(0.50000000)"), std::string::npos) << with_parameters;
    // The control mark reaches every gate: the wire of qubit 0 carries a dot per gate.
    const size_t wire = with_parameters.find("q_0:");
    // This has to be an ASSERT: with npos as the start, substr below would throw std::out_of_range
    // instead of reporting the drawing.
    ASSERT_NE(wire, std::string::npos);
    const std::string first_line = with_parameters.substr(wire, with_parameters.find('\n', wire) - wire);
    size_t dots = 0;
    for (size_t at = first_line.find('*'); at != std::string::npos; at = first_line.find('*', at + 1)) ++dots;
    EXPECT_EQ(dots, 2u) << with_parameters;

    VeltraOptions::cout_options["param_show"] = 0;
    const std::string without_parameters = printed(c);
    EXPECT_NE(without_parameters.find("RX"), std::string::npos);
    // The gate name must stay while its angle goes, so the two searches together tell hidden
    // parameters from a missing gate.
    EXPECT_EQ(without_parameters.find("0.5"), std::string::npos) << without_parameters;
}

TEST_F(StreamOutput, EmptyCircuitDrawsQubitZeroAndMissingOptionsReadAsZero) {
    VeltraOptions::cout_options.erase("param_show");
    VeltraOptions::cout_options.erase("linewidth");
    const std::string text = printed(QCircuit());
    EXPECT_NE(text.find("q_0:"), std::string::npos) << text;
    EXPECT_EQ(text.find("q_1:"), std::string::npos) << text;
    // Read as 0 (no parameters, no wrapping), and not added.
    QCircuit long_one;
    // A hundred gates on one wire make the drawing long, so that an unwrapped line is a real
    // result and not just a short circuit.
    for (int i = 0; i < 100; ++i) long_one << RX(0, 0.5);
    const std::string drawn = printed(long_one);
    EXPECT_EQ(drawn.find("0.5"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find(">\n"), std::string::npos) << drawn;
    // count does not insert, so the check cannot create the key it looks for. A lookup through
    // operator[] while drawing would leave the key behind and fail here.
    EXPECT_EQ(VeltraOptions::cout_options.count("param_show"), 0u);
    EXPECT_EQ(VeltraOptions::cout_options.count("linewidth"), 0u);
}

TEST_F(StreamOutput, ProgramDrawsMeasurementsOnTheClassicalWire) {
    QProg p;
    p << H(0) << QMeasure(0, 1);
    const std::string text = printed(p);
    // The box edges are part of the search, so a bare H or M elsewhere in the drawing does not
    // satisfy it.
    EXPECT_NE(text.find("┤H├"), std::string::npos) << text;
    EXPECT_NE(text.find("┤M├"), std::string::npos) << text;
    EXPECT_NE(text.find(" c :"), std::string::npos) << text;
}
