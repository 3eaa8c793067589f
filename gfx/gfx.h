#pragma once
// The rendering layer. Every drawing module talks to the GPU only through these calls.
//
// Life cycle:
//  1. init() once on the main thread, with the window (or the recording back end, which
//     keeps every call for headless tests and draws nothing).
//  2. At start-up create the long-lived resources: vertex layouts, programs from the
//     shader table (by name), uniforms and samplers (by name), static buffers, textures
//     and frame buffers. Everything is named by a 16-bit handle; 0xffff is invalid and
//     every call accepts it and does nothing.
//  3. Each frame: set up the views (rect, clear, frame buffer, transforms, mode, order),
//     then for each draw set its state, buffers, textures, uniforms and transform and
//     submit() it to a view; compute dispatches, blits and read-backs go to views too.
//     Nothing is drawn while the frame is built.
//  4. frame() sorts the frame's submits by the view order (within a view by the view's
//     mode), runs them on the back end, and returns the new frame number. Read-backs
//     become ready at the frame number readTexture() returned.
//  5. Destroyed resources live until the end of the frame that destroyed them, so a
//     draw submitted before the destroy still sees them. shutdown() at the very end.
// Main thread only.

#include <cstdint>

#include "gfx/handles.h"
#include "gfx/state_flags.h"
#include "gfx/texture_format.h"
#include "gfx/vertex_layout.h"

