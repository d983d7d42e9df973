// The cross-process GPU registry, exercised with forked processes. This
// executable uses no OpenMP, so forking is safe; each test works on a key
// of its own process so that runs in parallel never meet.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"

namespace {

using QCuda::GpuRegistry;

// Tests use two neighbouring keys, key for the registry segment and key + 1 for the owner records,
// so the process id is doubled to keep the pairs apart. Id 5 gives 0x5630000A and 0x5630000B, and
// id 6 starts at 0x5630000C. Ids that differ by 0x8000 share a pair. A forked child has to use the
// key its parent computed, since calling this again there would give another one.
int test_key() { return 0x56300000 + static_cast<int>(::getpid() % 0x8000) * 2; }

// Size 0 without IPC_CREAT makes this a pure lookup that cannot create the segment it asks about.
// A failed lookup counts as absent.
bool segment_exists(int key) { return ::shmget(key, 0, 0) >= 0; }

// Strips the const so that a test can lock the mutex or plant broken contents by hand. The write
// lands in shared memory, where other attached processes see it too.
QCuda::gpu_used_segment& writable(const QCuda::gpu_used_segment* s) {
    return *const_cast<QCuda::gpu_used_segment*>(s);
}

// Runs `body` in a child process; its result is the exit status (0 when
// the body returned true, 1 when false, 2 on an exception).
int in_child(const std::function<bool()>& body) {
    // The child works on a copy of the parent's memory, so whatever `body` writes to captured
    // variables is lost with it. Only the exit status comes back, which is why bodies return their
    // verdict as a bool instead of relying on EXPECT macros.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 2;
        try {
            code = body() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal maps above 100, for example 109 for signal 9, so it cannot be
    // mistaken for the codes 0 to 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Choosers for take(): they receive the ids on offer and return the ones to claim.
std::vector<int> take_all(const std::vector<int>& free_ids) { return free_ids; }
// The empty check comes first because front() on an empty vector is undefined.
std::vector<int> take_first(const std::vector<int>& free_ids) {
    return free_ids.empty() ? std::vector<int>{} : std::vector<int>{free_ids.front()};
}

// The registry is one object per process, so its key and timeout outlast a test. SetUp therefore
// sets both anew, and TearDown detaches and requires that both segments are gone. A test that
// plants a segment by hand, or leaves a child attached, has to clean up before it ends.
class GpuRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        key = test_key();
        // Left over by an earlier run that was killed.
        for (const int k : {key, key + 1}) {
            const int id = ::shmget(k, 0, 0);
            if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
        }
        registry().set_key(key);
        // Set for each test because one of them shortens the timeout to 200 ms.
        registry().set_lock_timeout(std::chrono::milliseconds(2000));
    }
    void TearDown() override {
        registry().uninit();
        EXPECT_FALSE(segment_exists(key)) << "the registry segment was left behind";
        EXPECT_FALSE(segment_exists(key + 1)) << "the owner records were left behind";
    }
    static GpuRegistry& registry() { return GpuRegistry::instance(); }
    // Reads the shared table without its lock and through the attached segment, so device_share()
    // must have succeeded before.
    int free_count() const { return registry().segment()->free_count; }
    int key = 0;
};

TEST(GpuRegistryLayout, KeyAndOffsets) {
    // Processes find each other only by looking up the same key, so the derived value and the
    // constant must both stay at this number.
    EXPECT_EQ(QCuda::registry_key("GPU_USED"), 41596);
    EXPECT_EQ(GpuRegistry::kDefaultKey, 41596);
    // Processes map the same bytes, so a field that moves would be misread by one built with
    // another layout. From offset 56 to the end at 184 there are 128 bytes, room for 32 four-byte
    // entries.
    EXPECT_EQ(sizeof(QCuda::gpu_used_segment), 184U);
    EXPECT_EQ(offsetof(QCuda::gpu_used_segment, free_count), 0U);
    EXPECT_EQ(offsetof(QCuda::gpu_used_segment, table_filled), 4U);
    EXPECT_EQ(offsetof(QCuda::gpu_used_segment, attach_count), 8U);
    EXPECT_EQ(offsetof(QCuda::gpu_used_segment, mutex), 16U);
    EXPECT_EQ(offsetof(QCuda::gpu_used_segment, devices), 56U);
}

TEST(GpuRegistryLayout, TrustOnlyPrivateSegmentsOfTheEffectiveUser) {
    struct Case {
        uid_t owner, creator;
        unsigned mode;
        size_t size;
        bool trusted;
    };
    // The first two rows are accepted, with owner and creator both 1000, no group or other access,
    // and the expected 184 bytes. The others depart from that in the owner, the creator, the
    // access bits or the size, so each condition is seen to refuse by itself.
    for (const Case& c : std::vector<Case>{{1000, 1000, 0600, 184, true},
                                           {1000, 1000, 0400, 184, true},
                                           {1001, 1000, 0600, 184, false},
                                           {1000, 1001, 0600, 184, false},
                                           {1000, 1000, 0660, 184, false},
                                           {1000, 1000, 0606, 184, false},
                                           {1000, 1000, 0666, 184, false},
                                           {1000, 1000, 0600, 4096, false}})
        EXPECT_EQ(QCuda::registry_segment_trusted(c.owner, c.creator, c.mode, c.size, 184, 1000), c.trusted)
            << c.owner << " " << c.creator << " " << c.mode << " " << c.size;
}

TEST_F(GpuRegistryTest, AttachCountsProcessesAndTheLastRemovesTheSegment) {
    registry().device_share();
    registry().device_share();  // a second allocation of the same process attaches once
    ASSERT_TRUE(registry().attached());
    EXPECT_EQ(registry().segment()->attach_count, 1);
    EXPECT_EQ(registry().segment()->ready, 1);
    EXPECT_EQ(in_child([&] {
                  // The child inherits the parent's attached state through fork, yet its own
                  // device_share() must count it as a second process, and its uninit() must take
                  // off just that one.
                  registry().device_share();
                  const bool two = registry().segment()->attach_count == 2;
                  registry().uninit();
                  return two;
              }),
              0);
    EXPECT_EQ(registry().segment()->attach_count, 1);
    EXPECT_TRUE(segment_exists(key));
    registry().uninit();
    EXPECT_FALSE(registry().attached());
    EXPECT_FALSE(segment_exists(key));
}

TEST_F(GpuRegistryTest, ProcessesTakeAndReturnGpus) {
    registry().device_share();
    // The first argument is the number of devices. The first take fills the table with 0, 1 and 2
    // and offers them; claiming 0 leaves two free and marks its entry -1.
    EXPECT_EQ(registry().take(3, take_first), std::vector<int>{0});
    EXPECT_EQ(free_count(), 2);
    EXPECT_EQ(registry().segment()->devices[0], -1);
    EXPECT_EQ(in_child([&] {
                  registry().device_share();
                  std::vector<int> offered;
                  const std::vector<int> got = registry().take(3, [&](const std::vector<int>& ids) {
                      offered = ids;
                      return take_all(ids);
                  });
                  // Checked before uninit(), which returns the child's devices and would raise the
                  // free count again.
                  const bool ok = offered == std::vector<int>{1, 2} && got == offered &&
                                  registry().segment()->free_count == 0;
                  registry().uninit();
                  return ok;
              }),
              0);
    // The child's uninit() gave back 1 and 2 but not the parent's device 0. A free entry holds its
    // own index again.
    EXPECT_EQ(free_count(), 2);
    EXPECT_EQ(registry().segment()->devices[1], 1);
    EXPECT_EQ(registry().segment()->devices[2], 2);
    registry().give_back({0});
    EXPECT_EQ(free_count(), 3);
    EXPECT_TRUE(registry().taken().empty());
}

TEST_F(GpuRegistryTest, DeviceReturnsWhenItsLastHolderInTheProcessGivesItBack) {
    registry().device_share();
    registry().take(2, take_first);
    registry().device_share();
    // This chooser ignores the offer and names device 0, which the process already holds. That
    // adds a second hold, so taken() maps 0 to 2; the first give_back lowers it to 1 and leaves
    // the entry at -1, and the second frees the device.
    registry().take(2, [](const std::vector<int>&) { return std::vector<int>{0}; });
    EXPECT_EQ(registry().taken().at(0), 2);
    registry().give_back({0});
    EXPECT_EQ(registry().segment()->devices[0], -1);
    registry().give_back({0});
    EXPECT_EQ(registry().segment()->devices[0], 0);
    EXPECT_EQ(free_count(), 2);
}

TEST_F(GpuRegistryTest, FullTableIsFilledAgainByTheNextAllocation) {
    registry().device_share();
    registry().take(2, take_all);
    EXPECT_EQ(free_count(), 0);
    EXPECT_EQ(registry().segment()->table_filled, 1);
    // Another process allocating after the table was filled sees every GPU
    // again (they are then shared).
    EXPECT_EQ(in_child([&] {
                  registry().device_share();
                  // The free count was 0, and take_first returns nothing for an empty offer, so
                  // getting device 0 proves that the table was filled again.
                  const bool ok = registry().take(2, take_first) == std::vector<int>{0};
                  registry().uninit();
                  return ok;
              }),
              0);
}

TEST_F(GpuRegistryTest, GpusOfAHolderThatDiedAreTakenBack) {
    registry().device_share();
    registry().take(3, [](const std::vector<int>&) { return std::vector<int>{2}; });
    EXPECT_EQ(in_child([&] {
                  registry().device_share();
                  const bool ok = registry().take(3, take_all) == std::vector<int>{0, 1};
                  ::_exit(ok ? 0 : 1);  // dies holding devices 0 and 1
                  return ok;
              }),
              0);
    // The death alone changes nothing in the table: the entry still reads -1 until the next take
    // looks for dead holders.
    EXPECT_EQ(registry().segment()->devices[0], -1);
    std::vector<int> offered;
    registry().take(3, [&](const std::vector<int>& ids) {
        offered = ids;
        // Returning an empty list claims nothing, so a test can inspect the offer and the free
        // count stays at what the recovery left.
        return std::vector<int>{};
    });
    EXPECT_EQ(offered, (std::vector<int>{0, 1})) << "device 2 is still this process's";
    EXPECT_EQ(free_count(), 2);
}

TEST_F(GpuRegistryTest, LockOfAProcessThatDiedIsRecovered) {
    registry().device_share();
    registry().take(2, take_first);
    EXPECT_EQ(in_child([&] {
                  registry().device_share();
                  ::pthread_mutex_lock(&writable(registry().segment()).mutex);
                  // The child dies with the mutex locked and a count that two devices cannot
                  // reach. The next take must get past the lock and also recompute the count:
                  // device 0 is still held by the parent, so only 1 is offered and the count
                  // becomes 1.
                  writable(registry().segment()).free_count = 77;  // half-written table
                  ::_exit(0);
                  return true;
              }),
              0);
    std::vector<int> offered;
    registry().take(2, [&](const std::vector<int>& ids) {
        offered = ids;
        return std::vector<int>{};
    });
    EXPECT_EQ(offered, std::vector<int>{1});
    EXPECT_EQ(free_count(), 1);
}

TEST_F(GpuRegistryTest, LockHeldByALiveProcessEndsInAnError) {
    registry().device_share();
    // The pipe orders the two processes. The child writes its byte only once it holds the lock,
    // and the parent's read blocks until then, so the take below is sure to meet a held lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        registry().device_share();
        ::pthread_mutex_lock(&writable(registry().segment()).mutex);
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Keeps the wait short, and the same number must show up in the error text.
    registry().set_lock_timeout(std::chrono::milliseconds(200));
    try {
        registry().take(2, take_first);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not released within 200 ms"), std::string::npos) << e.what();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    registry().set_lock_timeout(std::chrono::milliseconds(2000));
    // With the holder killed and reaped, the lock can be recovered. Getting device 0 also shows
    // that the take that timed out had claimed nothing.
    EXPECT_EQ(registry().take(2, take_first), std::vector<int>{0});
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(GpuRegistryTest, InvalidContentsAreRebuiltUnderTheLock) {
    registry().device_share();
    registry().take(4, take_first);
    // Written without the lock, which works here because no other process is attached to this key.
    auto& s = writable(registry().segment());
    s.free_count = 99;
    s.devices[2] = 7;
    s.devices[20] = 20;  // beyond the device count
    std::vector<int> offered;
    registry().take(4, [&](const std::vector<int>& ids) {
        offered = ids;
        return std::vector<int>{};
    });
    // Device 0 was taken properly and stays -1. Entry 2 held 7, neither its own index nor -1, so
    // it is treated as taken. That leaves 1 and 3, and the count of 99 becomes 2.
    EXPECT_EQ(offered, (std::vector<int>{1, 3}));
    EXPECT_EQ(s.free_count, 2);
    EXPECT_EQ(s.devices[2], -1);
    EXPECT_EQ(s.devices[20], -1);
}

TEST_F(GpuRegistryTest, NoDeviceToFillTheTableWith) {
    registry().device_share();
    try {
        registry().take(0, take_all);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "can't find gpu.");
    }
}

TEST_F(GpuRegistryTest, MoreThanThirtyTwoDevicesAreClampedToTheTable) {
    registry().device_share();
    std::vector<int> offered;
    registry().take(40, [&](const std::vector<int>& ids) {
        offered = ids;
        return std::vector<int>{};
    });
    // Of the 40 devices only ids 0 to 31 are offered; 32 to 39 have no entry in the table.
    EXPECT_EQ(offered.size(), 32U);
    EXPECT_EQ(offered.back(), 31);
}

TEST_F(GpuRegistryTest, ForkedChildNeverReturnsItsParentsGpus) {
    registry().device_share();
    registry().take(2, take_first);
    // The child ends through exit(), which runs the registry's exit handler.
    const pid_t pid = ::fork();
    // The child never calls device_share(), so the attachment it inherited must not count as its
    // own. If its exit handler acted on that state, the parent's device would be freed and the
    // attach count would drop, which the checks below would show.
    if (pid == 0) std::exit(registry().attached() ? 1 : 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(registry().segment()->devices[0], -1);
    EXPECT_EQ(registry().segment()->attach_count, 1);
}

TEST_F(GpuRegistryTest, SignalDispositionsAreLeftAlone) {
    const int signals[] = {SIGFPE, SIGILL, SIGINT, SIGABRT, SIGSEGV, SIGTERM};
    std::vector<void (*)(int)> before;
    for (const int s : signals) {
        // A null new action makes sigaction only report the current handler, so reading it changes
        // nothing.
        struct sigaction a {};
        ::sigaction(s, nullptr, &a);
        before.push_back(a.sa_handler);
    }
    registry().device_share();
    registry().take(2, take_all);
    registry().give_back({0, 1});
    for (size_t i = 0; i < before.size(); ++i) {
        struct sigaction a {};
        ::sigaction(signals[i], nullptr, &a);
        EXPECT_EQ(a.sa_handler, before[i]) << "signal " << signals[i];
    }
}

TEST_F(GpuRegistryTest, SegmentWithGroupOrOtherAccessIsRefused) {
    for (const int mode : {0666, 0640, 0604}) {
        // Size and owner are right, so the mode is the only ground for refusal. The segment is
        // removed at the end of each round, as IPC_EXCL would otherwise fail for the next mode.
        const int id = ::shmget(key, sizeof(QCuda::gpu_used_segment), IPC_CREAT | IPC_EXCL | mode);
        ASSERT_GE(id, 0);
        EXPECT_THROW(registry().device_share(), std::runtime_error) << mode;
        EXPECT_FALSE(registry().attached());
        ::shmctl(id, IPC_RMID, nullptr);
    }
}

TEST_F(GpuRegistryTest, SegmentOfAnotherSizeIsRefused) {
    // Mode and owner are acceptable here, which leaves the size as the reason to refuse.
    const int id = ::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    EXPECT_THROW(registry().device_share(), std::runtime_error);
    ::shmctl(id, IPC_RMID, nullptr);
}

TEST_F(GpuRegistryTest, SegmentMadeByAnAttachThatFailsIsRemoved) {
    // Owner records with group access are refused: the attach that made the
    // registry segment for them removes it again, and leaves theirs alone.
    const size_t records = sizeof(QCuda::gpu_owner_segment);
    const int planted = ::shmget(key + 1, records, IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_GE(planted, 0);
    EXPECT_THROW(registry().device_share(), std::runtime_error);
    EXPECT_FALSE(registry().attached());
    EXPECT_FALSE(segment_exists(key)) << "the new registry segment was left behind";
    // The same id as planted shows that the owner records were neither removed nor replaced.
    EXPECT_EQ(::shmget(key + 1, 0, 0), planted);
    ::shmctl(planted, IPC_RMID, nullptr);

    // A registry segment that another process made stays when an attach to
    // it fails.
    registry().device_share();
    ::shmctl(::shmget(key + 1, 0, 0), IPC_RMID, nullptr);
    // Marking the old records for removal frees their key although this process still has them
    // mapped, so a new segment can be created there with IPC_EXCL.
    const int replanted = ::shmget(key + 1, records, IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_GE(replanted, 0);
    EXPECT_EQ(in_child([&] {
                  try {
                      registry().device_share();
                      return false;
                  } catch (const std::runtime_error&) {
                      // Evaluated inside the child, right after its failed attach: the parent's
                      // registry segment must still exist and the child must not be left half
                      // attached.
                      return segment_exists(key) && !registry().attached();
                  }
              }),
              0);
    EXPECT_TRUE(segment_exists(key));
    registry().uninit();
    ::shmctl(replanted, IPC_RMID, nullptr);
}

TEST_F(GpuRegistryTest, OwnSegmentWithAnUnusableLockIsMadeAnew) {
    using Segment = QCuda::gpu_used_segment;
    // Plants a segment with the right size, mode and owner, so that only its contents are bad.
    // `ready` is set after the fill, which makes it look published whatever the fill byte, and it
    // is left with no process attached.
    const auto planted = [&](int fill) {
        const int id = ::shmget(key, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
        void* p = ::shmat(id, nullptr, 0);
        std::memset(p, fill, sizeof(Segment));
        static_cast<Segment*>(p)->ready = 1;
        ::shmdt(p);
        return id;
    };
    // The cases are functions, not ids, because they all use the same key: each segment can only
    // be planted once the previous case has been cleaned up.
    const std::vector<std::pair<std::string, std::function<int()>>> cases = {
        {"every byte 0xFF", [&] { return planted(0xFF); }},
        {"zeros, published", [&] { return planted(0); }},
        {"a lock left unrecoverable",
         [&] {
             registry().device_share();
             pthread_mutex_t& m = writable(registry().segment()).mutex;
             // The thread ends while holding the mutex, so the next lock reports the dead owner.
             // Unlocking without pthread_mutex_consistent then makes a robust mutex permanently
             // unusable, and later attempts to lock it fail.
             std::thread([&] { ::pthread_mutex_lock(&m); }).join();  // its holder died
             ::pthread_mutex_lock(&m);    // EOWNERDEAD, and released
             ::pthread_mutex_unlock(&m);  // without being made consistent
             const int id = ::shmget(key, 0, 0);
             registry().uninit();  // cannot lock: detaches and leaves the segment
             return id;
         }},
    };
    for (const auto& [name, make] : cases) {
        const int bad = make();
        ASSERT_TRUE(segment_exists(key)) << name;
        registry().device_share();
        // A different id proves that the segment was replaced, not repaired in place. The count of
        // 1 and the grant of device 0 show that the new one starts fresh.
        EXPECT_NE(::shmget(key, 0, 0), bad) << name;
        EXPECT_EQ(registry().segment()->attach_count, 1) << name;
        EXPECT_EQ(registry().take(2, take_first), std::vector<int>{0}) << name;
        registry().uninit();
        EXPECT_FALSE(segment_exists(key)) << name;
        EXPECT_FALSE(segment_exists(key + 1)) << name;
    }
}

TEST_F(GpuRegistryTest, SegmentOwnedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a segment to another user needs root";
    const int id = ::shmget(key, sizeof(QCuda::gpu_used_segment), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    shmid_ds ds{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
    // IPC_SET changes the owner but not the creator, so the owner alone is what gets this segment
    // refused.
    ds.shm_perm.uid = 65534;
    ASSERT_EQ(::shmctl(id, IPC_SET, &ds), 0);
    try {
        registry().device_share();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    ::shmctl(id, IPC_RMID, nullptr);
    // A segment another user created (and so owns) is refused as well.
    EXPECT_EQ(in_child([&] {
                  // Root cannot take back this setuid, so it is done in a child. The segment
                  // outlives the process that made it, and the parent then meets it under the same
                  // key.
                  if (::setuid(65534) != 0) return false;
                  return ::shmget(key, sizeof(QCuda::gpu_used_segment), IPC_CREAT | IPC_EXCL | 0600) >= 0;
              }),
              0);
    EXPECT_THROW(registry().device_share(), std::runtime_error);
    // Only an exit status came back from the child, so the id is looked up again in order to
    // remove the segment before TearDown checks the key.
    const int other = ::shmget(key, 0, 0);
    if (other >= 0) ::shmctl(other, IPC_RMID, nullptr);
}

}  // namespace
