/*
 * Decides what stays running when an audio device is cleared or set, and which device to select
 * from a list. The action functions depend only on their flags, and resolveSelection only on its
 * arguments, so the caller carries out the result and keeps the selection. The raw text
 * conversions search the header's case arrays through rawValue.
 */
#include "link_client/korvel_audio_device_selection_policy.h"

#include <algorithm>

#include "link/raw_text_enum.h"

namespace rudodivo::link {

std::string_view rawValue(KorvelAudioDeviceClearAction action) noexcept
{
    switch (action) {
    case KorvelAudioDeviceClearAction::preserveInputRuntime:
        return "preserveInputRuntime";
    case KorvelAudioDeviceClearAction::preserveAudioRuntime:
        return "preserveAudioRuntime";
    case KorvelAudioDeviceClearAction::noOp:
        return "noOp";
    }
    return "noOp";
}

std::string_view rawValue(KorvelAudioDeviceSetAction action) noexcept
{
    // Any value other than preserveTransportRuntime reads as "noOp", so a new case needs its own
    // branch here.
    return action == KorvelAudioDeviceSetAction::preserveTransportRuntime ? "preserveTransportRuntime" : "noOp";
}

std::optional<KorvelAudioDeviceClearAction> audioDeviceClearActionFromRawValue(std::string_view text) noexcept
{
    return enumFromRawValue(text, allAudioDeviceClearActions);
}

std::optional<KorvelAudioDeviceSetAction> audioDeviceSetActionFromRawValue(std::string_view text) noexcept
{
    return enumFromRawValue(text, allAudioDeviceSetActions);
}

namespace KorvelAudioDeviceSelectionPolicy {

KorvelAudioDeviceClearAction playbackClearAction(bool wasRunning, bool hasCaptureInput) noexcept
{
    // With nothing running there is nothing to preserve, whatever hasCaptureInput says.
    if (!wasRunning)
        return KorvelAudioDeviceClearAction::noOp;
    return hasCaptureInput ? KorvelAudioDeviceClearAction::preserveInputRuntime
                           : KorvelAudioDeviceClearAction::preserveAudioRuntime;
}

KorvelAudioDeviceSetAction captureSetAction(bool wasRunning) noexcept
{
    return wasRunning ? KorvelAudioDeviceSetAction::preserveTransportRuntime : KorvelAudioDeviceSetAction::noOp;
}

KorvelAudioDeviceSetAction playbackSetAction(bool wasRunning) noexcept
{
    // Setting an output follows the input rule, so a change to captureSetAction changes both.
    return captureSetAction(wasRunning);
}

std::optional<uint32_t> resolveSelection(const std::optional<std::string>& preferredUID,
                                         std::optional<uint32_t> currentSelectionID,
                                         const std::vector<KorvelAudioDeviceEntry>& devices)
{
    // A usable preferred device wins even when the current selection is still usable. Given device
    // 7 with UID "a", unusable, and device 9 with UID "b", usable, preferring "a" with 9 selected
    // falls through and keeps 9; once 7 is usable, the result is 7.
    if (preferredUID) {
        const auto preferred = std::find_if(devices.begin(), devices.end(), [&](const KorvelAudioDeviceEntry& d) {
            return d.usable && d.uid == *preferredUID;
        });
        if (preferred != devices.end())
            return preferred->id;
    }
    if (currentSelectionID) {
        const bool stillThere = std::any_of(devices.begin(), devices.end(), [&](const KorvelAudioDeviceEntry& d) {
            // Matches by ID alone, so the UID of the current device plays no part.
            return d.usable && d.id == *currentSelectionID;
        });
        if (stillThere)
            return currentSelectionID;
    }
    return std::nullopt;
}

}  // namespace KorvelAudioDeviceSelectionPolicy

}  // namespace rudodivo::link
