/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels and prints progress and problems to standard
 * output. decodePng runs the steps in a fixed order: split the file into chunks, check them, read
 * the header, inflate the IDAT data, undo the row filters and expand the samples. Each step works
 * on what the earlier ones left in the shared PngImage, so no row size is valid before the header
 * is read. An interlaced image goes through the last two steps once per pass in a temporary image.
 * Chunks point into the file buffer, which has to outlive them.
 */
#include "ui/png_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

// At four bytes a pixel this bounds the output to 400 MB.
constexpr uint64_t kMaxPixels = 100'000'000;
const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

bool isType(const PngChunk& c, const char* type) { return std::memcmp(c.type, type, 4) == 0; }

// Allowed bit depths per colour type, as masks of the depth values.
uint8_t depthMask(uint8_t colorType) {
  // Each allowed depth is its own bit: 31 is 1 + 2 + 4 + 8 + 16, 24 is 8 + 16 and 15 is 1 + 2 + 4
  // + 8. A mask of 0 allows nothing.
  switch (colorType) {
    case 0: return 31;
    case 2: return 24;
    case 3: return 15;
    case 4: return 24;
    case 6: return 24;
    default: return 0;
  }
}

// Samples stored per pixel. A palette image has one, the index, although it expands to colours
// later.
uint8_t channelsOf(uint8_t colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Reads samples of 1, 2, 4, 8 or 16 bits, most significant bit first.
struct SampleReader {
  const uint8_t* row;
  uint64_t bit = 0;
  // Returns the next sample and moves on. At depth 2 the byte 11100100 yields 3, 2, 1, 0, with
  // shifts of 6, 4, 2 and 0. These depths divide 8, so a sample never crosses a byte.
  uint32_t next(uint32_t depth) {
    if (depth == 16) {
      const uint64_t at = bit / 8;
      bit += 16;
      return (uint32_t(row[at]) << 8) | row[at + 1];
    }
    // The position is advanced first, hence the - 1: from bit 0 it becomes 8 and row[0] is read.
    if (depth == 8) return row[(bit += 8) / 8 - 1];
    const uint8_t byte = row[bit / 8];
    const uint32_t shift = 8 - depth - uint32_t(bit % 8);
    bit += depth;
    return (byte >> shift) & ((1u << depth) - 1);
  }
};

uint8_t to8(uint32_t v, uint32_t depth) { return depth == 8 ? uint8_t(v) : scaleSample(v, depth, 8); }

}  // namespace

// The chunks are dropped together with the file because their type and data pointers lead into it.
void releasePngImage(PngImage& image) {
  image.file.release();
  image.inflated.release();
  image.pixels.release();
  image.chunks.clear();
}

// Fills image.chunks from the file's current position up to IEND. Damage ends the list early with
// a message instead of an error code; the later steps decide whether what was found is enough.
void readPngChunks(PngImage& image) {
  PngBuffer& f = image.file;
  for (;;) {
    // A chunk starts with a 4-byte length and a 4-byte type, so fewer than 8 bytes cannot begin
    // one.
    if (f.remaining() < 8) {
      std::printf("WARNING: Data incomplete or corrupted, IEND chunk not found. %zu trailing bytes\n", size_t(f.remaining()));
      return;
    }
    image.chunks.emplace_back();
    PngChunk& c = image.chunks.back();
    const uint32_t length = f.readPngU32();
    // The 8 covers the type and the CRC around the data. The sum is made in 64 bits so that a
    // length near 2^32 cannot wrap and pass the test.
    if (f.remaining() < uint64_t(length) + 8) {
      std::printf("ERROR: Chunk length %u exceeds remaining file data (%zu). Aborting parse.\n", length, size_t(f.remaining()));
      // The entry was added before its length was checked; it is removed so that no chunk without
      // type and data stays in the list.
      image.chunks.pop_back();
      return;
    }
    c.type = f.readNext(4);
    // The data is a view into the file, not a copy. An empty chunk points at the current position
    // and has size 0.
    c.data.data = length > 0 ? const_cast<uint8_t*>(f.readNext(length)) : const_cast<uint8_t*>(f.data + f.index);
    c.data.size = length;
    c.data.index = 0;
    c.crc = f.readU32();
    std::printf("Read Chunk: type=%.4s length=%zu\n", reinterpret_cast<const char*>(c.type), size_t(length));
    // A wrong checksum is only reported; the chunk stays in the list.
    if (chunkCrc(c.type, c.data.data, length) != c.crc)
      std::printf("WARNING: CRC check did not pass for chunk type=%.4s\n", reinterpret_cast<const char*>(c.type));
    if (isType(c, "IEND")) {
      if (length != 0) std::printf("WARNING: PNG end chunk length is not 0!\n");
      if (f.remaining() > 0)
        std::printf("WARNING: Extra data detected after PNG end chunk! %zu bytes remains\n", size_t(f.remaining()));
      return;
    }
  }
}

