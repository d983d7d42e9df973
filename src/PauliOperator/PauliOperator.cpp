/*
 * Keeps a sum of Pauli strings in which each string is stored once, under an index that stays
 * fixed while it is stored. m_terms maps index to term and m_tree maps a string's key to its
 * index, so the two must change together. A push locates the key in the trie, asks for memory,
 * then claims the path and either adds to the stored coefficient or files a new term. Strings
 * whose sum reaches zero are removed and their indices reused, the last freed first. A wider qubit
 * span is recorded at once, but terms already stored are widened later.
 */
#include "PauliOperator/PauliOperator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumRegister.h"
#include "IndexMemory.h"
#include "MatrixExpansion.h"
#include "TermText.h"
#include "Utils/ForkRenewal.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::KeyType;
using HamiltonianPauli::PauliTerm;
namespace pauli = HamiltonianPauli::detail;

namespace {

// The comparison is exact: 0.0 and -0.0 both count as zero, while a NaN or a tiny remainder does
// not.
bool is_zero(const std::complex<double>& c) { return c.real() == 0.0 && c.imag() == 0.0; }

// Letter p of the string (the last letter first when `reverse`).
char letter_at(const std::string& letters, size_t p, bool reverse) {
    return letters[reverse ? letters.size() - 1 - p : p];
}

// The highest position of a letter string in which letter p lies on qubit
// p that a push reaches, its letters checked as PauliTerm::push_back(char, q)
// checks them, in push order.
size_t highest_of_letters(const std::string& letters, bool reverse) {
    // Stays 0 when the string is empty or no letter has a code of 0 or more, so the result alone
    // does not show that a letter was found.
    size_t highest = 0;
    for (size_t p = 0; p < letters.size(); ++p)
        if (pauli::pushed_code(letter_at(letters, p, reverse)) >= 0) highest = p;
    return highest;
}

// The non-zero words of the trimmed key of such a letter string.
std::vector<std::pair<size_t, uint64_t>> letter_words(const std::string& letters, bool reverse) {
    std::vector<std::pair<size_t, uint64_t>> words;
    for (size_t p = 0; p < letters.size(); ++p) {
        const int code = pauli::pushed_code(letter_at(letters, p, reverse));
        if (code <= 0) continue;
        // A key word holds 32 positions of two bits each: position 33 falls in word 1, shifted by
        // 2. Positions only grow, so a letter belongs either to the last word listed or to a new
        // one.
        const uint64_t bits = static_cast<uint64_t>(code) << ((p & 31) << 1);
        if (words.empty() || words.back().first != p >> 5)
            words.emplace_back(p >> 5, bits);
        else
            words.back().second |= bits;
    }
    return words;
}

// The description of a term for a refusal, made only then.
std::string described(const std::vector<std::pair<size_t, int>>& items) {
    std::string text;
    for (const auto& [qubit, code] : items) {
        // Stops once the text is past 60 characters, so a term on very many qubits does not make a
        // huge message.
        if (text.size() > 60) break;
        if (!text.empty()) text += ' ';
        text += BasePauli::name[code] + std::to_string(qubit);
    }
    return pauli::readable(text);
}

// Bytes of a std::map node holding one value of type V.
template <typename V>
constexpr size_t map_node_bytes() {
    return pauli::heap_block(4 * sizeof(void*) + sizeof(V));
}

}  // namespace

template <typename Words, typename Build, typename Term>
void PauliOperator::push_planned(size_t highest, Words&& words, Build&& build, Term&& term) {
    const size_t key_bytes = KeyType::spill_bytes(KeyType::words_through(highest));
    if (key_bytes < pauli::kCountedBelow) {
        // A key below the size the check counts rather than checks is built
        // first, as its push then finds the trie path faster.
        push_back(build());
        return;
    }
    const std::vector<std::pair<size_t, uint64_t>> nonzero = words();
    // A string of identities has no non-zero words but still has a key one word long.
    const size_t length = nonzero.empty() ? 1 : nonzero.back().first + 1;
    const size_t bytes = Utils::bytes_sum(Utils::bytes_sum(key_bytes, m_tree.claim_bytes(nonzero, length)),
                                          map_node_bytes<std::pair<const size_t, PauliTerm>>());
    pauli::require_index_memory(bytes, [&] {
        return "Not enough memory for the Pauli term " + term() + " (qubit " + std::to_string(highest) + ")";
    });
    // The memory was asked for just above, so the term goes in by the path that does not ask
    // again.
    insert_term(build());
}

