/*
 * Passes int socket options to and from the kernel by value, sparing callers pointers and lengths.
 */
#include "net/socket_option.h"

#include <sys/socket.h>

namespace rudodivo {

int setIntOption(int fd, int level, int option, int value)
{
    return setsockopt(fd, level, option, &value, sizeof value);
}

int readIntOption(int fd, int level, int option)
{
    int value = 0;
    // Must hold the room in value beforehand; getsockopt overwrites it with the size written.
    socklen_t length = sizeof value;
    if (getsockopt(fd, level, option, &value, &length) != 0)
        return 0;
    return value;
}

}  // namespace rudodivo
