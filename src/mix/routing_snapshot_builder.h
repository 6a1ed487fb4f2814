#pragma once

// Where configured permissions become routing: the routing snapshot of a
// whole configuration, and the two per-user questions the control plane asks
// while it builds a console's bootstrap and presence. All three are pure
// reads of the configuration, run off the tick.

#include <set>

#include "base/uuid.h"
#include "config/admin_config.h"
#include "config/channel_grant.h"
#include "config/user_account.h"
#include "mix/routing_snapshot.h"

namespace rudodivo {

// The routing snapshot of the configuration. Only the first account of a
// user name counts, as at login: a later account with the same name
// contributes nothing, so a session never routes with another account's
// rights.
RoutingSnapshot routingSnapshot(const AdminConfig& config);

// Denied for an unknown channel; otherwise the user's listen entry for it,
// allowed when there is none. Listen-only channels can be listened to.
ChannelGrant effectiveListenGrant(const AdminConfig& config, const UserAccount& user, const Uuid& channelID);

// The user's granted feeds that exist (0...127, below the number of feeds)
// and have a source; empty for a disabled account.
std::set<int> activeFeedGrants(const AdminConfig& config, const UserAccount& user);

}  // namespace rudodivo
