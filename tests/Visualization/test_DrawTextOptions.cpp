// The print options as drawings read them: on any number of threads at
// once, a missing key read as 0 and never added; a negative precision
// refused by name.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PictureCases.h"

using namespace Veltra3;
using namespace picture_cases;

// Drawings with the option forms while "param_show" and "linewidth" are
// missing: each reads them as 0 and none adds them.
TEST(DrawTextOptions, DrawingsReadTheOptionsAndNeverWriteThem) {
    const PrintOptions restore;
    VeltraOptions::cout_options = {{"precision", 8}};
    constexpr int kThreads = 4;
    constexpr std::uint64_t kEach = 40;
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&faults, t] {
            for (std::uint64_t i = 0; i < kEach && faults[t].empty(); ++i) {
                const std::uint64_t seed = 1000 * static_cast<std::uint64_t>(t + 1) + i;
                const Case c = random_case(seed, Shape{});
                const std::string want = c.program ? draw_text_picture(c.prog, false, 0)
                                                   : draw_text_picture(c.circuit, false, 0);
                std::ostringstream streamed;
                std::string joined;
                if (c.program) {
                    streamed << c.prog;
                    joined = draw_text_pieces(c.prog).join();
                } else {
                    streamed << c.circuit;
                    joined = draw_text_pieces(c.circuit).join();
                }
                const std::string plain = c.program ? draw_text_picture(c.prog) : draw_text_picture(c.circuit);
                if (plain != want || streamed.str() != want || joined != want)
                    faults[t] = "seed " + std::to_string(seed) + " drew otherwise than with the options 0 and 0";
            }
        });
    for (auto& thread : threads) thread.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "");
    EXPECT_EQ(VeltraOptions::cout_options, (std::unordered_map<std::string, int>{{"precision", 8}}));
}

TEST(DrawTextOptions, NegativePrecisionIsRefusedByName) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = -3;
    QCircuit circuit;
    circuit << H(0) << RX(1, 0.5);
    try {
        draw_text_picture(circuit, true, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "DrawPicture: the print option \"precision\" is -3; parameters take 0 or more digits");
    }
    // The option form refuses before anything reaches the stream.
    VeltraOptions::cout_options["param_show"] = 1;
    std::ostringstream out;
    EXPECT_THROW(out << QProg(circuit), std::invalid_argument);
    EXPECT_EQ(out.str(), "");
    // Without parameters to show, the precision is not read.
    EXPECT_NE(draw_text_picture(circuit, false, 0).find("┤RX├"), std::string::npos);
    QCircuit bare;
    bare << H(0) << CNOT(0, 1);
    EXPECT_NO_THROW(draw_text_picture(bare, true, 0));
}
