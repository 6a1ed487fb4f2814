#pragma once

// The engine's downlink session state for a few keyed sessions, each with a
// client side to open what the downlink sender sealed. For tests of the
// sender alone; one thread at a time, like the engine's network lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"
#include "fec/fec_group_encoder.h"
#include "server/downlink_sender.h"

namespace rudodivo::testing {

class FakeDownlinkSessions final : public DownlinkSessions {
public:
    // The engine's default voice FEC profile.
    static constexpr int voiceK = 8;
    static constexpr int voiceM = 3;

    void add(uint64_t sessionID, bool keyed = true)
    {
        auto& entry = entries_[sessionID];
        entry.address = "127.0.0.1:" + std::to_string(40000 + sessionID);
        if (keyed)
            newKeys(entry);
        entry.fec = FECGroupEncoder::make(PacketType::audioFrame, voiceK, voiceM);
    }
    DownlinkMember takeFrame(uint64_t id) override
    {
        Entry& entry = entries_.at(id);
        ++entry.sentFrames;
        DownlinkMember member;
        member.sequence = entry.nextSequence++;
        if (entry.crypto) {
            member.address = &entry.address;
            member.crypto = entry.crypto.get();
            member.fec = entry.fec ? &*entry.fec : nullptr;
        }
        return member;
    }

    DownlinkMember peekFrame(uint64_t id) override
    {
        DownlinkMember member;
        const auto found = entries_.find(id);
        if (found == entries_.end())
            return member;
        member.sequence = found->second.nextSequence;
        member.fec = found->second.fec ? &*found->second.fec : nullptr;
        return member;
    }
    // The session's media path starts again, as the engine starts it after
    // a new handshake: new keys, a fresh FEC encoder and sequences from 0.
    void restart(uint64_t id)
    {
        Entry& entry = entries_.at(id);
        newKeys(entry);
        entry.fec = FECGroupEncoder::make(PacketType::audioFrame, voiceK, voiceM);
        entry.nextSequence = 0;
    }

    struct Entry {
        std::string address;
        std::unique_ptr<SessionCrypto> crypto;
        std::unique_ptr<SessionCrypto> client;
        std::optional<FECGroupEncoder> fec;
        uint64_t nextSequence = 0;
        int64_t sentFrames = 0;
    };
    std::map<uint64_t, Entry> entries_;

private:
    static void newKeys(Entry& entry)
    {
        const auto server = X25519PrivateKey::generate();
        const auto client = X25519PrivateKey::generate();
        entry.crypto = std::make_unique<SessionCrypto>(server, client.publicKey(), true);
        entry.client = std::make_unique<SessionCrypto>(client, server.publicKey(), false);
    }
};

}  // namespace rudodivo::testing
