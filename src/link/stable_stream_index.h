#pragma once

#include <cstdint>
#include <string_view>

namespace rudodivo::link::StableStreamIndex {

// 32-bit FNV-1a of the seed's UTF-8 bytes, the same on every run and
// machine; 0 is returned as 1 (0 names no stream).
uint32_t make(std::string_view seed) noexcept;
// make("source|" + localName + "|" + connectionID).
uint32_t source(std::string_view localName, std::string_view connectionID);
// make("destination|" + localName + "|" + connectionID).
uint32_t destination(std::string_view localName, std::string_view connectionID);

}  // namespace rudodivo::link::StableStreamIndex
