#include "Utils/MemoryCheck.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "Utils/ForkRenewal.h"

namespace Utils {

namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// SIZE_MAX marks "no override"; an atomic so that tests may set it while
// other threads ask.
std::atomic<size_t>& override_bytes() {
    static std::atomic<size_t> bytes{kUnlimited};
    return bytes;
}

// The whole of a small file, or nullopt when it cannot be read. Plain
// system calls: these files are read at every request for memory.
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The decimal number at `pos` of `text` (after blanks), SIZE_MAX without one.
size_t number_at(const std::string& text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return kUnlimited;
    size_t value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
        if (__builtin_mul_overflow(value, size_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<size_t>(text[pos] - '0'), &value))
            return kUnlimited;
    return value;
}

// The number after the line start "<key>" (a key with its ':' or a blank),
// SIZE_MAX without such a line.
size_t keyed_number(const std::string& text, const std::string& key) {
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, key.size(), key) == 0) return number_at(text, at + key.size());
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return kUnlimited;
}

// "MemAvailable:   12345 kB" of <root>/proc/meminfo.
size_t meminfo_available(const std::string& root) {
    const auto text = read_file(root + "/proc/meminfo");
    const size_t kib = text ? keyed_number(*text, "MemAvailable:") : kUnlimited;
    return kib > kUnlimited / 1024 ? kUnlimited : kib * 1024;
}

// A control-group file holding a number; SIZE_MAX for "max", no file, or
// no number.
size_t read_cgroup_number(const std::string& path) {
    const auto text = read_file(path);
    return text ? number_at(*text, 0) : kUnlimited;
}

// The value of the line "<key> <bytes>" of a memory.stat file, 0 without one.
size_t read_stat_entry(const std::string& path, const std::string& key) {
    const auto text = read_file(path);
    const size_t value = text ? keyed_number(*text, key + " ") : kUnlimited;
    return value == kUnlimited ? 0 : value;
}

// The file names of one kind of memory group.
struct GroupFiles {
    const char* limit;
    const char* usage;
    const char* inactive_file;  // the key in memory.stat
};
constexpr GroupFiles kVersion1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};
constexpr GroupFiles kVersion2{"memory.max", "memory.current", "inactive_file"};

// A group directory to read, with the directory of its mount's top, where
// the walk upwards ends.
struct GroupDirectory {
    std::string path;
    std::string top;
    const GroupFiles* files;
};

// A mount of a cgroup hierarchy: where it is, and which group of the
// hierarchy it shows there.
struct CgroupMount {
    std::string point;
    std::string root;
    bool version2;
};

// A mountinfo field with its octal escapes ("\040" for a blank) decoded.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool has_item(const std::string& list, const std::string& item) {
    std::istringstream items(list);
    std::string x;
    while (std::getline(items, x, ','))
        if (x == item) return true;
    return false;
}

// The v1 memory and the v2 mounts of <root>/proc/self/mountinfo; without
// that file, the usual places.
std::vector<CgroupMount> cgroup_mounts(const std::string& root) {
    std::ifstream mountinfo(root + "/proc/self/mountinfo");
    if (!mountinfo) return {{"/sys/fs/cgroup/memory", "/", false}, {"/sys/fs/cgroup", "/", true}};
    std::vector<CgroupMount> mounts;
    std::string line;
    while (std::getline(mountinfo, line)) {
        // id parent major:minor root point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 2) continue;
        const std::string& type = dash[1];
        const std::string super_options = f.end() - dash >= 4 ? dash[3] : std::string();
        if (type == "cgroup2")
            mounts.push_back({unescape(f[4]), unescape(f[3]), true});
        else if (type == "cgroup" && has_item(super_options, "memory"))
            mounts.push_back({unescape(f[4]), unescape(f[3]), false});
    }
    return mounts;
}

// The directories of the process's own groups: for each mount of its memory
// hierarchy (v1) or of the unified one (v2) that shows the group or one
// above it.
std::vector<GroupDirectory> group_directories(const std::string& root) {
    std::ifstream cgroup(root + "/proc/self/cgroup");
    // Without the file, the group of v2 at its mount's top.
    bool v1 = false, v2 = !cgroup;
    std::string v1_path, v2_path(v2 ? 1 : 0, '/');
    std::string line;
    while (std::getline(cgroup, line)) {
        // hierarchy:controllers:path; the path may itself hold ':'.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            v2 = true;
            v2_path = path;
        } else if (has_item(controllers, "memory")) {
            v1 = true;
            v1_path = path;
        }
    }
    std::vector<GroupDirectory> dirs;
    for (const CgroupMount& mount : cgroup_mounts(root)) {
        if (mount.version2 ? !v2 : !v1) continue;
        const std::string& path = mount.version2 ? v2_path : v1_path;
        // The group's path inside the mount: below the group the mount shows.
        std::string inside;
        if (mount.root == "/") {
            inside = path;
        } else if (path == mount.root) {
            inside = "/";
        } else if (path.compare(0, mount.root.size() + 1, mount.root + "/") == 0) {
            inside = path.substr(mount.root.size());
        } else {
            continue;
        }
        const std::string top = root + mount.point;
        std::string dir = top + (inside == "/" ? std::string() : inside);
        while (!dir.empty() && dir.size() > top.size() && dir.back() == '/') dir.pop_back();
        dirs.push_back({dir, top, mount.version2 ? &kVersion2 : &kVersion1});
    }
    return dirs;
}

// Version 1 writes "no limit" as the largest page count in bytes (just
// below 2^63); no machine has such a limit.
constexpr size_t kNoLimit = size_t{1} << 62;

