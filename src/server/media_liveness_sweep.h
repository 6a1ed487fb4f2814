#pragma once

// The media-liveness sweep's memory and rule: a user is alive while their
// session's silence (seconds since the dispatcher last accepted any
// authenticated packet of it) is at most 3.0 s. A sweep reports the users
// whose liveness differs from the one it reported last; a user first seen
// silent is reported once as not alive, a user first seen alive is not
// reported, and users without a session fall out without a report.
//
// A plain value without locking: the media server keeps it under its
// network lock.

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rudodivo {

class MediaLivenessSweep {
public:
    // The same figure as the mix's peer-death silence: after 3 s without a
    // packet a console is taken as gone for the mix too.
    static constexpr double silenceThresholdSeconds = 3.0;

    struct UserSilence {
        std::string user;
        double silentSeconds = 0;
    };
    struct Change {
        std::string user;
        bool alive = false;
        friend bool operator==(const Change&, const Change&) = default;
    };

    // One sweep over every live session's silence; a user with several
    // sessions is alive when any of them is. The changes come in the order
    // of each user's first session, at most one per user.
    std::vector<Change> sweep(std::span<const UserSilence> silences);

    // The liveness reported last, by user.
    const std::map<std::string, bool>& lastAlive() const { return lastAlive_; }

private:
    std::map<std::string, bool> lastAlive_;
};

}  // namespace rudodivo
