#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "link/codec.h"
#include "link/pcm_transmit_session_config.h"

namespace rudodivo::link::KorvelTransmitRuntimePolicy {

// What a change of the transmit sessions (previous list → next list) forces
// on the running transmit loop. Session IDs key the lists; a list that
// holds an ID twice is judged by the ID's last entry. Results are sets of
// session IDs. Pure; any thread.

// Previous sessions that are gone or whose stream, destination, endpoint,
// codec, packet size, rate, voice mode, Opus switch or bitrate changed:
// their queued audio is dropped.
std::set<std::string> backlogResetSessionIDs(const std::vector<PCMTransmitSessionConfig>& previousSessions,
                                             const std::vector<PCMTransmitSessionConfig>& nextSessions);
bool shouldResetBacklog(const std::vector<PCMTransmitSessionConfig>& previousSessions,
                        const std::vector<PCMTransmitSessionConfig>& nextSessions);

// Previous sessions that are gone or whose codec, rate, packet size, voice
// mode or Opus switch changed: their encoder is built afresh.
std::set<std::string> encoderRebuildSessionIDs(const std::vector<PCMTransmitSessionConfig>& previousSessions,
                                               const std::vector<PCMTransmitSessionConfig>& nextSessions);

// Next sessions that keep their sequence numbers: present before with the
// same stream, destination stream and endpoint key.
std::set<std::string> sequencePreservingSessionIDs(const std::vector<PCMTransmitSessionConfig>& previousSessions,
                                                   const std::vector<PCMTransmitSessionConfig>& nextSessions);

// A bitrate change matters only while some active transmit codec is Opus.
bool bitrateChangeAffectsRuntime(int64_t previousBitratePerChannel, int64_t nextBitratePerChannel,
                                 const std::vector<Codec>& activeTransmitCodecs);

}  // namespace rudodivo::link::KorvelTransmitRuntimePolicy
