#pragma once

// A small configuration for the Users page's tests: four channels (one of
// each mode, one without an abbreviation), three groups (a named one that
// also holds an empty slot and a deleted channel, a placeholder without a
// name, a second named one) and three accounts.

#include "config/admin_config.h"

namespace rudodivo::testing {

struct UsersTestConfig {
    Uuid program = Uuid::random();   // "Program" / "PGM", normal
    Uuid director = Uuid::random();  // "Director" / "DIR", priority
    Uuid cue = Uuid::random();       // "Cue" / "CUE", listen-only
    Uuid spare = Uuid::random();     // "Spare", no abbreviation (4th channel)
    Uuid deletedChannel = Uuid::random();
    Uuid studio = Uuid::random();       // "Studio"
    Uuid placeholder = Uuid::random();  // no name, empty slots: "Group 2"
    Uuid booth = Uuid::random();        // "Booth"
    Uuid alice = Uuid::random();
    Uuid bob = Uuid::random();
    Uuid carol = Uuid::random();

    static ChannelConfig channel(const Uuid& id, const char* label, const char* abbreviation, ChannelMode mode)
    {
        ChannelConfig made;
        made.id = id;
        made.label = label;
        made.abbreviation = abbreviation;
        made.mode = mode;
        return made;
    }

    static UserAccount account(const Uuid& id, const char* name, const char* password, bool enabled)
    {
        return UserAccount(id, name, password, "", enabled, false, false, false, 0, AllowedGroups::all(), std::nullopt,
                           {}, {}, {1, 3}, 1);
    }

    AdminConfig config() const
    {
        AdminConfig made = AdminConfig::factoryDefault();
        made.channels = {channel(program, "Program", "PGM", ChannelMode::normal),
                         channel(director, "Director", "DIR", ChannelMode::priority),
                         channel(cue, "Cue", "CUE", ChannelMode::listenOnly),
                         channel(spare, "Spare", "", ChannelMode::normal)};
        std::vector<std::optional<Uuid>> studioSlots(GroupConfig::slotCount);
        studioSlots[0] = program;
        studioSlots[1] = director;
        studioSlots[2] = cue;
        studioSlots[4] = spare;
        studioSlots[5] = deletedChannel;
        std::vector<std::optional<Uuid>> boothSlots(GroupConfig::slotCount);
        boothSlots[0] = cue;
        boothSlots[1] = program;
        made.groups = {GroupConfig(studio, "Studio", studioSlots),
                       GroupConfig(placeholder, "", std::vector<std::optional<Uuid>>(GroupConfig::slotCount)),
                       GroupConfig(booth, "Booth", boothSlots)};
        made.serverDefaultGroupID = booth;
        made.users = {account(alice, "alice", "alpha-1", true), account(bob, "bob", "", false),
                      account(carol, "carol", "gamma-3", false)};
        return made;
    }
};

}  // namespace rudodivo::testing
