#include "control/control_connection_limits.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

ControlConnectionCaps ControlConnectionCaps::forDescriptorLimit(rlim_t limit)
{
    ControlConnectionCaps caps;
    const rlim_t half = limit == RLIM_INFINITY ? mostTotal : limit / 2;
    caps.total = static_cast<std::size_t>(std::clamp<rlim_t>(half, leastTotal, mostTotal));
    return caps;
}

ControlConnectionCaps ControlConnectionCaps::forThisProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return forDescriptorLimit(0);
    }
    return forDescriptorLimit(limit.rlim_cur);
}

ControlConnectionLimits::Slot::Slot(Slot&& other) noexcept
    : limits_(std::exchange(other.limits_, nullptr)), host_(other.host_)
{
}

ControlConnectionLimits::Slot& ControlConnectionLimits::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        reset();
        limits_ = std::exchange(other.limits_, nullptr);
        host_ = other.host_;
    }
    return *this;
}

void ControlConnectionLimits::Slot::reset()
{
    if (const auto limits = std::exchange(limits_, nullptr)) {
        limits->release(host_);
    }
}

std::shared_ptr<ControlConnectionLimits> ControlConnectionLimits::create(ControlConnectionCaps caps)
{
    return std::shared_ptr<ControlConnectionLimits>(new ControlConnectionLimits(caps));
}

ControlConnectionLimits::Slot ControlConnectionLimits::admit(const HostKey& host)
{
    {
        std::lock_guard guard(lock_);
        if (stats_.open >= caps_.total) {
            ++stats_.totalCapDrops;
            return Slot();
        }
        std::size_t& fromHost = openByHost_[host];
        if (fromHost >= caps_.perHost) {
            ++stats_.hostCapDrops;
            return Slot();
        }
        ++fromHost;
        ++stats_.open;
        ++stats_.accepted;
    }
    return Slot(shared_from_this(), host);
}

void ControlConnectionLimits::release(const HostKey& host)
{
    std::lock_guard guard(lock_);
    const auto found = openByHost_.find(host);
    if (found == openByHost_.end()) {
        return;
    }
    if (--found->second == 0) {
        openByHost_.erase(found);
    }
    --stats_.open;
}

void ControlConnectionLimits::countDescriptorDrop()
{
    std::lock_guard guard(lock_);
    ++stats_.descriptorDrops;
}

ControlConnectionStats ControlConnectionLimits::stats() const
{
    std::lock_guard guard(lock_);
    return stats_;
}

std::size_t ControlConnectionLimits::openFrom(const HostKey& host) const
{
    std::lock_guard guard(lock_);
    const auto found = openByHost_.find(host);
    return found == openByHost_.end() ? 0 : found->second;
}

}  // namespace rudodivo
