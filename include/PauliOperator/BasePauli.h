#pragma once
// One Pauli letter with the product rule of the Pauli group, and a letter
// placed on a qubit.
#include <complex>
#include <cstddef>
#include <string>

namespace Veltra3 {
class QGate;
}

namespace Veltra3::HamiltonianPauli {

class BasePauli {
public:
    // The codes are packed two bits a qubit into term keys and compared
    // numerically; the product of two letters has the code a XOR b.
    enum Type : int { PAULI_I = 0, PAULI_X = 1, PAULI_Y = 2, PAULI_Z = 3 };

    static const std::string name[4];
    static const int m_mul_type_result_table[4][4];
    // Phase of left * right, indexed [left][right]; entries are exact.
    static const std::complex<double> m_mul_coef_result_table[4][4];

    BasePauli() = default;
    // Taken unchanged; callers pass 0 to 3.
    BasePauli(int code) : m_type(code) {}
    // Exactly "I", "X", "Y" or "Z"; anything else throws std::runtime_error.
    explicit BasePauli(const std::string& text);

    bool is_I() const { return m_type == PAULI_I; }
    bool is_X() const { return m_type == PAULI_X; }
    bool is_Y() const { return m_type == PAULI_Y; }
    bool is_Z() const { return m_type == PAULI_Z; }
    int code() const { return m_type; }

    // this * other; the product's phase is multiplied into `phase`.
    BasePauli multiply(const BasePauli& other, std::complex<double>& phase) const;
    // this := this * other, the phase multiplied into `phase`.
    void update_by_multiply(const BasePauli& other, std::complex<double>& phase);

    std::string to_string() const { return name[m_type]; }

    bool operator==(const BasePauli& other) const { return m_type == other.m_type; }

private:
    int m_type = PAULI_I;
};

class PauliWithQbit {
public:
    PauliWithQbit() = default;
    PauliWithQbit(BasePauli pauli, size_t qbit) : m_pauli(pauli), m_qbit(qbit) {}

    size_t qbit() const { return m_qbit; }
    const BasePauli& pauli() const { return m_pauli; }
    bool is_I() const { return m_pauli.is_I(); }
    bool is_X() const { return m_pauli.is_X(); }
    bool is_Y() const { return m_pauli.is_Y(); }
    bool is_Z() const { return m_pauli.is_Z(); }
    // 'I', 'X', 'Y' or 'Z'.
    char pauli_char() const { return m_pauli.to_string()[0]; }
    // The one-qubit gate I, X, Y or Z of the letter on the qubit.
    QGate to_qgate() const;

    bool operator==(const PauliWithQbit& other) const { return m_pauli == other.m_pauli && m_qbit == other.m_qbit; }

private:
    BasePauli m_pauli;
    size_t m_qbit = 0;
};

}  // namespace Veltra3::HamiltonianPauli