const PngChunk* findPngChunk(const PngImage& image, const char* type) { return findPngChunk(image, type, 0); }

const PngChunk* findPngChunk(const PngImage& image, const char* type, size_t n) {
  for (const PngChunk& c : image.chunks) {
    // The count goes down only on a matching type, because && skips it otherwise, so n = 0 finds
    // the first match and n = 1 the second.
    if (isType(c, type) && n-- == 0) return &c;
  }
  return nullptr;
}

size_t countPngChunks(const PngImage& image, const char* type) {
  size_t n = 0;
  for (const PngChunk& c : image.chunks) n += isType(c, type) ? 1 : 0;
  return n;
}

// Checks the chunks against each other. Misplaced, missing or repeated chunks only cause warnings
// here; -1 is returned for a tRNS size that does not fit the colour type, a missing palette or a
// palette that is not made of whole entries.
int validatePngChunks(PngImage& image) {
  if (image.chunks.empty() || !isType(image.chunks.front(), "IHDR")) std::printf("WARNING: The first chunk type is not IHDR\n");
  if (image.chunks.empty() || !isType(image.chunks.back(), "IEND")) std::printf("WARNING: The last chunk type is not IEND\n");
  const size_t ihdr = countPngChunks(image, "IHDR");
  const size_t iend = countPngChunks(image, "IEND");
  if (ihdr != 1) std::printf("WARNING: There are %zu IHDR chunks but only 1 was expected\n", ihdr);
  if (iend != 1) std::printf("WARNING: There are %zu IEND chunks but only 1 was expected\n", iend);
  const size_t idat = countPngChunks(image, "IDAT");
  if (idat > 0) {
    std::printf("Data chunk count=%zu\n", idat);
  } else {
    std::printf("WARNING: There is NO data chunk???\n");
  }
  const size_t trnsCount = countPngChunks(image, "tRNS");
  const size_t plteCount = countPngChunks(image, "PLTE");
  if (trnsCount >= 2) std::printf("Warning: too many tRNS chunks (count=%zu)\n", trnsCount);
  if (plteCount >= 2) std::printf("Warning: too many PLTE chunks (count=%zu)\n", plteCount);
  // Byte 9 of IHDR is the colour type, after two 4-byte dimensions and the bit depth. A missing or
  // short header gives 255, which matches no case below, and readPngHeader then reports it.
  const PngChunk* header = findPngChunk(image, "IHDR");
  // The colour type is checked by the header step; here it only selects the rules.
  const uint8_t colorType = header != nullptr && header->data.size >= 10 ? header->data.data[9] : 255;
  const PngChunk* trns = findPngChunk(image, "tRNS");
  const PngChunk* plte = findPngChunk(image, "PLTE");
  switch (colorType) {
    case 0:
      if (plte != nullptr) std::printf("Warning: Unexpected PLTE chunk for grayscale color type (%hhu)\n", colorType);
      // One 16-bit grey value; truecolour below needs three of them, 6 bytes.
      if (trns != nullptr && trns->data.size != 2) {
        std::printf("tRNS chunk has invalid size (%zu) for grayscale color type. Expected 2 bytes\n", size_t(trns->data.size));
        return -1;
      }
      break;
    case 2:
      if (trns != nullptr && trns->data.size != 6) {
        std::printf("tRNS chunk has invalid size (%zu) for truecolor color type. Expected 6 bytes\n", size_t(trns->data.size));
        return -1;
      }
      break;
    case 3:
      if (plte == nullptr) {
        std::printf("PLTE chunk not found. A palette is required for color type (%hhu)\n", colorType);
        return -1;
      }
      if (plte->data.size % 3 != 0) {
        std::printf("PLTE chunk size is invalid. %zu is not a multiple of 3\n", size_t(plte->data.size));
        return -1;
      }
      // The palette holds three bytes per entry and tRNS one, so the entry counts are compared.
      // Fewer alpha entries than colours are normal: the rest is opaque.
      if (trns != nullptr && trns->data.size > plte->data.size / 3)
        std::printf("WARNING: Unexpected extra alpha entries in tRNS chunk. There are more entries than in the main palette!\n");
      break;
    case 4:
    case 6:
      if (trns != nullptr)
        std::printf("WARNING: Unexpected tRNS chunk for color type (%hhu): Already have a full alpha channel\n", colorType);
      break;
    default:
      break;
  }
  return 0;
}

