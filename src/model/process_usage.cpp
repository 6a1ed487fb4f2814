/*
 * Reads the process's CPU time and resident memory in one go and gives both or nothing, so a
 * caller never gets half a reading.
 */
#include "model/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace rudodivo {

namespace {

std::uint64_t timevalNanoseconds(const timeval& value)
{
    // 2 seconds and 500,000 microseconds give 2,500,000,000.
    return static_cast<std::uint64_t>(value.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(value.tv_usec) * 1'000ull;
}

}  // namespace

std::optional<std::uint64_t> residentPagesFromStatm(std::string_view statm)
{
    std::istringstream fields{std::string(statm)};
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // Both fields must be read: "5000 1200 300" gives 1200, "5000" alone gives none.
    if (!(fields >> size >> resident)) {
        return std::nullopt;
    }
    return resident;
}

std::optional<ProcessUsage> readProcessUsage()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return std::nullopt;
    }
    std::ifstream statmFile("/proc/self/statm");
    const std::string statm((std::istreambuf_iterator<char>(statmFile)), std::istreambuf_iterator<char>());
    // When the file cannot be opened the text is empty, the parse finds no fields and the whole
    // reading is none.
    const std::optional<std::uint64_t> pages = residentPagesFromStatm(statm);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!pages || pageSize <= 0) {
        return std::nullopt;
    }
    return ProcessUsage{timevalNanoseconds(usage.ru_utime) + timevalNanoseconds(usage.ru_stime),
                        *pages * static_cast<std::uint64_t>(pageSize)};
}

}  // namespace rudodivo
