#include "Core/QuantumMachine/QResult.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"
#include "Utils/NumberUtils.h"

namespace Veltra3 {

namespace {

// A probability table of 2^31 doubles or more is never what a caller wants.
constexpr size_t max_list_bits = 30;

// Outcome index e of amplitude index i: bit j of e is bit list[j] of i.
// With an ascending list the reading stops once i has no bit left at or
// above the next listed qubit.
template <bool Ascending>
size_t outcome_index(size_t i, const std::vector<size_t>& list) {
    size_t e = 0;
    for (size_t j = 0; j < list.size(); ++j) {
        const size_t shifted = i >> list[j];
        if constexpr (Ascending)
            if (shifted == 0) break;
        e |= (shifted & 1U) << j;
    }
    return e;
}

// Calls f(e, i) for every amplitude index i with its outcome index e.
template <typename F>
void for_each_outcome(size_t size, const std::vector<size_t>& list, F&& f) {
    if (std::is_sorted(list.begin(), list.end())) {
        for (size_t i = 0; i < size; ++i) f(outcome_index<true>(i, list), i);
    } else {
        for (size_t i = 0; i < size; ++i) f(outcome_index<false>(i, list), i);
    }
}

}  // namespace

void QResult::reset(size_t qubits_num) {
    shots = 0;
    qubits.resize(qubits_num);
    for (size_t q = 0; q < qubits_num; ++q) qubits[q] = q;
    cbit_values.clear();
    counts.clear();
}

std::string QResult::outcome() const {
    std::string text(cbit_values.size(), '0');
    size_t pos = text.size();
    for (const auto& [bit, value] : cbit_values) text[--pos] = value ? '1' : '0';
    return text;
}

void QResult::store_measure_result() { store_measure_result(1); }

void QResult::store_measure_result(size_t times) {
    if (times == 0) return;
    std::string key = outcome();
    auto it = counts.find(key);
    if (it == counts.end()) {
        // A new entry: its node (the pair, the next link and the cached
        // hash), its key's characters, and, when the insertion rehashes, the
        // new bucket array beside the old one (the next prime above twice
        // the buckets, at most 2.25 times them).
        using Entry = std::unordered_map<std::string, size_t>::value_type;
        size_t bytes = Utils::bytes_sum(Utils::heap_block(sizeof(Entry) + 2 * sizeof(void*)),
                                        Utils::string_block(key.size()));
        const double room = counts.max_load_factor() * static_cast<double>(counts.bucket_count());
        if (static_cast<double>(counts.size() + 1) > room)
            bytes = Utils::bytes_sum(
                bytes, Utils::heap_block(Utils::bytes_of(counts.bucket_count() / 4 * 9 + 16, sizeof(void*))));
        Utils::require_memory(bytes, [&] {
            return "Not enough memory for outcome " + std::to_string(counts.size() + 1) + " of " +
                   std::to_string(key.size()) + " classical bits";
        });
        it = counts.emplace(std::move(key), 0).first;
    }
    it->second += times;
    shots += times;
}

size_t QResult::checked_qubit_count(const std::vector<size_t>& qubit_list, const char* function) const {
    if (state.empty())
        throw std::runtime_error(std::string(function) + ": the result holds no state to take probabilities from.");
    const auto n = static_cast<size_t>(std::bit_width(state.size()) - 1);
    for (const size_t q : qubit_list) {
        if (q >= n) {
            const std::string message = "qubits_list arg error.";
            write_error_line(__FILE__, __LINE__, function, message);
            throw std::runtime_error(message);
        }
    }
    return n;
}

std::vector<double> QResult::state_marginal(const std::vector<size_t>& qubit_list) const {
    const size_t n = checked_qubit_count(qubit_list, "get_prob_list");
    const size_t k = qubit_list.empty() ? n : qubit_list.size();
    // Outcome indices are machine words; a longer list (only a repeating one
    // can be) has no table.
    if (k >= 64)
        throw std::runtime_error("state_marginal: a list of " + std::to_string(k) +
                                 " qubits has more outcomes than a table can index");
    std::vector<size_t> list = qubit_list;
    if (list.empty())
        for (size_t q = 0; q < n; ++q) list.push_back(q);
    Utils::require_memory(Utils::bytes_of_power(list.size(), sizeof(double)), [&] {
        return "Not enough memory for the probabilities of the 2^" + std::to_string(list.size()) +
               " outcomes of the stored state";
    });
    std::vector<double> probs(size_t{1} << list.size(), 0.0);
    for_each_outcome(state.size(), list, [&](size_t e, size_t i) { probs[e] += std::norm(state[i]); });
    return probs;
}

std::vector<double> QResult::get_prob_list(const std::vector<size_t>& qubit_list) const {
    if (counts.empty()) {
        const size_t n = checked_qubit_count(qubit_list, "get_prob_list");
        const size_t k = qubit_list.empty() ? n : qubit_list.size();
        if (k > max_list_bits)
            throw std::runtime_error("get_prob_list: " + std::to_string(k) +
                                     " qubits are too many for a probability list; use get_prob_dict.");
        return state_marginal(qubit_list);
    }

    // Outcome strings may differ in length (a later shot measured a bit that
    // earlier ones did not): the table is sized for the longest.
    size_t bits = 0;
    for (const auto& [key, count] : counts) bits = std::max(bits, key.size());
    if (bits > max_list_bits)
        throw std::runtime_error("get_prob_list: outcomes of " + std::to_string(bits) +
                                 " classical bits are too long for a probability list; use get_prob_dict.");
    Utils::require_memory(Utils::bytes_of_power(bits, sizeof(double)), [&] {
        return "get_prob_list: not enough memory for the frequencies of the 2^" + std::to_string(bits) +
               " outcomes of " + std::to_string(bits) + " classical bits";
    });
    std::vector<double> probs(size_t{1} << bits, 0.0);
    for (const auto& [key, count] : counts)
        probs[std::stoull(key, nullptr, 2)] = static_cast<double>(count) / static_cast<double>(shots);
    return probs;
}

std::map<std::string, double> QResult::get_prob_dict(const std::vector<size_t>& qubit_list) const {
    std::map<std::string, double> dict;
    if (!counts.empty()) {
        // Per outcome a map node (the pair and four words of tree links)
        // and its key's characters.
        constexpr size_t node = Utils::heap_block(sizeof(std::pair<const std::string, double>) + 4 * sizeof(void*));
        size_t bytes = Utils::bytes_of(counts.size(), node);
        for (const auto& [key, count] : counts) bytes = Utils::bytes_sum(bytes, Utils::string_block(key.size()));
        Utils::require_memory(bytes, [&] {
            return "get_prob_dict: not enough memory for the frequencies of " + std::to_string(counts.size()) +
                   " outcomes";
        });
        for (const auto& [key, count] : counts)
            dict[key] = static_cast<double>(count) / static_cast<double>(shots);
        return dict;
    }

    checked_qubit_count(qubit_list, "get_prob_dict");
    const std::vector<size_t>& list = qubit_list.empty() ? qubits : qubit_list;
    if (qubit_list.empty()) checked_qubit_count(list, "get_prob_dict");
    if (list.size() > max_list_bits)
        throw std::runtime_error("get_prob_dict: " + std::to_string(list.size()) +
                                 " qubits are too many for a probability table.");
    const size_t k = list.size();
    // The table holds a probability and a mark per outcome of the list; the
    // keys are the outcomes of its distinct qubits, each a map node (the
    // pair and four words of tree links) with its k characters.
    std::vector<size_t> distinct(list);
    std::sort(distinct.begin(), distinct.end());
    const auto d = static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    const size_t key_bytes = sizeof(std::pair<const std::string, double>) + 4 * sizeof(void*) + k + 1;
    Utils::require_memory({{Utils::bytes_of_power(k, sizeof(double) + sizeof(char)),
                            "get_prob_dict: not enough memory for the probabilities of the 2^" + std::to_string(k) +
                                " outcomes of " + std::to_string(k) + " listed qubits"},
                           {Utils::bytes_of(Utils::bytes_of_power(d, 1), key_bytes),
                            "get_prob_dict: not enough memory for the keys of the 2^" + std::to_string(d) +
                                " outcomes of " + std::to_string(d) + " distinct qubits"}});
    std::vector<double> probs(size_t{1} << k, 0.0);
    // A list that repeats a qubit never produces some outcomes; only the
    // produced ones become keys (with probability 0 where the state says so).
    std::vector<char> produced(probs.size(), 0);
    for_each_outcome(state.size(), list, [&](size_t e, size_t i) {
        probs[e] += std::norm(state[i]);
        produced[e] = 1;
    });
    for (size_t e = 0; e < probs.size(); ++e)
        if (produced[e]) dict.emplace(Utils::convert_uinteger_to_binary(e, k), probs[e]);
    return dict;
}

}  // namespace Veltra3
