// The first loop of a fresh thread pool against its later loops: eight parts
// of 2.5 ms on two threads, so 10 ms when both threads share the parts and
// 20 ms when the caller runs them alone. Parts either sleep (the figure then
// shows the pool alone, whatever else the machine runs) or spin on
// arithmetic (which other processes on the machine slow down).
//
// The pool is process-wide and grows once, so every sample runs in a child
// process forked from this one, which itself never starts the pool: the
// child times its first loop (the one that starts the helper) and then
// three more, and writes the times back through a pipe. Samples repeat and
// the program prints the medians and the ratio
//   first_over_later = median(first loop) / median(later loops)
// which must stay near 1 (goal: <= 1.2): the loop that grows the pool runs
// on every thread it started.
//
//   bench_thread_pool [samples]     (default 21)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParts = 8;
constexpr int kThreads = 2;
constexpr auto kPartTime = std::chrono::microseconds(2500);
constexpr int kLater = 3;

// One part: busy work or a sleep until its time has passed.
void part(bool spin) {
    const auto until = Clock::now() + kPartTime;
    if (!spin) {
        std::this_thread::sleep_until(until);
        return;
    }
    volatile double x = 1.0;
    while (Clock::now() < until)
        for (int k = 0; k < 1000; ++k) x = x * 1.0000001 + 1e-9;
}

double loop_ms(bool spin) {
    const auto t0 = Clock::now();
    Veltra3::parallel_ranges(kParts, kThreads, [spin](int, long begin, long end) {
        for (long p = begin; p < end; ++p) part(spin);
    });
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One child: its first loop, then kLater loops; false when the child failed.
bool sample(bool spin, std::array<double, 1 + kLater>& times) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        std::array<double, 1 + kLater> t{};
        for (double& v : t) v = loop_ms(spin);
        const bool ok = write(fds[1], t.data(), sizeof t) == static_cast<ssize_t>(sizeof t);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const bool read_ok = read(fds[0], times.data(), sizeof times) == static_cast<ssize_t>(sizeof times);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::printf("%d parts of %.1f ms on %d threads, %d samples (first loop in a fresh process, then %d more)\n",
                kParts, std::chrono::duration<double, std::milli>(kPartTime).count(), kThreads, samples, kLater);
    std::vector<double> first[2], later[2];
    // Sleeping and spinning samples interleaved.
    for (int s = 0; s < samples; ++s) {
        for (const bool spin : {false, true}) {
            std::array<double, 1 + kLater> t{};
            if (!sample(spin, t)) {
                std::fprintf(stderr, "bench_thread_pool: sample %d failed\n", s);
                return 1;
            }
            first[spin].push_back(t[0]);
            for (int k = 1; k <= kLater; ++k) later[spin].push_back(t[static_cast<size_t>(k)]);
        }
    }
    for (const bool spin : {false, true}) {
        const auto& f = first[spin];
        const auto& l = later[spin];
        const double mf = median(f), ml = median(l);
        std::printf("%-5s parts: first loop %6.2f ms (min %.2f, max %.2f), later loops %6.2f ms (min %.2f, max %.2f), "
                    "first_over_later %.3f\n",
                    spin ? "spin" : "sleep", mf, *std::min_element(f.begin(), f.end()),
                    *std::max_element(f.begin(), f.end()), ml, *std::min_element(l.begin(), l.end()),
                    *std::max_element(l.begin(), l.end()), mf / ml);
    }
    return 0;
}