namespace gfx {

enum class RendererType : uint8_t { Noop = 0, OpenGL = 1, Count = 2 };
enum class Backend : uint8_t { OpenGL = 0, Recording = 1 };

struct Init {
  Backend backend = Backend::OpenGL;
  void* window = nullptr;  // the SDL_Window; the GL back end makes its context on it
  uint32_t width = 1280, height = 720;
  uint32_t resetFlags = 0;  // kResetVsync
  uint32_t maxFrameLatency = 3;
  // Transient memory per frame.
  uint32_t transientVbBytes = 6u << 20;
  uint32_t transientIbBytes = 2u << 20;
  // The recording back end keeps the last frames' items; off, it keeps only the calls.
  bool keepFrames = true;
};

constexpr uint32_t kResetNone = 0;
constexpr uint32_t kResetVsync = 1u << 0;

// Sets the GL context attributes of the window the GL back end will use and returns the
// SDL window flags it needs (SDL_WINDOW_OPENGL); call before SDL_CreateWindow.
uint32_t prepareWindow();

// False when no renderer could start (no GL 4.5 context); the layer is then unusable.
bool init(const Init& init);
void shutdown();
bool isInitialized();
void reset(uint32_t width, uint32_t height, uint32_t flags);
RendererType getRendererType();

// Memory handed to create/update calls. copy() takes a copy; makeRef() refers to memory
// that must stay valid until the call that takes it returns (uploads happen at once).
struct Memory {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};
const Memory* copy(const void* data, uint32_t size);
const Memory* alloc(uint32_t size);
const Memory* makeRef(const void* data, uint32_t size);

// Capabilities.
constexpr uint64_t kCapsCompute = 1ull << 0;
constexpr uint64_t kCapsInstancing = 1ull << 1;
constexpr uint64_t kCapsTexture2DArray = 1ull << 2;
constexpr uint64_t kCapsTextureBlit = 1ull << 3;
constexpr uint64_t kCapsTextureReadBack = 1ull << 4;
constexpr uint64_t kCapsIndex32 = 1ull << 5;
constexpr uint64_t kCapsTextureCompareLequal = 1ull << 6;
constexpr uint64_t kCapsTextureCube = 1ull << 7;
// Per-format bits of Caps::formats.
constexpr uint16_t kCapsFormatTexture2D = 1u << 0;
constexpr uint16_t kCapsFormatFrameBuffer = 1u << 1;
constexpr uint16_t kCapsFormatImageRead = 1u << 2;
constexpr uint16_t kCapsFormatImageWrite = 1u << 3;

struct Caps {
  RendererType rendererType = RendererType::Noop;
  uint64_t supported = 0;
  bool homogeneousDepth = false;  // clip depth -1..1
  bool originBottomLeft = false;  // texture row 0 is the bottom row
  bool software = false;          // the renderer draws on the CPU (Mesa's llvmpipe or softpipe)
  struct Limits {
    uint32_t maxViews = kMaxViews;
    uint32_t maxTextureSize = 0;
    uint32_t maxTextureLayers = 0;
    uint32_t maxFrameBufferAttachments = 0;
    uint32_t maxDrawCalls = 0;
    uint32_t transientVbSize = 0;
    uint32_t transientIbSize = 0;
  } limits;
  uint16_t formats[static_cast<int>(TextureFormat::Count)] = {};
};
const Caps* getCaps();

// Statistics of the last frame. Times are in ticks of the given frequency; the GPU times
// come from timer queries a frame or two late (gpuTimerFreq 0 while none is known).
struct Stats {
  int64_t cpuTimeFrame = 0;
  int64_t cpuTimeBegin = 0, cpuTimeEnd = 0, cpuTimerFreq = 1'000'000'000;
  int64_t gpuTimeBegin = 0, gpuTimeEnd = 0, gpuTimerFreq = 0;
  int64_t waitRender = 0, waitSubmit = 0;
  uint32_t numDraw = 0, numCompute = 0, numBlit = 0;
  uint32_t width = 0, height = 0;
};
const Stats* getStats();

// Views.
enum class ViewMode : uint8_t { Default = 0, Sequential, DepthAscending, DepthDescending };
constexpr uint16_t kClearNone = 0;
constexpr uint16_t kClearColor = 1u << 0;
constexpr uint16_t kClearDepth = 1u << 1;
constexpr uint16_t kClearStencil = 1u << 2;

void setViewName(ViewId id, const char* name);
const char* getViewName(ViewId id);
void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void setViewScissor(ViewId id, uint16_t x = 0, uint16_t y = 0, uint16_t width = 0, uint16_t height = 0);
void setViewClear(ViewId id, uint16_t flags, uint32_t rgba = 0, float depth = 1.0f, uint8_t stencil = 0);
void setViewMode(ViewId id, ViewMode mode);
// An invalid handle means the back buffer.
void setViewFrameBuffer(ViewId id, FrameBufferHandle handle);
void setViewTransform(ViewId id, const float* view, const float* proj);
// Views run in this order: ids[0..num) take the places first..first+num of the order;
// setViewOrder(0, 0, nullptr) restores ascending ids.
void setViewOrder(ViewId first = 0, uint16_t num = kMaxViews, const ViewId* ids = nullptr);
// A touched view is processed (cleared) even with nothing submitted to it.
void touch(ViewId id);
// The draws and dispatches submitted to a view since the last frame().
uint32_t submittedDraws(ViewId id);

// Draw state (reset by submit() according to its discard flags).
void setState(uint64_t state, uint32_t rgba = 0);
void setStencil(uint32_t front, uint32_t back = 0);
void setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
// Returns the index of the matrices in the frame's transform cache.
uint32_t setTransform(const float* mtx, uint16_t num = 1);
void setUniform(UniformHandle handle, const void* value, uint16_t num = 1);
void setVertexBuffer(uint8_t stream, VertexBufferHandle handle, uint32_t startVertex = 0, uint32_t numVertices = UINT32_MAX);
void setVertexBuffer(uint8_t stream, DynamicVertexBufferHandle handle, uint32_t startVertex = 0, uint32_t numVertices = UINT32_MAX);
void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t startVertex = 0, uint32_t numVertices = UINT32_MAX);
void setVertexCount(uint32_t numVertices);  // draw without a vertex buffer
void setIndexBuffer(IndexBufferHandle handle, uint32_t firstIndex = 0, uint32_t numIndices = UINT32_MAX);
void setIndexBuffer(DynamicIndexBufferHandle handle, uint32_t firstIndex = 0, uint32_t numIndices = UINT32_MAX);
void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t firstIndex = 0, uint32_t numIndices = UINT32_MAX);
void setInstanceDataBuffer(const InstanceDataBuffer* idb, uint32_t start = 0, uint32_t num = UINT32_MAX);
void setInstanceDataBuffer(DynamicVertexBufferHandle handle, uint32_t startVertex, uint32_t num);
void setInstanceDataBuffer(VertexBufferHandle handle, uint32_t startVertex, uint32_t num);
void setInstanceCount(uint32_t num);
// flags UINT32_MAX: the texture's own sampler flags.
void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags = UINT32_MAX);
void setImage(uint8_t stage, TextureHandle handle, uint8_t mip, Access access, TextureFormat format = TextureFormat::Count);
void submit(ViewId id, ProgramHandle program, uint32_t depth = 0, uint8_t discardFlags = kDiscardAll);
void discard(uint8_t flags = kDiscardAll);
void dispatch(ViewId id, ProgramHandle program, uint32_t numX = 1, uint32_t numY = 1, uint32_t numZ = 1, uint8_t discardFlags = kDiscardAll);
// Copies a region between textures when the view runs (before the view's draws).
void blit(ViewId id, TextureHandle dst, uint8_t dstMip, uint16_t dstX, uint16_t dstY, uint16_t dstZ,
          TextureHandle src, uint8_t srcMip = 0, uint16_t srcX = 0, uint16_t srcY = 0, uint16_t srcZ = 0,
          uint16_t width = UINT16_MAX, uint16_t height = UINT16_MAX, uint16_t depth = 0);

