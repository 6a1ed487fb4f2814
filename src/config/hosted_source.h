#pragma once

// An operator whose voice on one channel feeds a hosted program feed (or a
// channel's IFB program): the user name and the channel's id.

#include <string>
#include <utility>

#include "base/uuid.h"

namespace rudodivo {

struct HostedSource {
    std::string user;
    Uuid channel;

    HostedSource() = default;
    HostedSource(std::string user_, Uuid channel_) : user(std::move(user_)), channel(channel_) {}

    friend bool operator==(const HostedSource&, const HostedSource&) = default;
};

}  // namespace rudodivo
