#pragma once
// Inside the layer: what the front end collects while a frame is built, and the
// interface of the back ends that run it (OpenGL, recording). Not for callers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace gfx::detail {

constexpr int kMaxStreams = 4;
constexpr int kMaxStages = 8;
constexpr uint32_t kNoOffset = UINT32_MAX;

enum class BufKind : uint8_t { None = 0, Static, Dynamic, Transient };

// Every submit copies a Draw, so the members are ordered to leave no padding.
struct StreamBinding {
  uint32_t buffer = UINT32_MAX;  // back-end buffer id
  uint32_t offsetBytes = 0;      // transient memory offset
  uint32_t start = 0, num = UINT32_MAX;
  uint16_t layout = kInvalidHandle;  // VertexLayoutHandle index
  BufKind kind = BufKind::None;
};

struct IndexBinding {
  uint32_t buffer = UINT32_MAX;
  uint32_t offsetBytes = 0;
  uint32_t first = 0, num = UINT32_MAX;
  BufKind kind = BufKind::None;
  bool index32 = false;
};

struct InstanceBinding {
  uint32_t buffer = UINT32_MAX;
  uint32_t offsetBytes = 0;
  uint32_t start = 0, num = 0;
  uint16_t stride = 0;
  BufKind kind = BufKind::None;
};

struct StageBinding {
  uint8_t kind = 0;  // 0 none, 1 texture, 2 image
  uint8_t mip = 0;
  Access access = Access::Read;
  TextureFormat format = TextureFormat::Count;
  uint16_t handle = kInvalidHandle;
  uint32_t flags = UINT32_MAX;
};

struct Draw {
  uint64_t state = kStateDefault;
  uint32_t rgba = 0;
  uint32_t stencil = 0;
  uint16_t program = kInvalidHandle;
  ViewId view = 0;
  bool compute = false;
  bool hasScissor = false;
  uint16_t scissor[4] = {};
  uint32_t depth = 0;
  uint32_t transform = 0;  // index of the first matrix in Frame::matrices / 16
  uint16_t numMatrices = 1;
  uint8_t streamMask = 0;
  uint32_t numVertices = UINT32_MAX;  // without vertex streams
  uint32_t numInstances = 1;
  uint32_t uniformBegin = 0, uniformEnd = 0;  // into Frame::uniformRefs
  uint32_t numX = 1, numY = 1, numZ = 1;
  StreamBinding streams[kMaxStreams];
  IndexBinding index;
  InstanceBinding instance;
  StageBinding stages[kMaxStages];
};

struct Blit {
  ViewId view = 0;
  uint16_t dst = kInvalidHandle, src = kInvalidHandle;
  uint8_t dstMip = 0, srcMip = 0;
  uint16_t dstX = 0, dstY = 0, dstZ = 0, srcX = 0, srcY = 0, srcZ = 0;
  uint16_t width = 0, height = 0, depth = 0;
};

struct Read {
  uint16_t readback = kInvalidHandle;
  uint16_t texture = kInvalidHandle;
  uint8_t mip = 0;
};

struct ViewState {
  std::string name;
  uint16_t rect[4] = {0, 0, 1, 1};
  uint16_t scissor[4] = {0, 0, 0, 0};
  uint16_t clearFlags = 0;
  uint32_t clearRgba = 0;
  float clearDepth = 1.0f;
  uint8_t clearStencil = 0;
  ViewMode mode = ViewMode::Default;
  uint16_t frameBuffer = kInvalidHandle;
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// One step of the frame in execution order.
struct Step {
  enum Kind : uint8_t { ViewBegin, BlitStep, DrawStep } kind;
  ViewId view;
  uint32_t index;  // blit or draw index
};

struct Frame {
  std::vector<Draw> draws;
  std::vector<Blit> blits;
  std::vector<Read> reads;
  std::vector<float> matrices;
  std::vector<uint8_t> uniformValues;
  std::vector<uint32_t> uniformRefs;  // per program uniform: offset into uniformValues or kNoOffset
  const uint8_t* transientVb = nullptr;
  uint32_t transientVbUsed = 0;
  const uint8_t* transientIb = nullptr;
  uint32_t transientIbUsed = 0;
  const ViewState* views = nullptr;  // kMaxViews entries
  std::vector<Step> steps;
  uint32_t number = 0;  // the number frame() returns for this frame
};

struct ProgramInterface {
  // The names of the program's own uniforms (not the layer's u_model... set), in the
  // order the back end expects their values in Frame::uniformRefs.
  std::vector<std::string> uniforms;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual RendererType type() const = 0;
  virtual void fillCaps(Caps& caps) = 0;
  virtual void reset(uint32_t width, uint32_t height, uint32_t flags) = 0;

  // Vertex, index and instance buffers share one id space of the back end.
  virtual void createBuffer(uint32_t id, const Memory* mem, uint32_t size) = 0;
  virtual void updateBuffer(uint32_t id, uint32_t offset, const Memory* mem) = 0;
  virtual void destroyBuffer(uint32_t id) = 0;

  virtual bool createShader(uint16_t idx, ShaderStage stage, const Memory* mem, const char* name) = 0;
  virtual void destroyShader(uint16_t idx) = 0;
  // vsh is the compute shader for a compute program (fsh invalid).
  virtual bool createProgram(uint16_t idx, uint16_t vsh, uint16_t fsh, ProgramInterface& out) = 0;
  virtual void destroyProgram(uint16_t idx) = 0;

  virtual void createTexture(uint16_t idx, const TextureInfo& info, const Memory* mem) = 0;
  virtual void updateTexture(uint16_t idx, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y, uint16_t w,
                             uint16_t h, const Memory* mem, uint32_t pitch) = 0;
  virtual void destroyTexture(uint16_t idx) = 0;
  virtual bool createFrameBuffer(uint16_t idx, uint8_t num, const Attachment* attachments) = 0;
  virtual void destroyFrameBuffer(uint16_t idx) = 0;

  // Runs the frame's steps, then starts its reads. Completed reads are handed back
  // through the front end's completeReadback().
  virtual void execute(const Frame& frame, Stats& stats) = 0;
  // A read-back the caller released: the back end drops its copy (no write follows).
  virtual void cancelReadback(uint16_t idx) = 0;
};

std::unique_ptr<Backend> makeGlBackend(const Init& init);
// The process's heap keeps the memory a frame frees for the next frame (frame_memory.cpp);
// the GL back end asks for it before its context is made.
void keepFrameMemory();
std::unique_ptr<Backend> makeRecordingBackend(const Init& init);

// The front end's tables that the back ends read.
struct TextureRecord {
  TextureInfo info;
  bool alive = false;
};
const TextureRecord* textureRecord(uint16_t idx);
const VertexLayout* layoutRecord(uint16_t idx);
uint16_t frameBufferWidth(uint16_t idx);
uint16_t frameBufferHeight(uint16_t idx);
// Uniform type and count of the program's i-th uniform (after the name was resolved).
bool programUniform(uint16_t program, uint32_t i, UniformType& type, uint16_t& num);
// Hands finished read-back bytes to the caller's handle, unless it was released.
void completeReadback(uint16_t idx, const uint8_t* data, uint32_t size, uint32_t frameNumber);
uint32_t readbackSize(uint16_t idx);
// The recording back end's log of resource calls.
void recordCall(const char* what, uint16_t handle, std::string detail);

}  // namespace gfx::detail
