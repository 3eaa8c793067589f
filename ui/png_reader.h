#pragma once
// The decoding half of the program's own PNG codec: a PNG file into 8-bit RGBA pixels,
// every colour type and bit depth. A malformed file is a failure (-1), never the end of
// the process: every length is checked before it is read, and the image data inflates to
// at most the size its header allows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/png_writer.h"

namespace ui {

struct PngChunk {
  const uint8_t* type = nullptr;  // 4 bytes inside the file
  PngBuffer data;                 // a view into the file, read index 0
  uint32_t crc = 0;               // as stored
};

struct PngImage {
  PngBuffer file;  // index: the parse position
  std::vector<PngChunk> chunks;
  PngBuffer inflated;  // index: the unpacking step's read position
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colorType = 0;
  uint8_t interlace = 0;
  uint8_t channels = 0;
  PngBuffer pixels;  // width × height × 4 bytes, RGBA
  bool paletteWarned = false;
};

// Frees every buffer the image owns.
void releasePngImage(PngImage& image);

void readPngChunks(PngImage& image);
int validatePngChunks(PngImage& image);
int readPngHeader(PngImage& image);
int inflatePngData(PngImage& image, uint64_t expectedSize);
// Undoes the row filters in the inflated data and drops the filter bytes.
int unfilterPngRows(PngImage& image);
int unpackPngPixels(PngImage& image);

const PngChunk* findPngChunk(const PngImage& image, const char* type);
const PngChunk* findPngChunk(const PngImage& image, const char* type, size_t n);
size_t countPngChunks(const PngImage& image, const char* type);

uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c);
uint8_t scaleSample(uint32_t v, uint32_t fromBits, uint32_t toBits);
uint8_t paletteByte(PngImage& image, const PngChunk* palette, size_t i);

// Bytes of one row of samples, without the filter byte.
uint64_t pngRowBytes(const PngImage& image);

// The whole decode of the bytes in image.file (taken over by the image): signature,
// chunks, checks, header, inflation to exactly height × (1 + row bytes), filters, unpack.
// Interlaced (Adam7) images are decoded pass by pass. 0 with image.pixels filled, or -1.
int decodePng(PngImage& image);
// decodePng over a file.
int loadPng(const char* path, PngImage& image);
// decodePng over a copy of the bytes; the RGBA pixels on success.
bool decodePngBytes(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height);

}  // namespace ui
