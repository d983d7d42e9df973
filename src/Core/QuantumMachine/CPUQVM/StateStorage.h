#pragma once
// Sizing of amplitude vectors so that their memory is made resident by all
// threads of a loop rather than by the thread that happens to write first.
//
// Fresh anonymous memory costs a page fault per page on first write, and the
// kernel zeroes each page inside that fault. A vector of 2^24 double
// amplitudes (256 MiB) value-initialised by one thread spends most of its
// set-up time in 65,536 serial faults. Fresh storage is therefore reserved,
// advised to use transparent huge pages (one fault per 2 MiB), touched in
// parallel, and only then resized, so that the value-initialisation of the
// standard allocator writes to resident memory. The vector keeps its type and
// the standard allocator.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace Veltra3::detail {

// Asks for transparent huge pages on the 2 MiB-aligned part of
// [data, data + bytes) where the platform has them; otherwise does nothing.
void advise_huge_pages(void* data, size_t bytes);

// Writes one byte to each 4 KiB page of [data, data + bytes) on `threads`
// threads, each thread a contiguous range, so the page faults run side by
// side. The bytes written are unspecified; the caller overwrites them.
void first_touch(void* data, size_t bytes, int threads);

// Gives `v` exactly `count` elements and returns how many leading elements
// kept their previous values (min(old size, count)); every other element is
// value-initialised (zero). Storage that is too small is released first and
// reallocated through reserve, advise_huge_pages and first_touch (threads by
// the rule of ThreadTeam.h for `count` element writes), so that at no time
// are two buffers held.
template <typename Element>
size_t resize_resident(std::vector<Element>& v, size_t count) {
    if (v.capacity() >= count) {
        const size_t kept = std::min(v.size(), count);
        v.resize(count);
        return kept;
    }
    v = std::vector<Element>();
    v.reserve(count);
    advise_huge_pages(v.data(), count * sizeof(Element));
    first_touch(v.data(), count * sizeof(Element), ::_omp_thread_num(count));
    v.resize(count);
    return 0;
}

// Sets the first `count` elements of `data` to value-initialised (zero)
// elements, on the threads of the rule for `count` writes.
template <typename Element>
void fill_zero(Element* data, size_t count) {
    parallel_for(static_cast<long>(count), [=](long i) { data[i] = Element(); });
}

}  // namespace Veltra3::detail
