#include "Core/QuantumMachine/CPUQVM/StateStorage.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Veltra3::detail {

namespace {

constexpr size_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{1} << 21;

}  // namespace

void advise_huge_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    // Advice only: where the kernel refuses, the pages stay 4 KiB.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void first_touch(void* data, size_t bytes, int threads) {
    // Volatile: the resize that follows overwrites these bytes, and the
    // writes must still happen here, on these threads.
    volatile unsigned char* const base = static_cast<unsigned char*>(data);
    const long pages = static_cast<long>((bytes + kPage - 1) / kPage);
    parallel_ranges(pages, threads, [=](int, long begin, long end) {
        for (long p = begin; p < end; ++p) base[static_cast<size_t>(p) * kPage] = 0;
    });
}

}  // namespace Veltra3::detail
