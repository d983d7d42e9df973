#include "Utils/MemoryCheck.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

namespace Utils {

namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// SIZE_MAX marks "no override"; an atomic so that tests may set it while
// other threads ask.
std::atomic<size_t>& override_bytes() {
    static std::atomic<size_t> bytes{kUnlimited};
    return bytes;
}

// "MemAvailable:   12345 kB" of /proc/meminfo.
size_t meminfo_available() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    size_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib > kUnlimited / 1024 ? kUnlimited : kib * 1024;
    return kUnlimited;
}

// A number of a control-group file, or SIZE_MAX for "max" or no file.
size_t read_cgroup_number(const char* path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text == "max") return kUnlimited;
    try {
        return static_cast<size_t>(std::stoull(text));
    } catch (const std::exception&) {
        return kUnlimited;
    }
}

size_t cgroup_room() {
    const size_t limit = read_cgroup_number("/sys/fs/cgroup/memory.max");
    if (limit == kUnlimited) return kUnlimited;
    const size_t used = read_cgroup_number("/sys/fs/cgroup/memory.current");
    if (used == kUnlimited) return limit;
    return used >= limit ? 0 : limit - used;
}

// Room under RLIMIT_AS: the limit less the process's current virtual size.
size_t address_space_room() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) return static_cast<size_t>(limit.rlim_cur);
    const size_t used = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t cap = static_cast<size_t>(limit.rlim_cur);
    return used >= cap ? 0 : cap - used;
}

}  // namespace

size_t available_memory() {
    const size_t forced = override_bytes().load();
    if (forced != kUnlimited) return forced;
    return std::min({meminfo_available(), cgroup_room(), address_space_room()});
}

void set_available_memory(std::optional<size_t> bytes) { override_bytes().store(bytes ? *bytes : kUnlimited); }

size_t bytes_of(size_t count, size_t element_size) {
    size_t bytes = 0;
    return __builtin_mul_overflow(count, element_size, &bytes) ? kUnlimited : bytes;
}

size_t bytes_of_power(size_t qubits, size_t element_size) {
    if (qubits >= std::numeric_limits<size_t>::digits) return kUnlimited;
    return bytes_of(size_t{1} << qubits, element_size);
}

void require_memory(size_t bytes, const std::string& what, size_t held) {
    if (bytes <= held) return;
    const size_t free = available_memory();
    const size_t available = free > kUnlimited - held ? kUnlimited : free + held;
    if (bytes <= available) return;
    const std::string needed = bytes == kUnlimited ? std::string("more than 2^64") : std::to_string(bytes);
    throw MemoryLimitError(fmt::format("{}: {} bytes needed, {} bytes available", what, needed, available));
}

std::string state_subject(const std::string& kind, size_t qubits, size_t element_size) {
    return fmt::format("Not enough memory for {} of {} qubits in {} precision", kind, qubits,
                       element_size <= 8 ? "single" : "double");
}

}  // namespace Utils
