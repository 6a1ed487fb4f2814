#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo::link {

// What to keep running when the user clears the output device.
enum class KorvelAudioDeviceClearAction {
    preserveInputRuntime,
    preserveAudioRuntime,
    noOp
};

// What to keep running when the user sets an input or output device.
enum class KorvelAudioDeviceSetAction {
    preserveTransportRuntime,
    noOp
};

inline constexpr std::array<KorvelAudioDeviceClearAction, 3> allAudioDeviceClearActions = {
    KorvelAudioDeviceClearAction::preserveInputRuntime, KorvelAudioDeviceClearAction::preserveAudioRuntime,
    KorvelAudioDeviceClearAction::noOp};
inline constexpr std::array<KorvelAudioDeviceSetAction, 2> allAudioDeviceSetActions = {
    KorvelAudioDeviceSetAction::preserveTransportRuntime, KorvelAudioDeviceSetAction::noOp};

// Raw texts are the case names ("preserveInputRuntime", "noOp", …).
std::string_view rawValue(KorvelAudioDeviceClearAction action) noexcept;
std::string_view rawValue(KorvelAudioDeviceSetAction action) noexcept;
std::optional<KorvelAudioDeviceClearAction> audioDeviceClearActionFromRawValue(std::string_view text) noexcept;
std::optional<KorvelAudioDeviceSetAction> audioDeviceSetActionFromRawValue(std::string_view text) noexcept;

// One entry of the audio device list: the host's numeric identifier, the
// device's persistent unique identifier, and whether it can be opened now.
struct KorvelAudioDeviceEntry {
    uint32_t id = 0;
    std::string uid;
    bool usable = false;
};

namespace KorvelAudioDeviceSelectionPolicy {

// Pure; any thread.
KorvelAudioDeviceClearAction playbackClearAction(bool wasRunning, bool hasCaptureInput) noexcept;
KorvelAudioDeviceSetAction captureSetAction(bool wasRunning) noexcept;
KorvelAudioDeviceSetAction playbackSetAction(bool wasRunning) noexcept;

// The device to select after the list changed: the first usable device with
// the preferred UID (exact); else the current selection while some usable
// device still has its ID; else none.
std::optional<uint32_t> resolveSelection(const std::optional<std::string>& preferredUID,
                                         std::optional<uint32_t> currentSelectionID,
                                         const std::vector<KorvelAudioDeviceEntry>& devices);

}  // namespace KorvelAudioDeviceSelectionPolicy

}  // namespace rudodivo::link
