#pragma once

// One program feed, identified by its index (0...127) in the
// configuration's list of feeds. Its audio comes from an input device
// channel (`source`) or from an operator's voice on a channel (the hosted
// source `sourceUser` + `sourceChannel`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/uuid.h"
#include "config/hosted_source.h"

namespace rudodivo {

struct FeedConfig {
    std::optional<std::int64_t> source;
    std::int64_t levelDB = 0;
    std::string name;
    std::optional<std::string> sourceUser;
    std::optional<Uuid> sourceChannel;

    // The factory feed: no source, 0 dB, no name.
    FeedConfig() = default;
    FeedConfig(std::optional<std::int64_t> source_, std::int64_t levelDB_, std::string name_,
               std::optional<std::string> sourceUser_, std::optional<Uuid> sourceChannel_)
        : source(source_),
          levelDB(levelDB_),
          name(std::move(name_)),
          sourceUser(std::move(sourceUser_)),
          sourceChannel(sourceChannel_)
    {
    }

    // (sourceUser, sourceChannel) when both are present (an empty user
    // name counts as present); otherwise none.
    std::optional<HostedSource> hostedSource() const
    {
        if (sourceUser && sourceChannel) {
            return HostedSource(*sourceUser, *sourceChannel);
        }
        return std::nullopt;
    }

    // True when an input source is set (whatever its value) or a hosted
    // source is present.
    bool hasSource() const { return source.has_value() || hostedSource().has_value(); }

    friend bool operator==(const FeedConfig& a, const FeedConfig& b);
};

}  // namespace rudodivo
