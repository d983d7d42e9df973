#pragma once
// Reading the circuit files of the side-by-side drivers: one operation a
// line, '#' starting a comment, and refusals that name the file, the line
// number and the line.
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

namespace bench {

class CircuitLine {
public:
    explicit CircuitLine(std::string path) : m_path(std::move(path)) {}

    // Takes the next line (without its comment); false at the end of `in`.
    bool next(std::istream& in) {
        if (!std::getline(in, m_text)) return false;
        ++m_number;
        m_words.clear();
        m_words.str(m_text.substr(0, m_text.find('#')));
        return true;
    }
    std::istringstream& words() { return m_words; }

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(m_path + ":" + std::to_string(m_number) + ": " + why + ": \"" + m_text + "\"");
    }
    // A qubit of a register of `qubits` (0 while no "qubits N" line was read).
    size_t qubit(size_t qubits) {
        size_t q = 0;
        if (!(m_words >> q)) fail("expected a qubit");
        if (qubits == 0) fail("a gate before the \"qubits N\" line");
        if (q >= qubits) fail("qubit " + std::to_string(q) + " beyond " + std::to_string(qubits) + " qubits");
        return q;
    }
    double number() {
        double x = 0;
        if (!(m_words >> x)) fail("expected a number");
        return x;
    }
    // A unitary 4 x 4 matrix, row-major as (real, imaginary) pairs.
    Eigen::MatrixXcd unitary4() {
        Eigen::MatrixXcd m(4, 4);
        for (Eigen::Index r = 0; r < 4; ++r)
            for (Eigen::Index k = 0; k < 4; ++k) {
                const double re = number();
                m(r, k) = {re, number()};
            }
        if (!m.isUnitary(1e-9)) fail("the matrix is not unitary");
        return m;
    }

private:
    std::string m_path;
    size_t m_number = 0;
    std::string m_text;
    std::istringstream m_words;
};

}  // namespace bench
