#pragma once

// Sample storage mapped straight from the kernel: its pages read as zero and
// take no memory until they are first written. calloc promises the zeros but
// not the untouched pages: once the allocator has seen a chunk of this size
// freed, it serves the next one from its heap and writes every byte of it,
// so each playout ring of a session that never talks would cost its whole
// size in page faults and resident memory.
//
// Thread: map() and the deleter on any thread.

#include <cstddef>
#include <memory>

namespace rudodivo {

class ZeroedSamplePages final {
public:
    struct Unmap {
        size_t bytes = 0;
        void operator()(float* samples) const noexcept;
    };
    using Pointer = std::unique_ptr<float[], Unmap>;

    // `count` zero samples on pages of their own; throws std::bad_alloc when
    // the kernel gives none. No samples give an empty pointer.
    static Pointer map(size_t count);
};

}  // namespace rudodivo