int readPngHeader(PngImage& image) {
  const PngChunk* header = findPngChunk(image, "IHDR");
  if (header == nullptr) {
    std::printf("Missing PNG header chunk\n");
    return -1;
  }
  // Two 4-byte dimensions and five single bytes.
  if (header->data.size < 13) {
    std::printf("PNG header chunk is smaller than expected (%zu bytes but should be atleast 13)\n", size_t(header->data.size));
    return -1;
  }
  if (header->data.size > 13) std::printf("WARNING: PNG header chunk is bigger than expected. %zu bytes\n", size_t(header->data.size));
  // Reading goes through a copy with its own position, so the chunk in the list keeps its index.
  PngBuffer h = header->data;
  h.index = 0;
  image.width = h.readPngU32();
  image.height = h.readPngU32();
  image.bitDepth = h.readByte();
  image.colorType = h.readByte();
  const uint8_t compression = h.readByte();
  const uint8_t filter = h.readByte();
  image.interlace = h.readByte();
  std::printf("Image Width: %u\n", image.width);
  std::printf("Image Height: %u\n", image.height);
  std::printf("Bit depth: %hhu\n", image.bitDepth);
  std::printf("Color type: %hhu\n", image.colorType);
  if (image.width == 0 || image.height == 0) {
    std::printf("ERROR: Image dimensions must be non-zero (got %ux%u)\n", image.width, image.height);
    return -1;
  }
  // Multiplied in 64 bits, as two 32-bit dimensions can overflow 32. The limit is tested before
  // any image buffer is allocated.
  if (uint64_t(image.width) * image.height > kMaxPixels) {
    std::printf("ERROR: Image too large: %ux%u exceeds %llu pixel limit\n", image.width, image.height,
                static_cast<unsigned long long>(kMaxPixels));
    return -1;
  }
  if (compression != 0) {
    std::printf("ERROR: Invalid or unsupported compression method: %hhu\n", compression);
    return -1;
  }
  if (filter != 0) {
    std::printf("ERROR: Invalid or unsupported Filter method: %hhu\n", filter);
    return -1;
  }
  std::printf("Interlace method: %hhu\n", image.interlace);
  if (image.interlace > 1) {
    std::printf("WARNING: Unsupported interlace method: %hhu - Assuming there is no interlacing\n", image.interlace);
    // From here on interlace is 0 or 1, so decodePng can treat any non-zero value as Adam7.
    image.interlace = 0;
  }
  if (image.colorType >= 7) {
    std::printf("Invalid color type (%hhu) is out of bounds\n", image.colorType);
    return -1;
  }
  // Together with the bound above this leaves 0, 2, 3, 4 and 6, exactly the types channelsOf
  // knows, so channels is never 0 after a successful read.
  if (image.colorType == 1 || image.colorType == 5) {
    std::printf("Invalid color type %hhu\n", image.colorType);
    return -1;
  }
  image.channels = channelsOf(image.colorType);
  // A depth that is not a single bit of 1..16 never matches a mask by accident.
  const uint8_t d = image.bitDepth;
  // The mask alone would let a depth of 9 pass for truecolour, since 9 & 24 is 8.
  const bool power = d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
  const uint8_t bitOf = d == 16 ? 16 : d;
  if (!power || (bitOf & depthMask(image.colorType)) == 0) {
    std::printf("Error: Invalid bit-depth %hhu for color type %hhu\n", image.bitDepth, image.colorType);
    return -1;
  }
  return 0;
}

