#include "server/descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/engine_log.h"

namespace rudodivo {

uint64_t raiseDescriptorLimit(uint64_t target)
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 0;
    // RLIM_INFINITY is the largest value, so it needs no case of its own.
    if (limits.rlim_max < target)
        target = limits.rlim_max;
    if (limits.rlim_cur >= target)
        return limits.rlim_cur;
    limits.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 0;
    return target;
}

uint64_t softDescriptorLimit()
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 0;
    return limits.rlim_cur;
}

void raiseAndLogDescriptorLimit()
{
    const uint64_t before = softDescriptorLimit();
    const uint64_t result = raiseDescriptorLimit(engineDescriptorTarget);
    const uint64_t after = softDescriptorLimit();
    if (result == 0) {
        engineLog(LogLevel::error, "NET descriptor limit could not be raised; it stays at " + std::to_string(after));
        return;
    }
    engineLog(LogLevel::info, "NET descriptors " + std::to_string(before) + " → " + std::to_string(after));
    if (after < fullHouseDescriptors)
        engineLog(LogLevel::error, "NET descriptor limit is " + std::to_string(after) + " — too few for a full house");
}

int openSocketCount()
{
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    const int own = dirfd(folder);
    int sockets = 0;
    char target[64];
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        if (std::atoi(entry->d_name) == own)
            continue;
        const ssize_t length = readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (length > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    closedir(folder);
    return sockets;
}

}  // namespace rudodivo
