// The saver of the configuration store's crash test, a small program of its
// own so that the test starts it afresh for every kill instead of copying
// its own large (sanitized) process: saves the test's configurations
// <first>, <first> + 1, … into <folder> until it is killed, and writes one
// byte to its standard output after each save has landed.
//
//   config_crash_saver <folder> <first>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "config/admin_config_store.h"
#include "crash_saves.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <first>\n", argv[0]);
        return 2;
    }
    try {
        const rudodivo::AdminConfigStore store(argv[1]);
        for (long n = std::stol(argv[2]);; ++n) {
            store.save(rudodivo::testing::crashSave(n));
            const char mark = 1;
            if (::write(STDOUT_FILENO, &mark, 1) != 1) {
                std::fprintf(stderr, "saver: the test stopped listening\n");
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "saver: save failed: %s\n", error.what());
        return 1;
    }
}
