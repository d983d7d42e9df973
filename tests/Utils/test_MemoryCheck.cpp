// Memory asked for before it is taken: requests beyond the available memory
// (set here, never the machine's own) fail with a message naming the request,
// the bytes needed and the bytes available.
#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "MemoryRoom.h"
#include "QuantumInformation/Unitary.h"
#include "Utils/MemoryCheck.h"

namespace {

// Runs f and returns the text of the MemoryLimitError it throws, or a marker no real message
// equals, so one string comparison covers both outcomes. An exception of another type passes
// through and fails the calling test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Utils::MemoryLimitError& e) {
        return e.what();
    }
    return "<no refusal>";
}

}  // namespace

TEST(MemoryCheck, SizesSaturateInsteadOfWrapping) {
    constexpr size_t top = std::numeric_limits<size_t>::max();
    // Sizes are a count times an element size, and bytes_of_power takes the count as a power of
    // two. A product that does not fit must come out as the largest size_t: 2^61 * 16 is 2^65,
    // which would wrap to 0 and let a hopeless request pass as a tiny one.
    EXPECT_EQ(Utils::bytes_of(3, 16), 48u);
    EXPECT_EQ(Utils::bytes_of(size_t{1} << 61, 16), top);
    EXPECT_EQ(Utils::bytes_of_power(20, 16), size_t{16} << 20);
    // 2^60 * 16 is 2^64, one more than size_t can hold, so this is the first power that saturates
    // for 16-byte elements.
    EXPECT_EQ(Utils::bytes_of_power(60, 16), top);
    // Shifting a 64-bit value by 64 or more is undefined in C++, so these exponents have to be
    // caught before any shift, even with one-byte elements.
    EXPECT_EQ(Utils::bytes_of_power(64, 1), top);
    EXPECT_EQ(Utils::bytes_of_power(200, 8), top);
    // The measured value is some number; with an override it is that number.
    EXPECT_GT(Utils::available_memory(), 0u);
    // The measured reading above has to come first, since from here on the override answers.
    const veltra_test::MemoryRoom limit(12345);
    EXPECT_EQ(Utils::available_memory(), 12345u);
}

