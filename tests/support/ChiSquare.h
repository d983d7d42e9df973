#pragma once
// Pearson's chi-square test of observed counts against an exact
// distribution, at a fixed false-alarm rate.
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltra_test {

// The probability that a chi-square variable of `df` degrees of freedom
// exceeds x (the regularised upper incomplete gamma Q(df/2, x/2)).
double chi_square_tail(double x, double df);

// Empty when `seen` (counts of `shots` draws, cell by cell) agrees with the
// probabilities `p`: no cell of probability below 1e-13 is seen, and the
// statistic over the cells, those expected fewer than 5 times pooled into
// one (merged with the smallest other cell while still below 5), has a tail
// of at least `alpha`. Otherwise a message with the statistic, the cells and
// the tail.
std::string chi_square_mismatch(const std::vector<double>& p, const std::vector<double>& seen, size_t shots,
                                double alpha);
// The same over outcome strings; outcomes missing from either side have
// probability or count 0.
std::string chi_square_mismatch(const std::map<std::string, double>& exact,
                                const std::unordered_map<std::string, size_t>& counts, size_t shots, double alpha);

// P(K = k), k = 0 .. n, for K binomial with n draws of probability q.
std::vector<double> binomial_distribution(size_t n, double q);

}  // namespace veltra_test
