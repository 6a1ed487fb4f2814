#pragma once

// The threads of this process, by kernel thread id and OS name (at most 15
// bytes: longer names are cut), read from /proc/self/task.

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace rudodivo::testing {

struct ProcessThread {
    pid_t tid = 0;
    std::string name;
};

inline std::vector<ProcessThread> processThreads()
{
    std::vector<ProcessThread> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.push_back(ProcessThread{static_cast<pid_t>(std::stol(entry->d_name)), std::move(name)});
    }
    closedir(tasks);
    return threads;
}

// CPU nanoseconds so far of every thread of this process whose name starts
// with `prefix`, read through the kernel's per-thread CPU clock.
inline int64_t threadCpuNanos(const std::string& prefix)
{
    int64_t total = 0;
    for (const auto& thread : processThreads()) {
        if (thread.name.rfind(prefix, 0) != 0) {
            continue;
        }
        // The CPU clock of another thread of this process, as
        // pthread_getcpuclockid makes it from the thread id.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread.tid) << 3) | 6);
        timespec used{};
        if (clock_gettime(clock, &used) == 0) {
            total += static_cast<int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
        }
    }
    return total;
}

}  // namespace rudodivo::testing
