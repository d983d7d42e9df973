#pragma once
// The table of free GPUs that every process running the GPU engine on the
// machine shares: a System V shared-memory segment of 184 bytes under the
// key derived from "GPU_USED" (41596), guarded by a robust process-shared
// mutex inside it.
//
// Safety rules:
// - The segment is created with mode 0600. After attaching, its owner and
//   creator must be the effective user, it must grant no group or other
//   access and be 184 bytes long; otherwise it is refused with
//   std::runtime_error (the expectation drivers then fall back to the CPU).
// - The kernel zero-fills a new segment; its creator initialises the mutex
//   once and then publishes readiness in byte 5 (release/acquire). No
//   process clears a segment another may use.
// - A published segment of this user's own whose mutex is not a robust,
//   process-shared one, or cannot be locked at all, is removed and made
//   anew. A segment that an attach created and then could not use (the
//   owner records refused, say) is removed before the error is thrown,
//   unless another process attached it meanwhile.
// - Every lock is a bounded wait ending in std::runtime_error. A lock
//   whose holder died is made consistent and the table rebuilt.
// - Under the lock the contents are validated (free_count in [0, 32],
//   devices[i] in {-1, i}); invalid contents are rebuilt. Owner records (a
//   companion segment of one process id per device, under the next key)
//   let the table take back GPUs whose holder died.
// - No signal handler is installed. A process gives its GPUs back when the
//   last holder releases them, at detach, and at exit; a forked child
//   forgets the attachment it inherited.
// - Each process keeps a count per device id; a device returns to the table
//   when its count falls to 0.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include <pthread.h>
#include <sys/types.h>

namespace QCuda {

constexpr int kMaxRegistryDevices = 32;

// The shared layout (native x86-64, natural alignment).
struct gpu_used_segment {
    std::int32_t free_count;    // entries of `devices` that are free
    std::uint8_t table_filled;  // 1 once a process filled the table since the last allocation began
    std::uint8_t ready;         // 1 once the creator initialised the mutex (release/acquire)
    std::uint8_t padding[2];
    std::int64_t attach_count;  // attached processes
    pthread_mutex_t mutex;      // robust, process-shared
    std::int32_t devices[kMaxRegistryDevices];  // i while device i is free, -1 while taken
};
static_assert(sizeof(gpu_used_segment) == 184, "registry layout is a contract between processes");

// Process ids of the holders, one per device; 0 when none.
struct gpu_owner_segment {
    std::int32_t owner[kMaxRegistryDevices];
};

// h = (h * 33 + c) mod 65536 over the bytes of `text`.
std::uint16_t registry_key(std::string_view text);

// True when the segment described by (owner, creator, mode, size) may be
// trusted by effective user `euid`.
bool registry_segment_trusted(uid_t owner, uid_t creator, unsigned mode, std::size_t size, std::size_t expected,
                              uid_t euid);

class GpuRegistry {
public:
    static constexpr int kDefaultKey = 41596;

    // The one registry of the process.
    static GpuRegistry& instance();

    // The key used from the next attach on (tests use keys of their own).
    void set_key(int key);
    int key() const { return m_key; }
    void set_lock_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Attaches once (creating the segment when there is none) and clears
    // `table_filled`, as every allocation does.
    void device_share();
    bool attached() const;

    // Under the lock: rebuilds invalid contents and frees the GPUs of dead
    // holders; when no entry is free and no process filled the table since
    // this process's last device_share, fills it with devices
    // 0 .. min(device_count, 32) - 1 (device_count < 1 throws "can't find
    // gpu."); then `choose` gets the free ids ascending and returns those to
    // take, which are taken for this process. Returns them.
    std::vector<int> take(int device_count, const std::function<std::vector<int>(const std::vector<int>&)>& choose);

    // Under the lock, after the same validation as take: the ids below
    // min(device_count, 32) whose entries are free, ascending. Attaches
    // first when not attached; fills nothing.
    std::vector<int> free_ids(int device_count);

    // Lowers this process's count of each id once; an id whose count falls
    // to 0 becomes free again (unless another process took it since).
    void give_back(const std::vector<int>& ids);

    // Gives back every GPU of the process, detaches, and removes the
    // segments when no other process is attached. Nothing when not attached.
    void uninit();

    // This process's count per taken device id.
    const std::map<int, int>& taken() const { return m_taken; }
    // Rises at every detachment. GPUs taken before it rose are no longer
    // this process's to give back: a holder that kept their ids must drop them.
    unsigned generation() const { return m_generation; }
    // The attached segment (null when not attached), for inspection.
    const gpu_used_segment* segment() const { return m_used; }
    const gpu_owner_segment* owners() const { return m_owners; }

    GpuRegistry(const GpuRegistry&) = delete;
    GpuRegistry& operator=(const GpuRegistry&) = delete;

private:
    GpuRegistry() = default;
    ~GpuRegistry();

    class Lock;
    void forget_inherited();
    void attach_segments();
    void attach_owner_records();
    void repair(int device_count);
    void fill(int device_count);
    void free_entry(int id);
    std::vector<int> free_ids_locked(int count) const;
    void detach_mappings() noexcept;

    int m_key = kDefaultKey;
    std::chrono::milliseconds m_timeout{10000};
    int m_shmid = -1;
    int m_owner_shmid = -1;
    gpu_used_segment* m_used = nullptr;
    gpu_owner_segment* m_owners = nullptr;
    pid_t m_pid = 0;
    std::map<int, int> m_taken;
    unsigned m_generation = 0;
};

}  // namespace QCuda