// The frame: runs everything submitted since the last call; returns the new frame number.
uint32_t frame();
uint32_t frameNumber();  // the value the last frame() returned (0 before the first)

// Transient buffers live for the frame being built.
uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout);
uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32 = false);
uint32_t getAvailInstanceDataBuffer(uint32_t num, uint16_t stride);
bool allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout);
bool allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32 = false);
bool allocInstanceDataBuffer(InstanceDataBuffer* idb, uint32_t num, uint16_t stride);

// Buffers.
VertexLayoutHandle createVertexLayout(const VertexLayout& layout);
VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout, uint16_t flags = 0);
IndexBufferHandle createIndexBuffer(const Memory* mem, uint16_t flags = 0);  // kBufferIndex32
DynamicVertexBufferHandle createDynamicVertexBuffer(uint32_t num, const VertexLayout& layout, uint16_t flags = 0);
DynamicVertexBufferHandle createDynamicVertexBuffer(const Memory* mem, const VertexLayout& layout, uint16_t flags = 0);
DynamicIndexBufferHandle createDynamicIndexBuffer(uint32_t num, uint16_t flags = 0);
DynamicIndexBufferHandle createDynamicIndexBuffer(const Memory* mem, uint16_t flags = 0);
void update(DynamicVertexBufferHandle handle, uint32_t startVertex, const Memory* mem);
void update(DynamicIndexBufferHandle handle, uint32_t startIndex, const Memory* mem);
void destroy(VertexBufferHandle handle);
void destroy(IndexBufferHandle handle);
void destroy(DynamicVertexBufferHandle handle);
void destroy(DynamicIndexBufferHandle handle);

// Shaders and programs. A shader compiles when it is created; a program links when it
// is created (with the driver's log in a "gfx:" line when either fails, and the invalid
// handle). destroyShaders: the shaders go with the program.
ShaderHandle createShader(const Memory* mem, ShaderStage stage, const char* name = nullptr);
ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroyShaders = false);
ProgramHandle createProgram(ShaderHandle csh, bool destroyShaders = false);
void destroy(ShaderHandle handle);
void destroy(ProgramHandle handle);
// Live shader objects, for tests of the table's one-shader-per-program rule.
uint32_t liveShaderCount();

// Uniforms by name; the same name gives the same handle (reference counted).
UniformHandle createUniform(const char* name, UniformType type, uint16_t num = 1);
void destroy(UniformHandle handle);

// Textures. flags: kTexture* and kSampler* bits. mem may be null (contents undefined).
TextureHandle createTexture2D(uint16_t width, uint16_t height, bool hasMips, uint16_t numLayers, TextureFormat format,
                              uint64_t flags = 0, const Memory* mem = nullptr);
TextureHandle createTextureCube(uint16_t size, bool hasMips, uint16_t numLayers, TextureFormat format,
                                uint64_t flags = 0, const Memory* mem = nullptr);
// layer: array layer, or cube face (side) for a cube map.
void updateTexture2D(TextureHandle handle, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y, uint16_t width,
                     uint16_t height, const Memory* mem, uint16_t pitch = UINT16_MAX);
void destroy(TextureHandle handle);
struct TextureInfo {
  uint16_t width = 0, height = 0, numLayers = 0;
  uint8_t numMips = 0;
  bool cubeMap = false;
  TextureFormat format = TextureFormat::Count;
  uint64_t flags = 0;
};
bool getTextureInfo(TextureHandle handle, TextureInfo& out);

// Frame buffers over textures (colour attachments in order, a depth format one as depth).
struct Attachment {
  TextureHandle handle;
  uint16_t mip = 0;
  uint16_t layer = 0;
};
FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroyTextures = false);
FrameBufferHandle createFrameBuffer(uint8_t num, const Attachment* attachments, bool destroyTextures = false);
FrameBufferHandle createFrameBuffer(uint16_t width, uint16_t height, TextureFormat format, uint64_t textureFlags = 0);
TextureHandle getTexture(FrameBufferHandle handle, uint8_t attachment = 0);
void destroy(FrameBufferHandle handle);

// Asynchronous read-back. The layer owns the memory: readTexture() queues a copy of the
// texture's mip into a buffer of the layer and tells the frame number at which it is
// ready; readbackData() gives the bytes (rows of the texture's order, tightly packed)
// once frame() has returned that number, null before. releaseReadback() frees the buffer
// or cancels a read-back still under way; either way no later frame writes to it.
ReadbackHandle readTexture(TextureHandle handle, uint8_t mip = 0, uint32_t* readyFrame = nullptr);
uint8_t* readbackData(ReadbackHandle handle, uint32_t* size = nullptr);
void releaseReadback(ReadbackHandle handle);
uint32_t pendingReadbacks();

}  // namespace gfx
