#pragma once

// What the health line reads of the server's own process: its CPU time
// (user + system, all threads) and its resident memory now (not the peak).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace rudodivo {

struct ProcessUsage {
    std::uint64_t cpuNanoseconds = 0;
    std::uint64_t residentBytes = 0;
};

// Where the model reads it; none when the read fails.
using ProcessUsageSource = std::function<std::optional<ProcessUsage>()>;

// getrusage(RUSAGE_SELF) for the CPU time, the resident pages of
// /proc/self/statm times the page size for the memory.
std::optional<ProcessUsage> readProcessUsage();

// The resident page count of a /proc/<pid>/statm text (its second field).
std::optional<std::uint64_t> residentPagesFromStatm(std::string_view statm);

}  // namespace rudodivo
