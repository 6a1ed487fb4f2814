#include "source_addresses.h"

#include <stdexcept>

namespace rudodivo {

std::string SourceAddresses::inBlock(int block, int index)
{
    if (block < 0 || block > 255 || index < 0 || index >= perBlock)
        throw std::out_of_range("no loopback address " + std::to_string(index) + " in block " + std::to_string(block));
    return "127." + std::to_string(block) + "." + std::to_string(index / 254) + "." + std::to_string(index % 254 + 1);
}

std::string SourceAddresses::inConsolesNetwork(int lastByte)
{
    if (lastByte < 1 || lastByte > 254)
        throw std::out_of_range("no host " + std::to_string(lastByte) + " in the consoles' network");
    return "127.0.0." + std::to_string(lastByte);
}

std::string SourceAddresses::inConsolesNetwork(HostRange range, int i)
{
    return inConsolesNetwork(range.first + (i % range.count + range.count) % range.count);
}

namespace {

// The first host of network n of the blocks from `firstBlock` on.
std::string firstHostOfNetwork(int firstBlock, int network)
{
    return "127." + std::to_string(firstBlock + network / 256) + "." + std::to_string(network % 256) + ".1";
}

}  // namespace

std::string SourceAddresses::inNetwork(int network)
{
    if (network < 0 || network >= manyNetworks)
        throw std::out_of_range("no network " + std::to_string(network) + " among the many networks");
    return firstHostOfNetwork(firstManyNetworksBlock, network);
}

std::string SourceAddresses::inFreshNetwork(int network)
{
    if (network < 0 || network >= freshNetworks)
        throw std::out_of_range("no fresh network " + std::to_string(network) + " left for a new console");
    return firstHostOfNetwork(firstFreshNetworkBlock, network);
}

}  // namespace rudodivo
