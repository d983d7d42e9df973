/*
 * Carries the arithmetic of a Hamiltonian over to m_paulis, the one member used here, so how terms
 * are combined and what fails is decided by that member's type. The in-place forms change m_paulis
 * and return *this, which lets calls be chained; the two-operand forms build a new Hamiltonian
 * from the result.
 */
#include "PauliOperator/Hamiltonian.h"

namespace Veltra3 {

Hamiltonian& Hamiltonian::update_by_add(const Hamiltonian& other) {
    m_paulis.update_by_add(other.m_paulis);
    return *this;
}

Hamiltonian& Hamiltonian::update_by_sub(const Hamiltonian& other) {
    m_paulis.update_by_sub(other.m_paulis);
    return *this;
}

Hamiltonian& Hamiltonian::update_by_multiply(const std::complex<double>& c) {
    m_paulis.update_by_multiply(c);
    return *this;
}

// c is passed on untested, so what a zero divisor does is settled by m_paulis.
Hamiltonian& Hamiltonian::update_by_divide(const std::complex<double>& c) {
    m_paulis.update_by_divide(c);
    return *this;
}

Hamiltonian& Hamiltonian::operator+=(const Hamiltonian& other) {
    m_paulis += other.m_paulis;
    return *this;
}

Hamiltonian& Hamiltonian::operator-=(const Hamiltonian& other) {
    m_paulis -= other.m_paulis;
    return *this;
}

// This operator stays the left factor and `other` the right one; Pauli products need not commute
// (XY = -YX), so the two must not be exchanged.
Hamiltonian& Hamiltonian::operator*=(const Hamiltonian& other) {
    m_paulis *= other.m_paulis;
    return *this;
}

Hamiltonian& Hamiltonian::operator^=(const Hamiltonian& other) {
    m_paulis ^= other.m_paulis;
    return *this;
}

Hamiltonian& Hamiltonian::operator*=(std::complex<double> c) {
    m_paulis *= c;
    return *this;
}

Hamiltonian& Hamiltonian::operator+=(std::complex<double> c) {
    m_paulis += c;
    return *this;
}

Hamiltonian& Hamiltonian::operator-=(std::complex<double> c) {
    m_paulis -= c;
    return *this;
}

Hamiltonian& Hamiltonian::operator^=(size_t n) {
    m_paulis ^= n;
    return *this;
}

Hamiltonian Hamiltonian::operator+(const Hamiltonian& other) { return Hamiltonian(m_paulis + other.m_paulis); }

Hamiltonian Hamiltonian::operator-(const Hamiltonian& other) const { return Hamiltonian(m_paulis - other.m_paulis); }

Hamiltonian Hamiltonian::operator*(const Hamiltonian& other) const { return Hamiltonian(m_paulis * other.m_paulis); }

Hamiltonian Hamiltonian::operator^(const Hamiltonian& other) { return Hamiltonian(m_paulis ^ other.m_paulis); }

Hamiltonian Hamiltonian::operator^(size_t n) const { return Hamiltonian(m_paulis ^ n); }

Hamiltonian Hamiltonian::operator*(const std::complex<double>& c) const { return Hamiltonian(m_paulis * c); }

Hamiltonian Hamiltonian::operator/(const std::complex<double>& c) const { return Hamiltonian(m_paulis / c); }

// Adds on a copy through the in-place form, so this object keeps its terms and both forms treat
// the number alike.
Hamiltonian Hamiltonian::operator+(std::complex<double> c) const {
    Hamiltonian copy(*this);
    copy += c;
    return copy;
}

Hamiltonian Hamiltonian::operator-(std::complex<double> c) const {
    Hamiltonian copy(*this);
    copy -= c;
    return copy;
}

// Goes through the const product with -1, which returns a new object.
Hamiltonian Hamiltonian::operator-() const { return *this * std::complex<double>(-1.0, 0.0); }

// Exchanging the operands is allowed because a number commutes with every operator.
Hamiltonian operator*(std::complex<double> c, const Hamiltonian& h) { return h * c; }

}  // namespace Veltra3
