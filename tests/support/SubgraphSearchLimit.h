#pragma once

#include <cstdint>

#include "Transpiler/DAG.h"

namespace veltra_test {

// Raises the wall-clock budget of the subgraph search for one scope. Tests
// that expect an embedding use it so that a thread descheduled on a busy
// machine does not turn the answer into the search's time-out.
class GenerousSubgraphSearch {
public:
    explicit GenerousSubgraphSearch(std::int64_t ns = 60'000'000'000)
        : saved_(Veltra3::detail::subgraph_search_limit_ns()) {
        Veltra3::detail::set_subgraph_search_limit_ns(ns);
    }
    ~GenerousSubgraphSearch() { Veltra3::detail::set_subgraph_search_limit_ns(saved_); }
    GenerousSubgraphSearch(const GenerousSubgraphSearch&) = delete;
    GenerousSubgraphSearch& operator=(const GenerousSubgraphSearch&) = delete;

private:
    std::int64_t saved_;
};

}  // namespace veltra_test