uint64_t pngRowBytes(const PngImage& image) {
  // Rounded up to whole bytes: 10 pixels of 1-bit grey take 2 bytes, 5 pixels of 8-bit RGB take
  // 15. The filter byte in front of each row is not included.
  return (uint64_t(image.width) * image.channels * image.bitDepth + 7) / 8;
}

// Inflates all IDAT chunks as one zlib stream: the same z_stream runs across chunk borders, and
// only its input pointer changes. Success means the stream ended and produced exactly expectedSize
// bytes; anything else returns -1.
int inflatePngData(PngImage& image, uint64_t expectedSize) {
  const size_t idatCount = countPngChunks(image, "IDAT");
  uint64_t compressed = 0;
  for (const PngChunk& c : image.chunks) compressed += isType(c, "IDAT") ? c.data.size : 0;
  // Room for one byte past the expected size shows a stream that would inflate further,
  // and the buffer grows with the data actually inflated, never ahead of it: a small file
  // claiming a huge image costs no more memory than its data really unpacks to.
  const uint64_t cap = expectedSize + 1;
  // The first guess is four times the compressed size plus 64 KB: 1000 compressed bytes start with
  // 69536, or with the cap if that is smaller.
  uint64_t start = compressed * 4 + 65536;
  if (start > cap) start = cap;
  image.inflated.release();
  image.inflated.create(size_t(start));
  std::printf("--- Decompression ---\nIDAT count = %zu\nexpected size = %zu\n", idatCount, size_t(expectedSize));
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    std::printf("decompression init error!\n");
    return -1;
  }
  PngBuffer& out = image.inflated;
  uint64_t produced = 0;
  z.next_out = out.data;
  z.avail_out = uInt(out.size);
  int result = -1;
  bool ended = false;
  bool failed = false;
  size_t n = 0;
  for (const PngChunk& c : image.chunks) {
    if (!isType(c, "IDAT")) continue;
    // The zlib stream is complete, so further IDAT chunks hold nothing for the image and are
    // skipped.
    if (ended) {
      std::printf("WARNING: Compressed stream ended but there was %zu more pending chunk we skipped.\n", idatCount - n);
      break;
    }
    std::printf("- IDAT Chunk %zu: length=%zu\n", n, size_t(c.data.size));
    ++n;
    z.next_in = c.data.data;
    z.avail_in = uInt(c.data.size);
    for (;;) {
      if (z.avail_out == 0) {
        if (out.size >= cap) break;  // reported below as too much data
        // Grows by half, up to the cap: 69536 becomes 104304.
        uint64_t grown = out.size + out.size / 2;
        if (grown > cap) grown = cap;
        std::printf("WARNING: ret = %d, avail_out=%u, avail_in=%u - ", Z_BUF_ERROR, z.avail_out, z.avail_in);
        out.resize(size_t(grown));
        // Resizing may move the buffer, so the output pointer is rebuilt from the number of bytes
        // produced so far.
        z.next_out = out.data + produced;
        z.avail_out = uInt(out.size - produced);
        std::printf("Decompression buffer is now resized. total: %zu - avail: %u\n", size_t(out.size), z.avail_out);
      }
      const uInt before = z.avail_out;
      const int ret = inflate(&z, Z_NO_FLUSH);
      // The drop in avail_out is what this call wrote. The total is kept apart from zlib's own
      // counters because the buffer growth above depends on it.
      produced += before - z.avail_out;
      std::printf("inflate: in=%lu out=%lu\n", static_cast<unsigned long>(z.total_in), static_cast<unsigned long>(z.total_out));
      if (produced > expectedSize) {
        std::printf("ERROR: Image data inflates past the expected size %zu\n", size_t(expectedSize));
        failed = true;
        break;
      }
      if (ret == Z_STREAM_END) {
        std::printf("Decompression done successfully!\n");
        ended = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible without more input or room, so the
      // loop or the next chunk can carry on.
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        std::printf("decompression error! ret=%d msg=%s\n", ret, z.msg ? z.msg : "(none)");
        failed = true;
        break;
      }
      // Spare output room proves that zlib is not holding back data. With a full buffer the loop
      // runs once more, even without input, to fetch what may still be pending.
      if (z.avail_in == 0 && z.avail_out > 0) break;  // everything of this chunk is out
    }
    if (failed) break;
  }
  // Reached from every way out of the loop, so zlib's state is freed before any of the returns
  // below.
  inflateEnd(&z);
  if (failed) return -1;
  // The input ran out before the end marker of the stream, which also covers a file without IDAT
  // chunks.
  if (!ended) {
    std::printf("ERROR: Compressed image data ended before the end of its stream\n");
    return -1;
  }
  // Cuts off the unused room, because unfilterPngRows compares the buffer size exactly.
  out.resize(size_t(produced));
  out.index = 0;
  std::printf("Decompressed buffer size = %zu\n", size_t(produced));
  if (produced != expectedSize) {
    std::printf("WARNING: Expected size does not match the final decompressed size! Expected %zu but size is %zu bytes\n",
                size_t(expectedSize), size_t(produced));
    return -1;  // rows would be missing: the image cannot be shown as it is
  }
  result = 0;
  return result;
}

