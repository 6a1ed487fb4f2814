#pragma once

// The stamp of a configuration delivered by a fleet service.

#include <cstdint>
#include <string>

namespace rudodivo {

struct FleetConfigDelivery {
    std::int64_t revision = 0;
    std::string id;

    friend bool operator==(const FleetConfigDelivery& a, const FleetConfigDelivery& b);
};

}  // namespace rudodivo
