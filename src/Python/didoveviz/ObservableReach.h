#pragma once
// Whether an observable reaches beyond the qubits of a state, found before
// the observable is copied.
//
// The calls that run without the interpreter lock copy the observable first,
// and the copy of a Pauli operator is as large as its highest qubit makes
// it (some two bytes a qubit). The library refuses an observable with a
// letter beyond the state before it simulates anything; such a call goes
// ahead on the caller's own observable with the lock held, without a copy,
// and ends with the library's own refusal at once.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PauliOperator/PauliOperator.h"

namespace zazuridu3::didoveviz {

// One more than the highest qubit carrying X, Y or Z (0 without letters):
// the stored keys are trimmed, so each term's last word holds its highest
// letter.
inline size_t qubits_needed(const Veltra3::PauliOperator& op) {
    size_t needed = 0;
    for (const auto& [index, term] : op.term_map()) {
        const auto& key = term.key();
        if (key.word_count() == 0) continue;
        const uint64_t last = key.data()[key.word_count() - 1];
        if (last == 0) continue;
        const size_t position = (static_cast<size_t>(63 - std::countl_zero(last)) >> 1);
        const size_t highest = ((key.word_count() - 1) << 5) + position;
        if (highest + 1 > needed) needed = highest + 1;
    }
    return needed;
}

// The qubit count of a register over `qubits` (one more than the highest).
inline size_t register_of(const std::vector<size_t>& qubits) {
    size_t n = 0;
    for (const size_t q : qubits) n = q + 1 > n ? q + 1 : n;
    return n;
}

}  // namespace zazuridu3::didoveviz
