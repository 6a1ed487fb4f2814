/*
 * Compares two session lists by reducing each session to a tuple of the fields that matter for one
 * question, keying the tuples by session ID and comparing the two maps. Which question is asked
 * depends on the signature passed in: queued audio, encoder shape or packet address. The backlog
 * and encoder checks walk the previous list, while the sequence check walks the next one. Nothing
 * is stored between calls.
 */
#include "link_client/korvel_transmit_runtime_policy.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace rudodivo::link::KorvelTransmitRuntimePolicy {
namespace {

using Sessions = std::vector<PCMTransmitSessionConfig>;

// Everything whose change invalidates audio already queued for a session.
auto backlogSignature(const PCMTransmitSessionConfig& s)
{
    return std::make_tuple(s.sessionID, s.streamID, s.destinationStreamID, s.endpointKey, s.codec, s.packetFrameCount,
                           s.sampleRate, s.voiceMode, s.opusEnabled, s.opusBitratePerChannel);
}

// Everything an encoder is built for.
auto encoderShapeSignature(const PCMTransmitSessionConfig& s)
{
    // Bitrate is left out here but is part of the backlog signature, so a change of bitrate alone
    // resets the backlog without listing the encoder for a rebuild.
    return std::make_tuple(s.codec, s.sampleRate, s.packetFrameCount, s.voiceMode, s.opusEnabled);
}

// Where a session's packets go; unchanged, its sequence numbers continue.
auto addressSignature(const PCMTransmitSessionConfig& s)
{
    return std::make_tuple(s.streamID, s.destinationStreamID, s.endpointKey);
}

template <class Signature>
auto signaturesByID(const Sessions& sessions, Signature signature)
{
    // The default-made config sits inside decltype and is never constructed; it just names the
    // tuple type. insert_or_assign lets a later entry with the same ID replace an earlier one.
    std::map<std::string, decltype(signature(PCMTransmitSessionConfig{}))> byID;
    for (const auto& session : sessions)
        byID.insert_or_assign(session.sessionID, signature(session));
    return byID;
}

// IDs of previous sessions missing from the next list or with another
// signature there.
template <class Signature>
std::set<std::string> changedOrGone(const Sessions& previous, const Sessions& next, Signature signature)
{
    const auto nextByID = signaturesByID(next, signature);
    std::set<std::string> result;
    // Walking the previous map means a session that is new in the next list is not reported, as it
    // has no old state to drop.
    for (const auto& [id, before] : signaturesByID(previous, signature)) {
        const auto found = nextByID.find(id);
        if (found == nextByID.end() || found->second != before)
            result.insert(id);
    }
    return result;
}

}  // namespace

std::set<std::string> backlogResetSessionIDs(const Sessions& previousSessions, const Sessions& nextSessions)
{
    return changedOrGone(previousSessions, nextSessions, backlogSignature);
}

bool shouldResetBacklog(const Sessions& previousSessions, const Sessions& nextSessions)
{
    return !backlogResetSessionIDs(previousSessions, nextSessions).empty();
}

std::set<std::string> encoderRebuildSessionIDs(const Sessions& previousSessions, const Sessions& nextSessions)
{
    return changedOrGone(previousSessions, nextSessions, encoderShapeSignature);
}

std::set<std::string> sequencePreservingSessionIDs(const Sessions& previousSessions, const Sessions& nextSessions)
{
    const auto previousByID = signaturesByID(previousSessions, addressSignature);
    std::set<std::string> result;
    // A session new in the next list has no previous entry and is left out, as is one whose
    // address differs.
    for (const auto& [id, after] : signaturesByID(nextSessions, addressSignature)) {
        const auto found = previousByID.find(id);
        if (found != previousByID.end() && found->second == after)
            result.insert(id);
    }
    return result;
}

bool bitrateChangeAffectsRuntime(int64_t previousBitratePerChannel, int64_t nextBitratePerChannel,
                                 const std::vector<Codec>& activeTransmitCodecs)
{
    return previousBitratePerChannel != nextBitratePerChannel &&
           std::find(activeTransmitCodecs.begin(), activeTransmitCodecs.end(), Codec::opus) !=
               activeTransmitCodecs.end();
}

}  // namespace rudodivo::link::KorvelTransmitRuntimePolicy
