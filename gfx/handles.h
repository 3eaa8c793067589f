#pragma once
// Resources are named by 16-bit handles; 0xffff is the invalid handle of every kind.

#include <cstdint>

namespace gfx {

constexpr uint16_t kInvalidHandle = 0xffff;
using ViewId = uint16_t;
constexpr uint16_t kMaxViews = 256;

#define GFX_HANDLE(Name)                                            \
  struct Name {                                                     \
    uint16_t idx = kInvalidHandle;                                  \
    bool valid() const { return idx != kInvalidHandle; }            \
    friend bool operator==(Name a, Name b) { return a.idx == b.idx; } \
  };                                                                \
  inline bool isValid(Name h) { return h.idx != kInvalidHandle; }

GFX_HANDLE(ShaderHandle)
GFX_HANDLE(ProgramHandle)
GFX_HANDLE(UniformHandle)
GFX_HANDLE(VertexLayoutHandle)
GFX_HANDLE(VertexBufferHandle)
GFX_HANDLE(IndexBufferHandle)
GFX_HANDLE(DynamicVertexBufferHandle)
GFX_HANDLE(DynamicIndexBufferHandle)
GFX_HANDLE(TextureHandle)
GFX_HANDLE(FrameBufferHandle)
GFX_HANDLE(ReadbackHandle)

#undef GFX_HANDLE

enum class ShaderStage : uint8_t { Vertex = 0, Fragment = 1, Compute = 2 };
enum class UniformType : uint8_t { Sampler = 0, Vec4 = 1, Mat3 = 2, Mat4 = 3 };
enum class Access : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// Per-frame buffers handed out by the alloc* calls.
struct TransientVertexBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t startVertex = 0;
  uint16_t stride = 0;
  VertexLayoutHandle layoutHandle;
  uint32_t offset = 0;  // byte offset in the frame's transient vertex memory
};
struct TransientIndexBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t startIndex = 0;
  bool isIndex16 = true;
  uint32_t offset = 0;
};
struct InstanceDataBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t offset = 0;  // byte offset in the frame's transient vertex memory
  uint32_t num = 0;
  uint16_t stride = 0;
};

}  // namespace gfx