void PauliOperator::push_text(const std::string& text, std::complex<double> coef) {
    // The scan comes before the zero test, so text it cannot read is refused even when the
    // coefficient is zero.
    const pauli::TextScan scan = pauli::for_each_text_item(text, [](size_t, int) {});
    // A zero coefficient stores nothing: the text is only read.
    if (is_zero(coef)) return;
    push_planned(
        scan.highest, [&] { return pauli::key_words(pauli::read_text_term(text)); },
        [&] { return PauliTerm(text, coef); }, [&] { return pauli::quoted(text, '"'); });
}

PauliOperator::PauliOperator(const std::string& letter) { push_back(PauliTerm(letter)); }

PauliOperator::PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms) {
    // The map's iteration order is unspecified, and the indices the terms receive follow it.
    for (const auto& [key, coef] : terms) push_text(key, coef);
}

PauliOperator::PauliOperator(const std::vector<std::string>& terms, const std::vector<std::complex<double>>& coefs) {
    for (size_t i = 0; i < terms.size(); ++i)
        push_text(terms[i], i < coefs.size() ? coefs[i] : std::complex<double>(0.0, 0.0));
}

PauliOperator::PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs,
                             bool reverse) {
    // The shorter list decides here, so letter strings past the last coefficient are not even
    // checked.
    const size_t count = std::min(paulis.size(), coefs.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string& letters = paulis[i];
        // Runs before the zero test because it also checks the letters.
        const size_t highest = highest_of_letters(letters, reverse);
        if (is_zero(coefs[i])) continue;
        push_planned(
            highest, [&] { return letter_words(letters, reverse); },
            [&] {
                PauliTerm term(coefs[i]);
                term.reserve(highest);
                for (size_t p = 0; p < letters.size(); ++p) term.push_back(letter_at(letters, p, reverse), p);
                return term;
            },
            [&] { return pauli::quoted(letters, '\''); });
    }
}

PauliOperator::PauliOperator(
    const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms) {
    for (const auto& [letters, qubits, coef] : terms) {
        // The items in push order, checked as the pushes check them.
        pauli::TextTerm items;
        for (size_t n = 0; n < letters.size(); ++n) {
            // at() throws when there are fewer qubits than letters. This pass visits each letter,
            // so the plain indexing in the build step below stays in range. Extra qubits are
            // ignored.
            const size_t q = qubits.at(n);
            const int code = pauli::pushed_code(letters[n]);
            if (code < 0) continue;
            items.items.emplace_back(q, code);
            items.highest = std::max(items.highest, q);
        }
        if (is_zero(coef)) continue;
        push_planned(
            items.highest, [&] { return pauli::key_words(items); },
            [&] {
                PauliTerm term(coef);
                term.reserve(items.highest);
                for (size_t n = 0; n < letters.size(); ++n) term.push_back(letters[n], qubits[n]);
                return term;
            },
            [&] { return described(items.items); });
    }
}

PauliOperator::PauliOperator(const PauliTerm& term) { push_back(term); }

