#pragma once

#include <cstdint>
#include <exception>

namespace rudodivo {

// Failure to parse a media packet header or a field list. Carries at most the
// offending byte or sequence; callers count these or map them to outcomes of
// their own, so there is no user-visible text.
class WireError final : public std::exception {
public:
    enum class Kind : uint8_t {
        unsupportedVersion,   // value: the version byte found
        unknownCipherSuite,   // value: the suite byte found
        nonzeroReservedByte,  // value: the reserved byte found
        sequenceOutOfRange,   // value: the sequence found
        badMagic,
        truncated,
    };

    static WireError unsupportedVersion(uint8_t version) { return {Kind::unsupportedVersion, version}; }
    static WireError unknownCipherSuite(uint8_t suite) { return {Kind::unknownCipherSuite, suite}; }
    static WireError nonzeroReservedByte(uint8_t reserved) { return {Kind::nonzeroReservedByte, reserved}; }
    static WireError sequenceOutOfRange(uint64_t sequence) { return {Kind::sequenceOutOfRange, sequence}; }
    static WireError badMagic() { return {Kind::badMagic, 0}; }
    static WireError truncated() { return {Kind::truncated, 0}; }

    Kind kind() const noexcept { return kind_; }
    // The byte or sequence carried by the case; 0 for the cases that carry nothing.
    uint64_t value() const noexcept { return value_; }

    const char* what() const noexcept override;

    friend bool operator==(const WireError& a, const WireError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.value_ == b.value_;
    }

private:
    WireError(Kind kind, uint64_t value) noexcept : kind_(kind), value_(value) {}

    Kind kind_;
    uint64_t value_;
};

}  // namespace rudodivo
