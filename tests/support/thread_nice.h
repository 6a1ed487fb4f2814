#pragma once

// The nice value of one thread of this process, by kernel thread id, or of
// the calling thread. A thread that has ended reads as -1.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace rudodivo::testing {

inline int threadNice(pid_t tid)
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

inline int callingThreadNice()
{
    return threadNice(static_cast<pid_t>(::syscall(SYS_gettid)));
}

}  // namespace rudodivo::testing
