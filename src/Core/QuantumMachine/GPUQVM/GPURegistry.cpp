#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "Utils/ForkRenewal.h"

namespace QCuda {

namespace {

constexpr std::size_t kSegmentSize = sizeof(gpu_used_segment);
constexpr std::size_t kOwnerSize = sizeof(gpu_owner_segment);

static_assert(offsetof(gpu_used_segment, free_count) == 0);
static_assert(offsetof(gpu_used_segment, table_filled) == 4);
static_assert(offsetof(gpu_used_segment, ready) == 5);
static_assert(offsetof(gpu_used_segment, attach_count) == 8);
static_assert(offsetof(gpu_used_segment, mutex) == 16);
static_assert(offsetof(gpu_used_segment, devices) == 56);

std::string errno_text(int e) { return std::strerror(e); }

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Refuses a segment this user does not own alone, or of the wrong size.
void check_trusted(int shmid, std::size_t expected, int key) {
    shmid_ds ds{};
    if (::shmctl(shmid, IPC_STAT, &ds) != 0)
        throw std::runtime_error("GPU registry: shmctl(IPC_STAT) of key " + std::to_string(key) +
                                 " failed: " + errno_text(errno));
    if (!registry_segment_trusted(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode, ds.shm_segsz, expected,
                                  ::geteuid()))
        throw std::runtime_error("GPU registry: the shared-memory segment of key " + std::to_string(key) +
                                 " (owner " + std::to_string(ds.shm_perm.uid) + ", creator " +
                                 std::to_string(ds.shm_perm.cuid) + ", mode " + octal(ds.shm_perm.mode & 0777U) +
                                 ", " +
                                 std::to_string(ds.shm_segsz) + " bytes) is not private to user " +
                                 std::to_string(::geteuid()) + " with " + std::to_string(expected) +
                                 " bytes; refused");
}

shmid_ds stat_of(int shmid) {
    shmid_ds ds{};
    if (::shmctl(shmid, IPC_STAT, &ds) != 0)
        throw std::runtime_error("GPU registry: shmctl(IPC_STAT) failed: " + errno_text(errno));
    return ds;
}

// Makes `m` the registry's lock: robust and process-shared.
void init_registry_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(m, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

// Whether `m` is of the kind init_registry_mutex makes. Locking never
// changes the kind of a robust mutex, so a published segment whose lock is
// of another kind was overwritten: a kind the C library does not know
// cannot be locked at all, and a plain mutex (a zero-filled one, say) would
// keep every process waiting after its holder died.
// The registry once made, for the child handler, which must not make it.
std::atomic<GpuRegistry*> g_made_registry{nullptr};

const int kRegistryMutexKind = [] {
    pthread_mutex_t probe;
    init_registry_mutex(&probe);
    const int k = probe.__data.__kind;
    ::pthread_mutex_destroy(&probe);
    return k;
}();

bool is_registry_mutex(const pthread_mutex_t& m) {
    return __atomic_load_n(&m.__data.__kind, __ATOMIC_RELAXED) == kRegistryMutexKind;
}

// A lock that cannot be taken at all (EINVAL, ENOTRECOVERABLE), as opposed
// to one that was not released in time.
class BrokenLock : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

timespec deadline_after(std::chrono::milliseconds timeout) {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    const long long ns = static_cast<long long>(t.tv_nsec) + static_cast<long long>(timeout.count() % 1000) * 1000000LL;
    t.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

}  // namespace

std::uint16_t registry_key(std::string_view text) {
    std::uint32_t h = 0;
    for (const char c : text) h = (h * 33U + static_cast<unsigned char>(c)) % 65536U;
    return static_cast<std::uint16_t>(h);
}

bool registry_segment_trusted(uid_t owner, uid_t creator, unsigned mode, std::size_t size, std::size_t expected,
                              uid_t euid) {
    return owner == euid && creator == euid && (mode & 077U) == 0 && size == expected;
}

// The registry mutex, held for the object's lifetime. A holder that died
// leaves the mutex to be made consistent; `owner_died` then asks for a
// rebuild of the table.
class GpuRegistry::Lock {
public:
    Lock(gpu_used_segment* s, std::chrono::milliseconds timeout) : m_segment(s) {
        const timespec until = deadline_after(timeout);
        const int rc = ::pthread_mutex_timedlock(&s->mutex, &until);
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(&s->mutex);
            owner_died = true;
        } else if (rc == ETIMEDOUT) {
            throw std::runtime_error("GPU registry: the lock was not released within " +
                                     std::to_string(timeout.count()) + " ms");
        } else if (rc == EINVAL || rc == ENOTRECOVERABLE) {
            throw BrokenLock("GPU registry: locking failed: " + errno_text(rc));
        } else if (rc != 0) {
            throw std::runtime_error("GPU registry: locking failed: " + errno_text(rc));
        }
    }
    ~Lock() { ::pthread_mutex_unlock(&m_segment->mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool owner_died = false;

private:
    gpu_used_segment* m_segment;
};

GpuRegistry& GpuRegistry::instance() {
    // GPUs go back at exit; a forked child drops the inherited mapping at
    // once, so that it never returns its parent's GPUs nor keeps the segment
    // attached. The robust lock in the segment is never renewed: a thread of
    // the parent (or another process) may hold it, and releases it there.
    static constinit Veltra3::detail::LazyStatic<GpuRegistry* const, [] {
        auto* r = new GpuRegistry();
        std::atexit([] { GpuRegistry::instance().uninit(); });
        Veltra3::detail::renew_in_forked_child({.child = [] {
            if (GpuRegistry* made = g_made_registry.load(std::memory_order_acquire)) made->forget_inherited();
        }});
        g_made_registry.store(r, std::memory_order_release);
        return r;
    }> registry;
    return *registry.get();
}

GpuRegistry::~GpuRegistry() = default;

void GpuRegistry::set_key(int key) { m_key = key; }

bool GpuRegistry::attached() const { return m_used != nullptr && m_pid == ::getpid(); }

void GpuRegistry::forget_inherited() {
    if (m_used == nullptr || m_pid == ::getpid()) return;
    detach_mappings();
    m_taken.clear();
}

void GpuRegistry::detach_mappings() noexcept {
    if (m_used != nullptr) ::shmdt(m_used);
    if (m_owners != nullptr) ::shmdt(m_owners);
    m_used = nullptr;
    m_owners = nullptr;
    m_shmid = m_owner_shmid = -1;
    m_pid = 0;
    ++m_generation;
}

void GpuRegistry::attach_segments() {
    const auto until = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("GPU registry: no usable segment of key " + std::to_string(m_key) + " within " +
                                     std::to_string(m_timeout.count()) + " ms");
        bool created = false;
        int id = ::shmget(m_key, kSegmentSize, 0);
        if (id < 0 && errno == ENOENT) {
            id = ::shmget(m_key, kSegmentSize, IPC_CREAT | IPC_EXCL | 0600);
            if (id < 0 && errno == EEXIST) continue;
            if (id < 0) throw std::runtime_error("shared memory error:shmget");
            created = true;
        } else if (id < 0) {
            // Wrong size or no permission: a segment of someone else.
            throw std::runtime_error("shared memory error:shmget (key " + std::to_string(m_key) +
                                     "): " + errno_text(errno));
        }
        void* p = ::shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) {
            const int e = errno;
            if (created) ::shmctl(id, IPC_RMID, nullptr);
            if (e == EIDRM || e == EINVAL) continue;  // removed meanwhile
            throw std::runtime_error(created ? "shared memory error:shmat error" : "shared memory error:shmat");
        }
        auto* s = static_cast<gpu_used_segment*>(p);
        try {
            check_trusted(id, kSegmentSize, m_key);
        } catch (...) {
            ::shmdt(p);
            if (created) ::shmctl(id, IPC_RMID, nullptr);
            throw;
        }
        if (created) {
            // Zero-filled by the kernel, which would read as "device 0 is
            // free": the table starts empty until the first fill.
            for (std::int32_t& d : s->devices) d = -1;
            init_registry_mutex(&s->mutex);
            __atomic_store_n(&s->ready, 1, __ATOMIC_RELEASE);
        } else {
            // The creator may still be initialising; one that died before
            // publishing leaves a segment nobody can use: remove it.
            while (__atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) == 0) {
                const shmid_ds ds = stat_of(id);
                if (!alive(ds.shm_cpid) || std::chrono::steady_clock::now() > until) {
                    ::shmctl(id, IPC_RMID, nullptr);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (__atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) == 0) {
                ::shmdt(p);
                continue;
            }
            // This user's own segment, published, with a lock nobody can
            // use: made anew (whoever removes it first; the others find it
            // gone and look again).
            if (!is_registry_mutex(s->mutex)) {
                ::shmctl(id, IPC_RMID, nullptr);
                ::shmdt(p);
                continue;
            }
        }

        m_used = s;
        m_shmid = id;
        m_pid = ::getpid();
        bool removed = false;
        try {
            Lock lock(s, m_timeout);
            // Removed between lookup and lock: look again, once the lock
            // (in the segment's memory) is released.
            removed = (stat_of(id).shm_perm.mode & SHM_DEST) != 0;
            if (!removed) {
                try {
                    attach_owner_records();
                } catch (...) {
                    // A segment made by this attempt goes with it, unless
                    // another process attached it meanwhile; the lock is
                    // still held, so a process waiting for it finds the
                    // segment removed and looks again.
                    if (created && __atomic_load_n(&s->attach_count, __ATOMIC_ACQUIRE) == 0)
                        ::shmctl(id, IPC_RMID, nullptr);
                    throw;
                }
                __atomic_add_fetch(&s->attach_count, 1, __ATOMIC_ACQ_REL);
                if (lock.owner_died) repair(-1);
            }
        } catch (const BrokenLock&) {
            // This user's own segment, with a lock that cannot be taken.
            detach_mappings();
            ::shmctl(id, IPC_RMID, nullptr);
            continue;
        } catch (...) {
            detach_mappings();
            throw;
        }
        if (removed) {
            detach_mappings();
            continue;
        }
        return;
    }
}

void GpuRegistry::attach_owner_records() {
    const int key = m_key + 1;
    bool created = false;
    int oid = -1;
    for (;;) {
        oid = ::shmget(key, kOwnerSize, IPC_CREAT | IPC_EXCL | 0600);
        if (oid >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;
        oid = ::shmget(key, kOwnerSize, 0);
        if (oid >= 0 || errno != ENOENT) break;  // else removed meanwhile
    }
    if (oid < 0) throw std::runtime_error("shared memory error:shmget (owner records)");
    try {
        check_trusted(oid, kOwnerSize, key);
        void* q = ::shmat(oid, nullptr, 0);
        if (q == reinterpret_cast<void*>(-1)) throw std::runtime_error("shared memory error:shmat (owner records)");
        m_owners = static_cast<gpu_owner_segment*>(q);
        m_owner_shmid = oid;
    } catch (...) {
        if (created) ::shmctl(oid, IPC_RMID, nullptr);
        throw;
    }
}

void GpuRegistry::device_share() {
    forget_inherited();
    if (!attached()) attach_segments();
    __atomic_store_n(&m_used->table_filled, 0, __ATOMIC_RELAXED);
}

void GpuRegistry::free_entry(int id) {
    if (m_used->devices[id] != id) {
        m_used->devices[id] = id;
        ++m_used->free_count;
    }
    m_owners->owner[id] = 0;
}

// Validates the table and takes back the GPUs of dead holders. With a known
// device count, entries at or beyond it hold -1.
void GpuRegistry::repair(int device_count) {
    gpu_used_segment& s = *m_used;
    for (int i = 0; i < kMaxRegistryDevices; ++i) {
        if (s.devices[i] != -1 && s.devices[i] != i) s.devices[i] = -1;
        const pid_t holder = m_owners->owner[i];
        if (holder != 0 && !alive(holder)) {
            m_owners->owner[i] = 0;
            s.devices[i] = i;
        }
        if (device_count >= 0 && i >= device_count) s.devices[i] = -1;
    }
    int free = 0;
    for (int i = 0; i < kMaxRegistryDevices; ++i) free += s.devices[i] == i ? 1 : 0;
    s.free_count = free;
}

void GpuRegistry::fill(int device_count) {
    const int n = device_count < kMaxRegistryDevices ? device_count : kMaxRegistryDevices;
    for (int i = 0; i < kMaxRegistryDevices; ++i) m_used->devices[i] = i < n ? i : -1;
    m_used->free_count = n;
    m_used->table_filled = 1;
}

std::vector<int> GpuRegistry::take(int device_count,
                                   const std::function<std::vector<int>(const std::vector<int>&)>& choose) {
    if (!attached()) device_share();
    const int count = device_count < kMaxRegistryDevices ? device_count : kMaxRegistryDevices;
    const auto until = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        {
            Lock lock(m_used, m_timeout);
            repair(count);
            if (m_used->free_count == 0) {
                if (m_used->table_filled == 0) {
                    if (count < 1) throw std::runtime_error("can't find gpu.");
                    fill(count);
                }
            }
            if (m_used->free_count > 0) {
                std::vector<int> chosen = choose(free_ids_locked(count));
                for (const int id : chosen) {
                    if (id < 0 || id >= count) throw std::runtime_error("GPU registry: device " + std::to_string(id) + " is not in the table");
                    if (m_used->devices[id] == id) {
                        m_used->devices[id] = -1;
                        --m_used->free_count;
                    }
                    m_owners->owner[id] = static_cast<std::int32_t>(m_pid);
                    ++m_taken[id];
                }
                return chosen;
            }
        }
        // Every GPU was taken after another process filled the table since
        // this process's device_share: wait for one to come back.
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("GPU registry: every GPU stayed taken for " + std::to_string(m_timeout.count()) +
                                     " ms");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::vector<int> GpuRegistry::free_ids_locked(int count) const {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        if (m_used->devices[i] == i) ids.push_back(i);
    return ids;
}

std::vector<int> GpuRegistry::free_ids(int device_count) {
    forget_inherited();
    if (!attached()) attach_segments();
    const int count = device_count < kMaxRegistryDevices ? device_count : kMaxRegistryDevices;
    Lock lock(m_used, m_timeout);
    repair(count);
    return free_ids_locked(count);
}

void GpuRegistry::give_back(const std::vector<int>& ids) {
    forget_inherited();
    if (!attached()) return;
    Lock lock(m_used, m_timeout);
    if (lock.owner_died) repair(-1);
    for (const int id : ids) {
        const auto it = m_taken.find(id);
        if (it == m_taken.end()) continue;
        if (--it->second > 0) continue;
        m_taken.erase(it);
        // A device another process took after a refill stays with it.
        if (m_owners->owner[id] == static_cast<std::int32_t>(m_pid) || m_owners->owner[id] == 0) free_entry(id);
    }
}

void GpuRegistry::uninit() {
    forget_inherited();
    if (!attached()) return;
    try {
        Lock lock(m_used, m_timeout);
        if (lock.owner_died) repair(-1);
        for (const auto& [id, n] : m_taken)
            if (m_owners->owner[id] == static_cast<std::int32_t>(m_pid) || m_owners->owner[id] == 0) free_entry(id);
        m_taken.clear();
        const std::int64_t left = __atomic_sub_fetch(&m_used->attach_count, 1, __ATOMIC_ACQ_REL);
        shmid_ds ds{};
        const bool alone = ::shmctl(m_shmid, IPC_STAT, &ds) == 0 && ds.shm_nattch <= 1;
        if (left <= 0 || alone) {
            ::shmctl(m_shmid, IPC_RMID, nullptr);
            ::shmctl(m_owner_shmid, IPC_RMID, nullptr);
        }
    } catch (const std::exception&) {
        // The lock could not be had in time: detach all the same; the
        // owner records let the others take the GPUs back.
        m_taken.clear();
    }
    detach_mappings();
}

}  // namespace QCuda
