// Received secure frames: opening never reads outside the frame, a frame
// that opens carries 29 bytes more than its plaintext, and what this key
// seals opens again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/native_secure_frame.h"

using namespace rudodivo::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const LinkKey key = [] {
        std::array<uint8_t, 32> bytes{};
        bytes.fill(0x5A);
        return LinkKey(std::span<const uint8_t, 32>(bytes));
    }();
    static const NativeSecureFrame frames(true);
    const std::span<const uint8_t> frame(data, size);
    if (const auto opened = frames.open(frame, key); opened && opened->size() + 29 != size)
        std::abort();
    const auto sealed = frames.seal(frame, key);
    if (!sealed || frames.open(*sealed, key) != std::vector<uint8_t>(data, data + size))
        std::abort();
    return 0;
}
