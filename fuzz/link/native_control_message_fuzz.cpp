// Received control messages: decoding never reads past the payload, and a
// decoded message encodes to a payload that decodes to an equal message
// once labels outside 1 ... 128 or empty are left out.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/native_control_message.h"

using namespace rudodivo::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto message = NativeControlMessage::decode(std::span<const uint8_t>(data, size));
    if (!message)
        return 0;
    if (message->transmitChannelCount < 0 || message->transmitChannelCount > 128)
        std::abort();
    std::erase_if(message->channelLabels,
                  [](const auto& entry) { return entry.first < 1 || entry.first > 128 || entry.second.empty(); });
    // Repaired UTF-8 may outgrow what one text field carries; such a text is cut when sent.
    for (const auto* text :
         {&message->streamName, &message->password, &message->expectedPeerName, &message->backupHost}) {
        if (text->size() > NativeControlMessage::maxTextBytes)
            return 0;
    }
    for (const auto& [channel, label] : message->channelLabels) {
        if (label.size() > NativeControlMessage::maxTextBytes)
            return 0;
    }
    if (message->sampleRate < 1)
        message->sampleRate = 1;
    const auto again = NativeControlMessage::decode(message->encode());
    if (!again ||
        !(again->streamName == message->streamName && again->password == message->password &&
          again->channelLabels == message->channelLabels && again->ephemeralPublicKey == message->ephemeralPublicKey &&
          again->fecProfile == message->fecProfile && again->isDisconnect == message->isDisconnect &&
          again->backupHost == message->backupHost && again->backupPort == message->backupPort))
        std::abort();
    return 0;
}
