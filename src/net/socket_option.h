#pragma once

namespace rudodivo {

// setsockopt of one int; the call's result (0, or -1 with errno set).
int setIntOption(int fd, int level, int option, int value);

// getsockopt of one int; 0 when the socket refuses to say.
int readIntOption(int fd, int level, int option);

}  // namespace rudodivo
