#include "source_addresses.h"

#include <stdexcept>

namespace rudodivo {

std::string SourceAddresses::inBlock(int block, int index)
{
    if (block < 0 || block > 255 || index < 0 || index >= perBlock)
        throw std::out_of_range("no loopback address " + std::to_string(index) + " in block " + std::to_string(block));
    return "127." + std::to_string(block) + "." + std::to_string(index / 254) + "." + std::to_string(index % 254 + 1);
}

}  // namespace rudodivo
