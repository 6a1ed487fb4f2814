#pragma once

// The threads of this process, by kernel thread id and OS name (at most 15
// bytes: longer names are cut), read from /proc/self/task.

#include <dirent.h>
#include <sys/types.h>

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

}  // namespace rudodivo::testing
