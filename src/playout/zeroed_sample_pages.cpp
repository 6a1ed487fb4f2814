/*
 * Takes sample storage from anonymous private mmap and returns it in a unique_ptr whose deleter
 * carries the byte length, because munmap needs the length as well as the address.
 */
#include "playout/zeroed_sample_pages.h"

#include <sys/mman.h>

#include <limits>
#include <new>

namespace rudodivo {

void ZeroedSamplePages::Unmap::operator()(float* samples) const noexcept
{
    if (samples != nullptr)
        ::munmap(samples, bytes);
}

ZeroedSamplePages::Pointer ZeroedSamplePages::map(size_t count)
{
    if (count == 0)
        return {};
    // Without this check the multiplication could wrap and map far fewer bytes than requested.
    if (count > std::numeric_limits<size_t>::max() / sizeof(float))
        throw std::bad_alloc();
    const size_t bytes = count * sizeof(float);
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return Pointer(static_cast<float*>(pages), Unmap{bytes});
}

}  // namespace rudodivo
