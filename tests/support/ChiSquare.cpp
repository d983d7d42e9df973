/*
 * Tests observed counts against an exact distribution. The overload on outcome strings lines both
 * sides up cell by cell and hands them to the vector overload, which pools rare cells, forms
 * Pearson's statistic and turns it into a tail probability through the incomplete gamma function.
 * An empty string means agreement, so callers can print whatever comes back. The binomial helper
 * stands apart and yields exact probabilities in the same vector form. Nothing here keeps state
 * between calls.
 */
#include "ChiSquare.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <sstream>

namespace veltra_test {

namespace {

// Q(a, x) by its series (x < a + 1) or its continued fraction (Lentz), to
// double precision.
double upper_gamma_regularised(double a, double x) {
    if (x <= 0.0) return 1.0;
    // The factor x^a e^-x / Gamma(a) is kept as a logarithm, since Gamma(a) alone overflows a
    // double for large a.
    const double log_front = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 1000 && std::abs(term) > 1e-17 * std::abs(sum); ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return std::max(0.0, 1.0 - sum * std::exp(log_front));
    }
    // Stands in for a zero c or d, which would otherwise be divided by in the next step. Trace for
    // a = 1, x = 3: h starts at 1/3, the first delta is 1, and the result is 3e^-3 / 3 = e^-3.
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::abs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::abs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::abs(delta - 1.0) < 1e-16) break;
    }
    return std::exp(log_front) * h;
}

}  // namespace

double chi_square_tail(double x, double df) { return upper_gamma_regularised(0.5 * df, 0.5 * x); }

std::string chi_square_mismatch(const std::vector<double>& p, const std::vector<double>& seen, size_t shots,
                                double alpha) {
    const auto n = static_cast<double>(shots);
    std::ostringstream out;
    // Cells as (expected, seen), smallest expectation first.
    std::vector<std::pair<double, double>> cells;
    for (size_t i = 0; i < p.size(); ++i) {
        // Such a cell never enters the statistic, where its tiny expectation would be a divisor;
        // any sighting is reported at once instead.
        if (p[i] < 1e-13) {
            if (seen[i] > 0) out << " cell " << i << " of probability " << p[i] << " seen " << seen[i] << " times;";
            continue;
        }
        cells.emplace_back(p[i] * n, seen[i]);
    }
    if (!out.str().empty()) return out.str();
    std::sort(cells.begin(), cells.end());
    // Expectations 2, 2, 7, 20 pool as 2 + 2 = 4, still below 5, so 7 joins to make 11; the cells
    // used are 20 and 11, with one degree of freedom.
    std::pair<double, double> pooled{0.0, 0.0};
    size_t first = 0;
    auto pool = [&] {
        pooled.first += cells[first].first;
        pooled.second += cells[first].second;
        ++first;
    };
    while (first < cells.size() && cells[first].first < 5.0) pool();
    while (pooled.first > 0.0 && pooled.first < 5.0 && first < cells.size()) pool();
    std::vector<std::pair<double, double>> used(cells.begin() + static_cast<long>(first), cells.end());
    if (pooled.first > 0.0) used.push_back(pooled);
    // One cell leaves no degree of freedom to test. Zero shots also end here, with no cell at all.
    if (used.size() < 2) return "";
    double chi2 = 0.0;
    for (const auto& [expected, count] : used) chi2 += (count - expected) * (count - expected) / expected;
    const double df = static_cast<double>(used.size() - 1);
    const double tail = chi_square_tail(chi2, df);
    if (tail < alpha)
        out << " chi-square " << chi2 << " over " << used.size() << " cells, tail " << tail << " below " << alpha;
    return out.str();
}

std::string chi_square_mismatch(const std::map<std::string, double>& exact,
                                const std::unordered_map<std::string, size_t>& counts, size_t shots, double alpha) {
    std::set<std::string> keys;
    for (const auto& [k, p] : exact) keys.insert(k);
    for (const auto& [k, c] : counts) keys.insert(k);
    std::vector<double> p, seen;
    std::vector<std::string> names;
    // The three vectors share one index, so "cell i" in the message is the i-th outcome listed.
    for (const std::string& k : keys) {
        const auto ie = exact.find(k);
        const auto ic = counts.find(k);
        p.push_back(ie == exact.end() ? 0.0 : ie->second);
        seen.push_back(ic == counts.end() ? 0.0 : static_cast<double>(ic->second));
        names.push_back(k);
    }
    std::string bad = chi_square_mismatch(p, seen, shots, alpha);
    if (bad.empty()) return bad;
    std::ostringstream out;
    out << bad << " (outcome: seen / expected";
    for (size_t i = 0; i < names.size(); ++i)
        out << "; " << names[i] << ": " << seen[i] << " / " << p[i] * static_cast<double>(shots);
    out << ")";
    return out.str();
}

std::vector<double> binomial_distribution(size_t n, double q) {
    std::vector<double> out(n + 1);
    for (size_t k = 0; k <= n; ++k) {
        const auto kd = static_cast<double>(k), nd = static_cast<double>(n);
        const double log_choose = std::lgamma(nd + 1) - std::lgamma(kd + 1) - std::lgamma(nd - kd + 1);
        // The guards keep 0 * log(0), a NaN, out of the sum at q = 0 and q = 1.
        const double a = kd == 0 ? 0.0 : kd * std::log(q), b = kd == nd ? 0.0 : (nd - kd) * std::log1p(-q);
        out[k] = std::exp(log_choose + a + b);
    }
    return out;
}

}  // namespace veltra_test