// Picks the neighbour closest to a + b - c, where a is left, b above and c above left. For a = 50,
// b = 60, c = 40 the estimate is 70 with distances 20, 10 and 30, so b is returned. Ties must
// prefer a, then b, or the rows decode differently from how they were encoded.
uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a));
  const int pb = std::abs(p - int(b));
  const int pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Maps the full range of one depth onto the other, rounded to nearest: 1 of 2 bits becomes 85, 15
// of 4 bits becomes 255 and 32768 of 16 bits becomes 128. Both depths have to be below 32 for the
// shifts, and the result is cut to a byte.
uint8_t scaleSample(uint32_t v, uint32_t fromBits, uint32_t toBits) {
  const double from = double((1u << fromBits) - 1);
  const double to = double((1u << toBits) - 1);
  return uint8_t(uint32_t(to * double(v) / from + 0.5));
}

// Here i is a byte offset into the palette, three per entry, hence the i / 3 in the message. A
// missing palette or an offset past its end gives 255, so such a pixel comes out white.
uint8_t paletteByte(PngImage& image, const PngChunk* palette, size_t i) {
  if (palette == nullptr) return 255;
  if (i >= palette->data.size) {
    // Once per image: a whole image of bad indices would otherwise print a line a pixel.
    if (!image.paletteWarned) std::printf("Warning: Out of range palette index = %u\n", unsigned(i / 3));
    image.paletteWarned = true;
    return 255;
  }
  return palette->data.data[i];
}