PauliOperator::PauliOperator(const Eigen::MatrixXd& matrix) {
    const Eigen::Index rows = matrix.rows();
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4. Zero
    // rows would pass that test, hence the separate check for an empty matrix.
    if (matrix.size() == 0 || rows != matrix.cols() || (rows & (rows - 1)) != 0)
        throw std::runtime_error("The input matrix is not a 2^n-dimensional square matrix!");
    // The terms MatrixToPauli lists, pushed one by one, merge into at most
    // 4^n terms; the expansion gives what those pushes leave without
    // making the list (some 2^(3n-1) terms for a dense matrix).
    const pauli::MatrixExpansion expansion = pauli::expand_matrix(matrix);
    const size_t n = expansion.qubits;
    const size_t count = expansion.terms.size();
    const size_t per_term = map_node_bytes<std::pair<const size_t, PauliTerm>>();
    size_t bytes = Utils::bytes_sum(Utils::bytes_of(count, per_term), m_tree.claims_bytes(count, 1));
    bytes = Utils::bytes_sum(bytes, free_index_bytes(expansion.free_indices.size()));
    Utils::require_memory(bytes, [&] {
        return "Not enough memory for the " + std::to_string(count) + " terms of the Pauli expansion of a " +
               std::to_string(rows) + " x " + std::to_string(rows) + " matrix";
    });
    // The terms come in ascending index order, which store_new relies on when it appends at the
    // end of the map.
    for (const pauli::MatrixTerm& t : expansion.terms) {
        PauliTerm term;
        // The X bit counts 1 and the Z bit 2, so the four letters are I, X, Z, Y in that order.
        // With x = 1 and z = 3 on two qubits, qubit 1 gives 2, a Z, and qubit 0 gives 3, a Y.
        for (size_t q = n; q-- > 0;) term.push_back("IXZY"[((t.x >> q) & 1U) | (((t.z >> q) & 1U) << 1)], q);
        // The expansion's coefficient already contains the phases of the Y letters, so it replaces
        // the one held so far and is not multiplied into it.
        term.set_coef(t.coef);
        store_new(t.index, std::move(term));
    }
    // The counter is the last index taken, not the number of terms: it equals the stored terms
    // plus the freed indices. The order of the freed list matters too, since the next new string
    // takes its back.
    m_counter = expansion.counter;
    m_free_idx.assign(expansion.free_indices.begin(), expansion.free_indices.end());
    // The first term stored raised the span to the terms' own.
    if (m_counter > 0 && n > 0) m_max_qbit_idx = n - 1;
}

// Files a term under an index chosen by the caller and leaves the counter, the freed indices and
// the span to it. The string must not be stored yet, and the index must be above those already in
// the map for the end hint to fit.
void PauliOperator::store_new(size_t index, PauliTerm&& term) {
    term.trim_key();
    const size_t bytes = m_tree.locate(term.key(), term.key().word_count());
    require_stored_term_memory(term, Utils::bytes_sum(bytes, map_node_bytes<std::pair<const size_t, PauliTerm>>()));
    // The claim follows the memory check, so a refusal does not leave a claimed path without a
    // term.
    m_tree.claim_located();
    m_terms.emplace_hint(m_terms.end(), index, std::move(term));
    m_tree.set_data(index);
}

PauliOperator::PauliOperator(const PauliOperator& other)
    : m_tree((other.widen_stored_terms(), other.require_copy_memory(), other.m_tree)),
      m_max_qbit_idx(other.m_max_qbit_idx),
      m_counter(other.m_counter),
      m_free_idx(other.m_free_idx),
      m_terms(other.m_terms) {}

PauliOperator& PauliOperator::operator=(const PauliOperator& other) {
    // The copy is made in full before this operator changes, so a refusal of memory leaves it as
    // it was. The assignment from the temporary needs the move assignment; without one this line
    // would call itself.
    if (&other != this) *this = PauliOperator(other);
    return *this;
}

size_t PauliOperator::copy_bytes() const {
    size_t bytes = m_tree.copy_bytes();
    // Each term's key may own memory outside the term itself, which the map node's size does not
    // include.
    for (const auto& [index, term] : m_terms) bytes = Utils::bytes_sum(bytes, term.key().copy_bytes());
    bytes =
        Utils::bytes_sum(bytes, Utils::bytes_of(m_terms.size(), map_node_bytes<std::pair<const size_t, PauliTerm>>()));
    return Utils::bytes_sum(bytes, free_index_bytes(m_free_idx.size()));
}

size_t PauliOperator::free_index_bytes(size_t count) {
    // A deque of blocks of 512 bytes and its map.
    const size_t blocks = count / (512 / sizeof(size_t)) + 1;
    return Utils::bytes_of(blocks, pauli::heap_block(512) + sizeof(void*));
}

size_t PauliOperator::empty_bytes() {
    // The trie's first block of nodes with its list, and the free indices'
    // first block with the deque's first map of eight slots.
    static constinit detail::LazyStatic<const size_t, [] {
        return Utils::bytes_sum(HamiltonianPauli::SequenceTree().copy_bytes(),
                                free_index_bytes(0) + pauli::heap_block(8 * sizeof(void*)));
    }> bytes;
    return bytes.get();
}

