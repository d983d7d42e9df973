/*
 * Validates the 2x2 read-out error matrix of a measurement and instantiates QuantumState for the
 * double and float CPU states.
 */
#include "Core/QuantumMachine/QuantumState.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Veltra3 {

void check_read_out_probs(const std::vector<std::vector<double>>& rows, size_t qubit) {
    bool ok = rows.size() == 2;
    // A wrong row count or a bad row ends the loop through ok, so no missing row or entry is read.
    for (size_t b = 0; ok && b < 2; ++b) {
        const auto& row = rows[b];
        // The tolerance accepts rows whose sum is off by rounding; NaN and infinity are rejected.
        ok = row.size() == 2 && std::isfinite(row[0]) && std::isfinite(row[1]) && row[0] >= 0.0 && row[1] >= 0.0 &&
             std::abs(row[0] + row[1] - 1.0) <= 1e-9;
    }
    if (ok) return;
    std::string text;
    for (size_t b = 0; b < rows.size(); ++b) text += fmt::format("{}[{}]", b == 0 ? "" : ", ", fmt::join(rows[b], ", "));
    throw std::runtime_error(fmt::format("read-out error of the measurement of qubit {} must be 2x2 with rows of "
                                         "non-negative probabilities summing to 1, got [{}]",
                                         qubit, text));
}

template class QuantumState<QStateCPU<double>>;
template class QuantumState<QStateCPU<float>>;

}  // namespace Veltra3
