#pragma once
// The observable type of the variational layer: a value wrapper around one
// PauliOperator. Every constructor, operation and text form is the
// operator's own; the wrapper adds no data and no check.
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
#include <complex>
#include <cstddef>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3 {

class Hamiltonian {
public:
    Hamiltonian() = default;
    explicit Hamiltonian(const std::string& letter) : m_paulis(letter) {}
    explicit Hamiltonian(const std::unordered_map<std::string, std::complex<double>>& terms) : m_paulis(terms) {}
    Hamiltonian(const std::vector<std::string>& terms, const std::vector<std::complex<double>>& coefs)
        : m_paulis(terms, coefs) {}
    Hamiltonian(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs, bool reverse)
        : m_paulis(paulis, coefs, reverse) {}
    explicit Hamiltonian(const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms)
        : m_paulis(terms) {}
    explicit Hamiltonian(const Eigen::MatrixXd& matrix) : m_paulis(matrix) {}
    explicit Hamiltonian(const PauliOperator& op) : m_paulis(op) {}
    // Takes the operator without a copy (the operations' results).
    explicit Hamiltonian(PauliOperator&& op) : m_paulis(std::move(op)) {}
    Hamiltonian(const Hamiltonian&) = default;
    Hamiltonian& operator=(const Hamiltonian&) = default;
    Hamiltonian(Hamiltonian&&) noexcept = default;
    Hamiltonian& operator=(Hamiltonian&&) noexcept = default;

    const PauliOperator& paulis() const { return m_paulis; }

    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> veltra2_QHamiltonian() const {
        return m_paulis.veltra2_QHamiltonian();
    }
    std::string to_string_with_I(bool reverse) const { return m_paulis.to_string_with_I(reverse); }
    std::string to_string_without_I(bool reverse) const { return m_paulis.to_string_without_I(reverse); }

    // Comparisons look keys up in the operator's trie, hence not const.
    bool is_equal_with(const Hamiltonian& other) { return m_paulis.is_equal_with(other.m_paulis); }
    bool operator==(const Hamiltonian& other) { return m_paulis == other.m_paulis; }

    // In place, returning *this.
    Hamiltonian& update_by_add(const Hamiltonian& other);
    Hamiltonian& update_by_sub(const Hamiltonian& other);
    Hamiltonian& update_by_multiply(const std::complex<double>& c);
    Hamiltonian& update_by_divide(const std::complex<double>& c);
    Hamiltonian& operator+=(const Hamiltonian& other);
    Hamiltonian& operator-=(const Hamiltonian& other);
    Hamiltonian& operator*=(const Hamiltonian& other);
    Hamiltonian& operator^=(const Hamiltonian& other);
    Hamiltonian& operator*=(std::complex<double> c);
    Hamiltonian& operator+=(std::complex<double> c);
    Hamiltonian& operator-=(std::complex<double> c);
    Hamiltonian& operator^=(size_t n);

    // New values.
    Hamiltonian operator+(const Hamiltonian& other);
    Hamiltonian operator-(const Hamiltonian& other) const;
    Hamiltonian operator*(const Hamiltonian& other) const;
    Hamiltonian operator^(const Hamiltonian& other);
    Hamiltonian operator^(size_t n) const;
    Hamiltonian operator*(const std::complex<double>& c) const;
    Hamiltonian operator/(const std::complex<double>& c) const;
    Hamiltonian operator+(std::complex<double> c) const;
    Hamiltonian operator-(std::complex<double> c) const;
    Hamiltonian operator-() const;

private:
    PauliOperator m_paulis;
};

Hamiltonian operator*(std::complex<double> c, const Hamiltonian& h);

}  // namespace Veltra3