// Undoes the filters in place, top to bottom and left to right. That order is required: each
// prediction uses neighbours that are already restored. Afterwards the buffer holds bare rows of
// pngRowBytes each.
int unfilterPngRows(PngImage& image) {
  const uint64_t row = pngRowBytes(image);
  const uint64_t stride = row + 1;
  // Every access below relies on this exact size.
  if (image.inflated.size != stride * image.height) return -1;
  // Bytes per complete pixel, at least 1: the distance of the "left" byte.
  const uint64_t bpp = (uint64_t(image.channels) * image.bitDepth + 7) / 8;
  uint8_t* data = image.inflated.data;
  const uint8_t* prev = nullptr;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t filter = data[y * stride];
    uint8_t* cur = data + y * stride + 1;
    switch (filter) {
      case 0: break;
      case 1:
        // Starts at the second pixel: the first has no left neighbour, counts it as 0 and stays as
        // it is.
        for (uint64_t i = bpp; i < row; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
        break;
      case 2:
        // The first row has nothing above it, which counts as zeros, so it stays unchanged.
        if (prev)
          for (uint64_t i = 0; i < row; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        break;
      case 3:
        for (uint64_t i = 0; i < row; ++i) {
          const uint32_t a = i >= bpp ? cur[i - bpp] : 0;
          const uint32_t b = prev ? prev[i] : 0;
          // The sum is formed in 32 bits and halved before the cut to a byte: 200 and 101 give
          // 150, where an 8-bit sum would have wrapped.
          cur[i] = uint8_t(cur[i] + (a + b) / 2);
        }
        break;
      case 4:
        for (uint64_t i = 0; i < row; ++i) {
          const uint8_t a = i >= bpp ? cur[i - bpp] : 0;
          const uint8_t b = prev ? prev[i] : 0;
          const uint8_t c = prev && i >= bpp ? prev[i - bpp] : 0;
          cur[i] = uint8_t(cur[i] + paethPredictor(a, b, c));
        }
        break;
      default:
        std::printf("ERROR: Invalid filter type %hhu on row %u\n", filter, y);
        return -1;
    }
    // Points past the filter byte, so prev[i] and cur[i] are the same column.
    prev = cur;
  }
  // Drop the filter bytes: the rows lie back to back.
  for (uint32_t y = 0; y < image.height; ++y) std::memmove(data + y * row, data + y * stride + 1, size_t(row));
  image.inflated.size = row * image.height;
  image.inflated.index = 0;
  return 0;
}

// Expands the unfiltered rows to four bytes per pixel for every colour type. Needs the header
// fields and the output of unfilterPngRows; the pixel buffer is created anew.
int unpackPngPixels(PngImage& image) {
  const uint32_t depth = image.bitDepth;
  const uint64_t row = pngRowBytes(image);
  if (image.inflated.size < row * image.height) return -1;
  const uint64_t total = uint64_t(image.width) * image.height * 4;
  image.pixels.release();
  image.pixels.create(size_t(total));
  uint8_t* out = image.pixels.data;
  const PngChunk* trns = findPngChunk(image, "tRNS");
  const PngChunk* plte = findPngChunk(image, "PLTE");
  // Key values are stored in 16 bits whatever the depth, so they are reduced to the bits a sample
  // can have, such as 15 at depth 4.
  const uint32_t mask = depth == 16 ? 0xFFFFu : (1u << depth) - 1;
  uint32_t key[3] = {0, 0, 0};
  bool keyed = false;
  if (trns != nullptr && (image.colorType == 0 || image.colorType == 2)) {
    const size_t need = image.colorType == 0 ? 2 : 6;
    if (trns->data.size >= need) {
      keyed = true;
      for (size_t k = 0; k < need / 2; ++k) key[k] = ((uint32_t(trns->data.data[2 * k]) << 8) | trns->data.data[2 * k + 1]) & mask;
    }
  }
  // Depth and type are settled before the loop, which has no error path; its default case can
  // therefore only be type 6.
  switch (image.colorType) {
    case 0:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
        std::printf("Failed to scale: Invalid bit depth for grayscale PNG.\n");
        return -1;
      }
      break;
    case 2:
      if (depth != 8 && depth != 16) {
        std::printf("Failed to scale: Invalid bit depth for truecolor PNG.\n");
        return -1;
      }
      break;
    case 3:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
        std::printf("Failed to scale: Invalid bit depth for palette PNG.\n");
        return -1;
      }
      break;
    case 4:
      if (depth != 8 && depth != 16) {
        std::printf("Failed to scale: Invalid bit depth for grayscale+alpha PNG.\n");
        return -1;
      }
      break;
    case 6:
      if (depth != 8 && depth != 16) {
        std::printf("Failed to scale: Invalid bit depth for truecolor+alpha PNG.\n");
        return -1;
      }
      break;
    default:
      std::printf("Failed to unpack: Invalid color type.\n");
      return -1;
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    // A new reader per row skips the padding bits, as each row starts on a whole byte.
    SampleReader s{image.inflated.data + y * row};
    for (uint32_t x = 0; x < image.width; ++x, out += 4) {
      switch (image.colorType) {
        case 0: {
          const uint32_t v = s.next(depth);
          out[0] = out[1] = out[2] = to8(v, depth);
          // The raw sample is compared, not the scaled one: several 16-bit values share one 8-bit
          // result, and only the exact key is transparent.
          out[3] = keyed && v == key[0] ? 0 : 255;
          break;
        }
        case 2: {
          // Separate declarators are evaluated from left to right, which keeps the channel order;
          // as arguments of one call the three reads would have no fixed order.
          const uint32_t r = s.next(depth), g = s.next(depth), b = s.next(depth);
          out[0] = to8(r, depth);
          out[1] = to8(g, depth);
          out[2] = to8(b, depth);
          out[3] = keyed && r == key[0] && g == key[1] && b == key[2] ? 0 : 255;
          break;
        }
        case 3: {
          const size_t i = s.next(depth);
          out[0] = paletteByte(image, plte, 3 * i);
          out[1] = paletteByte(image, plte, 3 * i + 1);
          out[2] = paletteByte(image, plte, 3 * i + 2);
          // Alpha is listed per palette entry and may stop early: with two tRNS bytes, index 2 and
          // above are opaque.
          out[3] = trns != nullptr && i < trns->data.size ? trns->data.data[i] : 255;
          break;
        }
        case 4: {
          const uint32_t v = s.next(depth), a = s.next(depth);
          out[0] = out[1] = out[2] = to8(v, depth);
          out[3] = to8(a, depth);
          break;
        }
        default: {
          for (int k = 0; k < 4; ++k) out[k] = to8(s.next(depth), depth);
          break;
        }
      }
    }
  }
  image.pixels.index = total;
  return 0;
}

