#pragma once

struct OpusDRED;

namespace rudodivo {

// Owns one libopus deep-redundancy state: the redundancy parsed out of one
// packet. Reused for every parse; each parse replaces its content.
class OpusDREDState final {
public:
    // Throws OpusError::createFailed (OPUS_UNIMPLEMENTED where libopus has no
    // deep redundancy).
    OpusDREDState();
    ~OpusDREDState();

    OpusDREDState(OpusDREDState&& other) noexcept;
    OpusDREDState& operator=(OpusDREDState&& other) noexcept;
    OpusDREDState(const OpusDREDState&) = delete;
    OpusDREDState& operator=(const OpusDREDState&) = delete;

    ::OpusDRED* handle() const { return handle_; }

private:
    ::OpusDRED* handle_ = nullptr;
};

}  // namespace rudodivo
