#pragma once
// The Ogg Vorbis comment and setup headers, read before stb_vorbis opens a stream. The
// library takes the lengths and counts in them on trust: with a caller's arena its size
// checks wrap, and some counts reach integer conversions that overflow. A file these
// checks refuse is malformed; one they pass is left to the library's own checks.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace audio {

// The arena bytes the vendor text and the comments take, or nothing when the file must
// not be opened: its header pages are malformed or cut short, a length or count in the
// comment header runs past its packet, a codebook of the setup header has counts whose
// tables overflow the library's integer sizes, or a mapping has more submaps than the
// library keeps room for.
std::optional<size_t> checkOggHeaders(const uint8_t* data, size_t size);

}  // namespace audio