namespace {

// Adam7: seven passes over the image, each a reduced image of every dx-th pixel of every
// dy-th row from (x0, y0), stored one after the other, each with its own row filters.
struct Adam7Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the positions start, start + step and so on below size: size 10, start 4, step 8 gives 1,
// and size 3 gives 0. The comparison comes first because the unsigned subtraction would wrap.
uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The pass as an image of its own: the header's format and the file's chunks (for the
// palette and transparency), its dimensions.
PngImage passImage(const PngImage& image, const Adam7Pass& p) {
  // The copied chunks still point into the original's file buffer; the new image has no file of
  // its own.
  PngImage sub;
  sub.chunks = image.chunks;
  sub.width = passExtent(image.width, p.x0, p.dx);
  sub.height = passExtent(image.height, p.y0, p.dy);
  sub.bitDepth = image.bitDepth;
  sub.colorType = image.colorType;
  sub.channels = image.channels;
  return sub;
}

// The inflated size of all passes together, each row with its filter byte. An 8 × 8 image of 8-bit
// grey needs 2 + 2 + 3 + 6 + 10 + 20 + 36 = 79 bytes, against 72 without interlacing. An empty
// pass adds nothing, not even filter bytes.
uint64_t interlacedSize(const PngImage& image) {
  uint64_t total = 0;
  for (const Adam7Pass& p : kAdam7) {
    const PngImage sub = passImage(image, p);
    if (sub.width && sub.height) total += uint64_t(sub.height) * (1 + pngRowBytes(sub));
  }
  return total;
}

int decodeInterlaced(PngImage& image) {
  // Success guarantees exactly the summed size, so the copies out of the buffer below stay inside
  // it.
  if (inflatePngData(image, interlacedSize(image)) != 0) return -1;
  const uint64_t total = uint64_t(image.width) * image.height * 4;
  image.pixels.release();
  image.pixels.create(size_t(total));
  uint64_t at = 0;
  for (const Adam7Pass& p : kAdam7) {
    PngImage sub = passImage(image, p);
    // An empty pass has no bytes in the stream, so the read position must not move.
    if (!sub.width || !sub.height) continue;
    const uint64_t bytes = uint64_t(sub.height) * (1 + pngRowBytes(sub));
    sub.inflated.create(size_t(bytes));
    std::memcpy(sub.inflated.data, image.inflated.data + at, size_t(bytes));
    at += bytes;
    // The flag travels into the pass and back, so the palette warning appears once per image and
    // not once per pass.
    sub.paletteWarned = image.paletteWarned;
    const int result = unfilterPngRows(sub) == 0 ? unpackPngPixels(sub) : -1;
    image.paletteWarned = sub.paletteWarned;
    // Spreads the pass over the full image: its pixel (x, y) lands at (x0 + x * dx, y0 + y * dy).
    // In the fourth pass, {2, 0, 4, 4}, pixel (1, 1) goes to (6, 4).
    if (result == 0)
      for (uint32_t y = 0; y < sub.height; ++y)
        for (uint32_t x = 0; x < sub.width; ++x)
          std::memcpy(image.pixels.data + ((uint64_t(p.y0) + uint64_t(y) * p.dy) * image.width + p.x0 + uint64_t(x) * p.dx) * 4,
                      sub.pixels.data + (uint64_t(y) * sub.width + x) * 4, 4);
    sub.chunks.clear();
    // Released before the result is looked at, so a failing pass gives up its buffers as well.
    releasePngImage(sub);
    if (result != 0) return -1;
  }
  image.pixels.index = total;
  return 0;
}

}  // namespace

int decodePng(PngImage& image) {
  PngBuffer& f = image.file;
  f.index = 0;
  // The size test comes first, so the comparison never reads past a shorter file.
  if (f.size < 8 || std::memcmp(f.data, kSignature, 8) != 0) {
    std::printf("ERROR: Not a PNG file (signature missing)\n");
    return -1;
  }
  f.index = 8;
  image.chunks.clear();
  readPngChunks(image);
  // Validation runs before the header is parsed and reads the colour type itself; both have to
  // succeed before any size is computed from the header fields.
  if (validatePngChunks(image) != 0 || readPngHeader(image) != 0) return -1;
  if (image.interlace != 0) return decodeInterlaced(image);
  // One filter byte in front of each row.
  const uint64_t expected = uint64_t(image.height) * (1 + pngRowBytes(image));
  if (inflatePngData(image, expected) != 0 || unfilterPngRows(image) != 0) return -1;
  return unpackPngPixels(image);
}

// The file bytes stay in the image after decoding, and nothing is released here, not even on
// failure; releasePngImage does that.
int loadPng(const char* path, PngImage& image) {
  if (image.file.loadFile(path) != 0) return -1;
  return decodePng(image);
}

// Works on its own copy of the bytes, so the caller's data is not modified. The output arguments
// are written only on success, and the working image is released either way.
bool decodePngBytes(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
  PngImage image;
  image.file.create(size);
  if (size > 0) std::memcpy(image.file.data, data, size);
  const bool ok = decodePng(image) == 0;
  if (ok) {
    rgba.assign(image.pixels.data, image.pixels.data + image.pixels.size);
    width = image.width;
    height = image.height;
  }
  releasePngImage(image);
  return ok;
}

}  // namespace ui
