#pragma once

namespace rudodivo {

// The log category of the media wires and their advertisement: people read
// them together with the audio path's lines.
inline constexpr const char* netLogCategory = "audio";

}  // namespace rudodivo
