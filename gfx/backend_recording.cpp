// The recording back end: draws nothing, keeps every resource call (the front end keeps
// the frames' traces) and completes read-backs with zero bytes a frame later, as the GL
// back end would with pixels.

#include <string>
#include <vector>

#include "gfx/backend.h"

namespace gfx::detail {

namespace {

// The front end's resource calls become one record each through recordCall(), with a number and a
// short text of sizes. Creations report success, so the front end hands out valid handles.
class RecordingBackend final : public Backend {
 public:
  RendererType type() const override { return RendererType::Noop; }
  void fillCaps(Caps& caps) override {
    caps.rendererType = RendererType::Noop;
    // dispatch() tests kCapsCompute before it accepts work, so this flag decides whether compute
    // items appear in frames. init() sets the transient sizes and the draw limit after this call.
    caps.supported = kCapsCompute | kCapsInstancing | kCapsTexture2DArray | kCapsTextureBlit | kCapsTextureReadBack |
                     kCapsIndex32 | kCapsTextureCompareLequal | kCapsTextureCube;
    caps.homogeneousDepth = true;
    caps.originBottomLeft = true;
    caps.limits.maxViews = kMaxViews;
    caps.limits.maxTextureSize = 16384;
    caps.limits.maxTextureLayers = 2048;
    caps.limits.maxFrameBufferAttachments = 8;
    for (auto& f : caps.formats) f = kCapsFormatTexture2D | kCapsFormatFrameBuffer | kCapsFormatImageRead | kCapsFormatImageWrite;
  }
  void reset(uint32_t w, uint32_t h, uint32_t flags) override {
    recordCall("reset", kInvalidHandle, std::to_string(w) + "x" + std::to_string(h) + (flags & kResetVsync ? " vsync" : ""));
  }
  // The number recorded is the back-end buffer id, taken from one sequence shared by the four
  // buffer tables, not the idx of the caller's handle.
  void createBuffer(uint32_t id, const Memory*, uint32_t size) override {
    recordCall("createBuffer", static_cast<uint16_t>(id), std::to_string(size));
  }
  void updateBuffer(uint32_t id, uint32_t offset, const Memory* mem) override {
    recordCall("updateBuffer", static_cast<uint16_t>(id), std::to_string(offset) + "+" + std::to_string(mem->size));
  }
  void destroyBuffer(uint32_t id) override { recordCall("destroyBuffer", static_cast<uint16_t>(id), ""); }
  bool createShader(uint16_t idx, ShaderStage, const Memory*, const char* name) override {
    recordCall("createShader", idx, name);
    return true;
  }
  void destroyShader(uint16_t idx) override { recordCall("destroyShader", idx, ""); }
  // The interface stays empty, so a recorded program has no uniform names and its draws carry an
  // empty range of uniform references.
  bool createProgram(uint16_t idx, uint16_t, uint16_t, ProgramInterface&) override {
    recordCall("createProgram", idx, "");
    return true;
  }
  void destroyProgram(uint16_t idx) override { recordCall("destroyProgram", idx, ""); }
  void createTexture(uint16_t idx, const TextureInfo& info, const Memory*) override {
    recordCall("createTexture", idx,
               std::to_string(info.width) + "x" + std::to_string(info.height) + "x" + std::to_string(info.numLayers) +
                   " " + formatName(info.format));
  }
  void updateTexture(uint16_t idx, uint16_t layer, uint8_t, uint16_t, uint16_t, uint16_t w, uint16_t h, const Memory*,
                     uint32_t) override {
    recordCall("updateTexture", idx, std::to_string(layer) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void destroyTexture(uint16_t idx) override { recordCall("destroyTexture", idx, ""); }
  bool createFrameBuffer(uint16_t idx, uint8_t num, const Attachment*) override {
    recordCall("createFrameBuffer", idx, std::to_string(num));
    return true;
  }
  void destroyFrameBuffer(uint16_t idx) override { recordCall("destroyFrameBuffer", idx, ""); }

  void execute(const Frame& frame, Stats& stats) override {
    // Earlier reads are finished before this frame's are taken on, or a read would complete in the
    // frame that started it. A read asked for while frameNumber() is 4 is collected in frame 5 and
    // completed in frame 6, its ready frame.
    for (uint16_t r : inFlight_) {
      std::vector<uint8_t> zeros(readbackSize(r), 0);
      completeReadback(r, zeros.data(), static_cast<uint32_t>(zeros.size()), frame.number);
    }
    inFlight_.clear();
    for (const Read& r : frame.reads) {
      // releaseReadback() marks reads given up before the frame ran with kInvalidHandle.
      if (r.readback != kInvalidHandle) inFlight_.push_back(r.readback);
    }
    stats.gpuTimerFreq = 0;
  }
  void cancelReadback(uint16_t idx) override {
    // The front end reuses the index at once. Left here, it would complete the next owner's read a
    // frame early.
    std::erase(inFlight_, idx);
    recordCall("cancelReadback", idx, "");
  }

 private:
  std::vector<uint16_t> inFlight_;
};

}  // namespace

std::unique_ptr<Backend> makeRecordingBackend(const Init&) { return std::make_unique<RecordingBackend>(); }

}  // namespace gfx::detail