void PauliOperator::require_copy_memory() const {
    pauli::require_index_memory(copy_bytes(), [this] {
        return "Not enough memory for a copy of the Pauli operator on qubits 0 to " + std::to_string(m_max_qbit_idx) +
               " (" + std::to_string(m_terms.size()) + " terms)";
    });
}

void PauliOperator::widen_stored_terms() const {
    // Reads that find nothing pending skip the lock. This acquire pairs with the release at the
    // end, so a thread that sees the mark cleared also sees the widened terms.
    if (!m_narrow.pending.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::recursive_mutex> hold(detail::cache_mutex());
    // Another thread may have done the widening while this one waited for the lock.
    if (!m_narrow.pending.load(std::memory_order_relaxed)) return;
    for (auto& entry : m_terms)
        if (entry.second.get_max_qbit_idx() < m_max_qbit_idx) entry.second.set_max_qbit_idx(m_max_qbit_idx);
    // The mark is cleared only after the last term is widened; clearing it earlier would let a
    // reader past the first test see narrow terms.
    m_narrow.pending.store(false, std::memory_order_release);
}

size_t PauliOperator::stored_term_bytes(const PauliTerm& term, size_t copy_bytes) const {
    const KeyType& key = term.key();
    return Utils::bytes_sum(Utils::bytes_sum(copy_bytes, m_tree.claim_bytes(key, key.trimmed_word_count())),
                            map_node_bytes<std::pair<const size_t, PauliTerm>>());
}

void PauliOperator::require_stored_term_memory(const PauliTerm& term, size_t bytes) const {
    const KeyType& key = term.key();
    pauli::require_index_memory(bytes, [&] {
        std::string text;
        size_t shown = 0;
        term.for_each_letter([&](size_t q, int code) {
            // Counts from 0 and stops past 8, so at most nine letters appear in the message.
            if (shown++ > 8) return;
            if (!text.empty()) text += ' ';
            text += BasePauli::name[code] + std::to_string(q);
        });
        return "Not enough memory for the Pauli term " + pauli::quoted(text, '"') + " (qubit " +
               std::to_string(key.word_count() == 0 ? 0 : key.highest_position()) + ")";
    });
}

void PauliOperator::push_back(const PauliTerm& term) {
    if (is_zero(term.coef())) return;
    // A like term takes the coefficient; only a new term is copied.
    const size_t bytes = m_tree.locate(term.key(), term.key().trimmed_word_count());
    if (m_tree.located_present()) {
        require_stored_term_memory(term, bytes);
        // The string is present, so store_located takes the branch that only adds the coefficient
        // and does not touch the term pointer.
        store_located(term.coef(), nullptr);
        return;
    }
    require_stored_term_memory(term, Utils::bytes_sum(Utils::bytes_sum(bytes, term.key().copy_bytes()),
                                                      map_node_bytes<std::pair<const size_t, PauliTerm>>()));
    // The caller's term stays as it is; the copy is trimmed and then moved into the map.
    PauliTerm copy(term);
    copy.trim_key();
    store_located(copy.coef(), &copy);
}

void PauliOperator::push_back(PauliTerm&& term) {
    if (is_zero(term.coef())) return;
    // The key is trimmed in place, so the caller's term changes even when its string is already
    // stored and only the coefficient is used.
    term.trim_key();
    const size_t bytes = m_tree.locate(term.key(), term.key().word_count());
    require_stored_term_memory(term, Utils::bytes_sum(bytes, map_node_bytes<std::pair<const size_t, PauliTerm>>()));
    store_located(term.coef(), &term);
}

// The push without a memory check of its own, for callers that have already asked for the bytes.
void PauliOperator::insert_term(PauliTerm&& term) {
    if (is_zero(term.coef())) return;
    term.trim_key();
    m_tree.locate(term.key(), term.key().word_count());
    store_located(term.coef(), &term);
}

// Finishes the push that the last locate on m_tree began, so nothing may touch the trie between
// the two. term may be null only when the string is already stored; otherwise it is moved from.
void PauliOperator::store_located(std::complex<double> coef, PauliTerm* term) {
    if (m_tree.claim_located()) {
        const size_t index = m_tree.get_result();
        auto it = m_terms.find(index);
        const std::complex<double> sum = it->second.coef() + coef;
        it->second.set_coef(sum);
        // Adding -0.5 to a stored 0.5 removes the term from the map, hands its index back and
        // deletes its path in the trie. All three are needed: a path left behind would lead the
        // next push of the string to an index with no term.
        if (is_zero(sum)) {
            m_terms.erase(it);
            m_free_idx.push_back(index);
            m_tree.delete_located();
        }
        return;
    }
    size_t index;
    // Indices start at 1, and the counter grows only when no freed index is waiting. If 1, 2 and 3
    // are taken and 2 is freed, the next new string gets 2 and the one after it 4.
    if (m_free_idx.empty()) {
        index = ++m_counter;
    } else {
        index = m_free_idx.back();
        m_free_idx.pop_back();
    }
    // Read before the term is moved into the map, as it is needed again afterwards.
    const size_t c = term->get_max_qbit_idx();
    if (c > m_max_qbit_idx) {
        // The stored terms are widened by the next read.
        if (!m_terms.empty()) m_narrow.pending.store(true, std::memory_order_relaxed);
        m_max_qbit_idx = c;
    }
    // The end is the right place for a fresh index. For a reused one the hint is off, and the map
    // still files it in order, at the cost of a search.
    auto stored = m_terms.emplace_hint(m_terms.end(), index, std::move(*term));
    // Gives the claimed path its index, which later pushes of the same string read back through
    // get_result.
    m_tree.set_data(index);
    // A narrower new term is widened right away, because no pending mark may be set that would do
    // it later.
    if (c < m_max_qbit_idx) stored->second.set_max_qbit_idx(m_max_qbit_idx);
}

void PauliOperator::set_max_qbit_idx(size_t n) {
    // The span may only grow while terms are stored; an empty operator accepts any value, a
    // smaller one included.
    if (!m_terms.empty() && n < m_max_qbit_idx)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                                 "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                                 "\t<Problem> Here new max_qbit_idx small than old.\n");
    if (n > m_max_qbit_idx && !m_terms.empty()) m_narrow.pending.store(true, std::memory_order_relaxed);
    m_max_qbit_idx = n;
}

// Reads quoted keys with a number after a colon, separated by a comma, a space or a line break:
// 'X0': 0.5, 'Z1': 2 gives two terms. Anything unexpected ends the parse, and the terms pushed
// before it are kept. Enclosing braces are not part of the format, so text that opens with one
// gives an empty operator.
PauliOperator PauliOperator::from_dict_str(const std::string& text) {
    PauliOperator result;
    const size_t len = text.size();
    // isspace is undefined for negative values other than EOF, hence the cast for bytes above 127.
    auto is_space = [&](size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
    size_t i = 0;
    while (true) {
        while (i < len && is_space(i)) ++i;
        if (i >= len) break;
        const char quote = text[i];
        if (quote != '\'' && quote != '"') break;
        // The key ends at the same kind of quote that opened it, so the other kind may occur
        // inside.
        const size_t key_end = text.find(quote, i + 1);
        if (key_end == std::string::npos) break;
        const std::string key = text.substr(i + 1, key_end - i - 1);
        i = key_end + 1;
        while (i < len && is_space(i)) ++i;
        if (i >= len || text[i] != ':') break;
        ++i;
        while (i < len && is_space(i)) ++i;
        if (i >= len) break;
        size_t value_end = i;
        while (value_end < len && text[value_end] != '\0' && text[value_end] != '\n' && text[value_end] != ' ' &&
               text[value_end] != ',')
            ++value_end;
        const std::string value = text.substr(i, value_end - i);
        // A value or key that does not read ends the parse; a refusal of
        // memory reaches the caller.
        try {
            // stod reports text without a number and a value out of range as kinds of logic_error,
            // which the first handler takes. It reads only the leading number and ignores what
            // follows it in the value.
            const double coef = std::stod(value);
            result.push_text(key, std::complex<double>(coef, 0.0));
        } catch (const std::logic_error&) {
            break;
        } catch (const std::runtime_error&) {
            break;
        }
        if (value_end >= len) break;
        // Steps over the one character that ended the value; further white space is skipped at the
        // top of the loop.
        i = value_end + 1;
    }
    return result;
}

}  // namespace Veltra3