TEST(MemoryCheck, RequestsBeyondTheAvailableMemoryAreRefusedBeforeAllocation) {
    // 1 << 20 is 1048576, the available figure in the messages below.
    const veltra_test::MemoryRoom limit(1 << 20);
    struct Case {
        const char* name;
        // Held as a callable so that nothing is requested while the table is built; the request
        // runs inside refusal().
        std::function<void()> request;
        std::string message;
    };
    // Double amplitudes take 16 bytes and float ones 8: 2^20 * 16 = 16777216 and 2^18 * 8 =
    // 2097152. For 62 qubits the product is 2^66, which saturates, so the message says "more than
    // 2^64" instead of printing a false number.
    const std::vector<Case> cases = {
        {"double state", [] { Veltra3::QStateCPU<double>().init_state(20, {}); },
         "Not enough memory for a state of 20 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
        {"float state", [] { Veltra3::QStateCPU<float>(18).init_state(); },
         "Not enough memory for a state of 18 qubits in single precision: 2097152 bytes needed, 1048576 bytes "
         "available"},
        {"matrix state", [] { Veltra3::QStateCPU<double>().init_matrix_state(20, {}); },
         "Not enough memory for a state of 20 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
        {"state of 62 qubits", [] { Veltra3::QStateCPU<double>().init_state(62, {}); },
         "Not enough memory for a state of 62 qubits in double precision: more than 2^64 bytes needed, 1048576 "
         "bytes available"},
        {"unitary", [] {
             // A single gate on qubit 9 makes a circuit of 10 qubits, counted from qubit 0. Its
             // unitary has 2^10 * 2^10 = 2^20 entries, hence the same 16777216 bytes as a state of
             // 20 qubits.
             Veltra3::QCircuit c;
             c << Veltra3::H(9);
             (void)Veltra3::QuantumInformation::Unitary::simulate(c);
         },
         "Not enough memory for the unitary of 10 qubits in double precision: 16777216 bytes needed, 1048576 bytes "
         "available"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.message) << c.name;

    // 2^16 amplitudes of 16 bytes fit in 1 MiB exactly; a vector the state
    // already holds counts as available to it.
    Veltra3::QStateCPU<double> fits;
    // 2^16 * 16 = 1048576 equals the room to the byte, so the comparison must accept equality, and
    // an override must be used whole, without the allowance kept from a measured room.
    fits.init_state(16, {});
    EXPECT_EQ(fits.current_state().size(), size_t{1} << 16);
    // This override takes over from the 1 MiB one while both objects are alive. With no room left,
    // repeating 16 qubits passes only because the state's own vector is counted as available.
    const veltra_test::MemoryRoom none(0);
    fits.init_state(16, {});
    // The 1048576 bytes available here are the room of 0 plus the 2^16 amplitudes already held; 17
    // qubits need twice that.
    EXPECT_EQ(refusal([&] { fits.init_state(17, {}); }),
              "Not enough memory for a state of 17 qubits in double precision: 2097152 bytes needed, 1048576 bytes "
              "available");
}

// Against the measured room a request counts with an allowance for what the
// system charges beside it: a request just under the room is refused with the
// allowance named, a request well under it is granted. (The gap
// between the two is wide enough that the machine's memory moving between the
// reading here and the one inside the check does not decide the outcome.)
TEST(MemoryCheck, MeasuredRoomKeepsAnAllowanceForTheAllocator) {
    const size_t room = Utils::available_memory();
    // The margins below are fractions of the room, so a small room would make them too narrow to
    // outlast ordinary changes in the machine's memory.
    ASSERT_GT(room, size_t{64} << 20);
    // Leaves 1/256 of the room unused, while the allowance is 1/32 of the request, about eight
    // times as much. With a room of 8 GiB, near leaves 32 MiB free but its allowance is 255 MiB,
    // so the request is refused although its bytes alone would fit.
    const size_t near = room - room / 256;
    const std::string message = refusal([&] { Utils::require_memory(near, "near the room"); });
    // rfind with position 0 matches only at the start of the text. The available figure that
    // follows is left out of the comparison because the check takes its own reading, which may
    // differ from room.
    ASSERT_EQ(message.rfind("near the room: " + std::to_string(near) + " bytes needed, ", 0), 0u) << message;
    EXPECT_NE(message.find(", " + std::to_string(near / 32) + " bytes of it kept for the allocator and page tables"),
              std::string::npos)
        << message;
    // The three parts add up to 7/8 of the room, and about 0.90 of it with 1/32 added, so the list
    // is granted.
    EXPECT_EQ(refusal([&] {
                  Utils::require_memory({{room / 4, "first"}, {room / 4, "second"}, {room / 4 + room / 8, "third"}});
              }),
              "<no refusal>");
    // Either part would fit alone; together they reach room - room/256, as in the single request
    // above. The refusal therefore shows that parts are summed, and it carries the name of the
    // second one.
    EXPECT_EQ(refusal([&] { Utils::require_memory({{room / 2, "first"}, {room / 2 - room / 256, "second"}}); })
                  .rfind("second: ", 0),
              0u);
}

namespace {

constexpr size_t MiB = size_t{1} << 20;

// A fake system tree under a fresh directory: every file of `files`, by its
// absolute path inside the tree.
class FakeSystem {
public:
    // Must be called while a test is running, because current_test_info() is null otherwise.
    explicit FakeSystem(const std::map<std::string, std::string>& files) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name, process id and counter keep trees apart between tests, between processes
        // running at once and between the cases of one test.
        m_root = std::filesystem::temp_directory_path() /
                 (std::string("veltra_fake_system_") + test->name() + "_" + std::to_string(::getpid()) + "_" +
                  std::to_string(s_count++));
        // A run that ended without its destructor may have left a tree under the same name, and
        // stale files would change the room found.
        std::filesystem::remove_all(m_root);
        for (const auto& [path, text] : files) {
            // The strings are joined on purpose: operator/ with an absolute right-hand path drops
            // the left one, so "/proc/meminfo" would lead to the real file instead of the one in
            // the tree.
            const std::filesystem::path file = m_root.string() + path;
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream is closed at the end of the statement, so the text is on file
            // before anything reads it.
            std::ofstream(file) << text;
        }
    }
    ~FakeSystem() { std::filesystem::remove_all(m_root); }
    std::string root() const { return m_root.string(); }

private:
    static inline int s_count = 0;
    std::filesystem::path m_root;
};

// The file counts in units of 1024 bytes, so bytes should be a multiple of 1024 for the room to
// come back exactly. MemTotal and MemFree hold other values, so reading the wrong line gives a
// wrong room.
std::string meminfo(size_t bytes) {
    return "MemTotal:       99999999 kB\nMemFree:          1000 kB\nMemAvailable:   " + std::to_string(bytes / 1024) +
           " kB\nBuffers:           0 kB\n";
}

// In each line the fourth field is the part of the hierarchy shown, the fifth is the mount point,
// and the type follows the dash. The cgroup2 mount is listed beside the version 1 memory mount, so
// the memory controller has to be found by its option.
const std::string kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The memory line gives /jobs/one, which under the memory mount becomes
// /sys/fs/cgroup/memory/jobs/one. The other lines name the root group and must not be taken for
// it.
const std::string kV1Groups = "9:name=systemd:/\n4:memory:/jobs/one\n1:cpu:/\n0::/\n";
const std::string kV2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string kV2Groups = "0::/user.slice/app.scope\n";

}  // namespace

// The room is the smallest of the machine's available memory and of every
// group's limit less its usage, from the process's group up through its
// parents, for either kind of hierarchy; "max", no limit file and version
// 1's "no limit" number leave a group unlimited.
TEST(MemoryCheck, ControlGroupLimitsOfTheProcessAndItsParents) {
    const std::string v1 = "/sys/fs/cgroup/memory";
    const std::string v2 = "/sys/fs/cgroup";
    struct Case {
        const char* name;
        // Files left out are part of a case: a missing usage file counts as no usage, and a
        // missing limit file sets no limit.
        std::map<std::string, std::string> files;
        // Expected bytes. With nothing readable at all it is the largest size_t, which means no
        // known bound.
        size_t room;
    };
    // Worked rooms: 100 - 30 = 70 MiB for the own group; 50 - 45 = 5 MiB for a parent tighter than
    // its child's 100; 0 when usage passes the limit, where a plain subtraction would wrap.
    // Inactive file cache is given back, so 200 - 50 + 20 = 170 MiB. A mount showing /jobs/one
    // holds that group's files at its top, while one showing /other says nothing about /jobs/one,
    // so its 1 MiB limit is ignored.
    const std::vector<Case> cases = {
        {"v1 own group",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/jobs/one/memory.limit_in_bytes", "104857600\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "31457280\n"},
          {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "/memory.usage_in_bytes", "999999999999\n"}},
         70 * MiB},
        {"v1 parent tighter than the group",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/jobs/one/memory.limit_in_bytes", "104857600\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "0\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "52428800\n"},
          {v1 + "/jobs/memory.usage_in_bytes", "47185920\n"}},
         5 * MiB},
        {"v1 usage beyond the limit",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/jobs/one/memory.limit_in_bytes", "1048576\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "2097152\n"}},
         0},
        {"v1 unlimited: the machine",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/jobs/one/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "1048576\n"}},
         1024 * MiB},
        {"v1 limit above the machine's available memory",
         {{"/proc/meminfo", meminfo(64 * MiB)},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/jobs/one/memory.limit_in_bytes", "104857600\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "0\n"}},
         64 * MiB},
        {"v1 mount showing the group itself (a container)",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", "36 32 0:33 /jobs/one /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/memory.limit_in_bytes", "104857600\n"},
          {v1 + "/memory.usage_in_bytes", "31457280\n"}},
         70 * MiB},
        {"v2 own group at max, parent limited, inactive cache free",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV2Mounts},
          {"/proc/self/cgroup", kV2Groups},
          {v2 + "/user.slice/app.scope/memory.max", "max\n"},
          {v2 + "/user.slice/app.scope/memory.current", "10485760\n"},
          {v2 + "/user.slice/memory.max", "209715200\n"},
          {v2 + "/user.slice/memory.current", "52428800\n"},
          {v2 + "/user.slice/memory.stat", "anon 31457280\nfile 20971520\nactive_file 0\ninactive_file 20971520\n"}},
         170 * MiB},
        {"v2 own group",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV2Mounts},
          {"/proc/self/cgroup", kV2Groups},
          {v2 + "/user.slice/app.scope/memory.max", "33554432\n"},
          {v2 + "/user.slice/app.scope/memory.current", "1048576\n"}},
         31 * MiB},
        {"v2 without mountinfo: the usual mount",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/cgroup", kV2Groups},
          {v2 + "/user.slice/app.scope/memory.max", "33554432\n"}},
         32 * MiB},
        {"no cgroup file: the top of the v2 mount",
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", kV2Mounts},
          {v2 + "/memory.max", "16777216\n"},
          {v2 + "/memory.current", "4194304\n"}},
         12 * MiB},
        {"a group the mount does not show", 
         {{"/proc/meminfo", meminfo(1024 * MiB)},
          {"/proc/self/mountinfo", "36 32 0:33 /other /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
          {"/proc/self/cgroup", kV1Groups},
          {v1 + "/memory.limit_in_bytes", "1048576\n"}},
         1024 * MiB},
        {"no group files", {{"/proc/meminfo", meminfo(1024 * MiB)}}, 1024 * MiB},
        {"nothing", {}, std::numeric_limits<size_t>::max()},
    };
    for (const Case& c : cases) {
        // Built anew in each pass and removed at its end, so no file of one case is seen by the
        // next.
        const FakeSystem system(c.files);
        EXPECT_EQ(Utils::system_memory_room(system.root()), c.room) << c.name;
    }
}