// min(bound, the room under the limits of the group and of every group above
// it up to its mount's top), a group's room being limit - (usage - inactive
// file cache). The cache is read only for a group that would otherwise set
// the minimum: memory.stat is costly to produce.
size_t room_up_the_hierarchy(const GroupDirectory& group, size_t bound) {
    size_t room = bound;
    std::string dir = group.path;
    while (true) {
        const size_t limit = read_cgroup_number(dir + "/" + group.files->limit);
        if (limit < kNoLimit) {
            size_t used = read_cgroup_number(dir + "/" + group.files->usage);
            if (used == kUnlimited) used = 0;
            if (used >= limit || limit - used < room) {
                const size_t cache = read_stat_entry(dir + "/memory.stat", group.files->inactive_file);
                used = cache >= used ? 0 : used - cache;
                room = std::min(room, used >= limit ? 0 : limit - used);
            }
        }
        if (dir.size() <= group.top.size()) break;
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash < group.top.size()) break;
        dir.resize(std::max(slash, group.top.size()));
    }
    return room;
}

size_t cgroup_room(const std::vector<GroupDirectory>& dirs, size_t bound) {
    for (const GroupDirectory& dir : dirs) bound = room_up_the_hierarchy(dir, bound);
    return bound;
}

// The process's own groups, found once: a process changes its groups
// rarely, while the limits and the usage are read at every request.
constinit Veltra3::detail::LazyStatic<const std::vector<GroupDirectory>, [] { return group_directories(""); }>
    g_own_group_directories;

const std::vector<GroupDirectory>& own_group_directories() { return g_own_group_directories.get(); }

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
    return cgroup_room(own_group_directories(), std::min(meminfo_available(""), address_space_room()));
}

size_t system_memory_room(const std::string& root) {
    return cgroup_room(group_directories(root), meminfo_available(root));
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

namespace {

// Small requests are granted from a recent measurement: reading the limits
// costs tens of microseconds, more than the whole run of a small state.
// Each grant is taken off the measured room, so the grants between two
// measurements never add up to more than the room measured, and a request
// above an eighth of what is left, or one after kFresh, measures anew.
class Budget {
public:
    bool grant(size_t bytes) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_valid || std::chrono::steady_clock::now() - m_when > kFresh || bytes > m_left / 8) return false;
        m_left -= bytes;
        return true;
    }
    void measured(size_t room, size_t granted) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_valid = true;
        m_when = std::chrono::steady_clock::now();
        m_left = room - granted;
    }

private:
    static constexpr std::chrono::milliseconds kFresh{10};
    std::mutex m_lock;
    bool m_valid = false;
    std::chrono::steady_clock::time_point m_when;
    size_t m_left = 0;
};

// A forked child starts with no measurement: a parent's thread may have been
// inside a grant, and the child measures its own room anyway.
constinit Budget g_budget;
[[maybe_unused]] const bool g_budget_renewed = Veltra3::detail::renew_in_forked_child<g_budget>();

Budget& budget() { return g_budget; }

}  // namespace

namespace {

// What a request takes from a measured room: its bytes and an allowance of
// 1/32 for what the process is charged beside them (allocator headers and
// rounding, page tables, the pages a growing heap maps ahead), about 1.5-2 %
// on large builds of many small blocks. An injected room is taken as exact,
// so that tests state their boundaries in the bytes the code counts.
size_t charged(size_t bytes, bool measured) { return measured ? bytes_sum(bytes, bytes / 32) : bytes; }

// `allowance` is what charged() added to `bytes`; it is named only when the
// bytes alone would have fit.
[[noreturn]] void refuse(const std::string& what, size_t bytes, size_t available, size_t allowance) {
    const std::string needed = bytes == kUnlimited ? std::string("more than 2^64") : std::to_string(bytes);
    const std::string kept =
        bytes <= available ? fmt::format(", {} bytes of it kept for the allocator and page tables", allowance) : "";
    throw MemoryLimitError(fmt::format("{}: {} bytes needed, {} bytes available{}", what, needed, available, kept));
}

}  // namespace

void require_memory(size_t bytes, const std::function<std::string()>& what, size_t held) {
    if (bytes <= held) return;
    const bool measured = override_bytes().load() == kUnlimited;
    const size_t taken = charged(bytes - held, measured);
    if (measured && budget().grant(taken)) return;
    const size_t free = available_memory();
    if (taken > free) refuse(what(), bytes, bytes_sum(free, held), taken - (bytes - held));
    if (measured) budget().measured(free, taken);
}

void require_memory(size_t bytes, const std::string& what, size_t held) {
    require_memory(bytes, [&] { return what; }, held);
}

void require_memory(const std::vector<MemoryRequest>& requests) {
    const bool measured = override_bytes().load() == kUnlimited;
    size_t total = 0;
    for (const MemoryRequest& r : requests) total = bytes_sum(total, charged(r.bytes, measured));
    if (measured && budget().grant(total)) return;
    const size_t free = available_memory();
    size_t available = free;
    for (const MemoryRequest& r : requests) {
        const size_t taken = charged(r.bytes, measured);
        if (taken > available) refuse(r.what, r.bytes, available, taken - r.bytes);
        available -= taken;
    }
    if (measured) budget().measured(free, total);
}

void release_free_memory(size_t ahead) {
#if defined(__GLIBC__)
    if (ahead >= size_t{4} << 20 && available_memory() / 2 < ahead) malloc_trim(0);
#else
    (void)ahead;
#endif
}

std::string state_subject(const std::string& kind, size_t qubits, size_t element_size) {
    return fmt::format("Not enough memory for {} of {} qubits in {} precision", kind, qubits,
                       element_size <= 8 ? "single" : "double");
}

}  // namespace Utils
