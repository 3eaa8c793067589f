// The front end of the layer: handle tables, the frame being built, the sort at
// frame() and the deferred destruction. The back ends only see finished frames.
//
// Sections: handle pools; resource tables; state; life cycle; views; draw state;
// submit and sort; buffers; shaders and programs; uniforms; textures and frame buffers;
// read-backs; recording and trace.

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/clock.h"
#include "core/log.h"
#include "gfx/backend.h"
#include "gfx/recording.h"

namespace gfx {

namespace {


using detail::BufKind;
using detail::Draw;
using detail::Frame;
using detail::Step;

// Handle pools: indexes are reused after the frame that freed them.
class Pool {
 public:
  // The default limit gives indexes 0 to 65533, so the cast to uint16_t in alloc() loses nothing.
  explicit Pool(uint32_t max = 0xfffe) : max_(max) {}
  // Freed indexes go out first, the latest freed before the others. A full pool answers
  // kInvalidHandle, which callers test before they touch a table.
  uint16_t alloc() {
    if (!free_.empty()) {
      const uint16_t i = free_.back();
      free_.pop_back();
      return i;
    }
    if (next_ >= max_) return kInvalidHandle;
    return static_cast<uint16_t>(next_++);
  }
  // An index must be released once per alloc(), or two owners would share it. The records' alive
  // flags, reference counts and states see to that.
  void release(uint16_t i) { free_.push_back(i); }
  uint32_t highWater() const { return next_; }
  void clear() {
    free_.clear();
    next_ = 0;
  }

 private:
  uint32_t max_;
  uint32_t next_ = 0;
  std::vector<uint16_t> free_;
};

// Grows the table until index i exists: index 5 in an empty table makes six records. Growth can
// move the records, so a reference into the table holds only until the next slot() call on it.
template <class T>
T& slot(std::vector<T>& v, uint16_t i) {
  if (i >= v.size()) v.resize(i + 1u);
  return v[i];
}

// storage owns the bytes of alloc() and copy() and stays null for makeRef(), so deleting a block
// does not free memory the caller lent.
struct MemoryBlock : Memory {
  std::unique_ptr<uint8_t[]> storage;
};

// The downcast holds because alloc(), copy() and makeRef() create MemoryBlock objects. Memory
// built in another way must not come here.
void release(const Memory* mem) { delete static_cast<const MemoryBlock*>(mem); }

// buffer is the back end's id, which the four tables draw from one sequence, so it can differ from
// the record's own index. size is in bytes; counts of vertices or indexes are derived from it with
// the layout's stride or the kBufferIndex32 flag.
struct BufferRecord {
  bool alive = false;
  uint32_t buffer = UINT32_MAX;
  uint16_t layout = kInvalidHandle;
  uint32_t size = 0;
  uint16_t flags = 0;
};

struct ShaderRecord {
  bool alive = false;
  ShaderStage stage = ShaderStage::Vertex;
  std::string name;
};

// uniformNames comes from the back end when the program links, and uniforms runs parallel to it. A
// compute program keeps its shader in vsh and leaves fsh invalid.
struct ProgramRecord {
  bool alive = false;
  bool compute = false;
  uint16_t vsh = kInvalidHandle, fsh = kInvalidHandle;
  bool destroyShaders = false;
  std::vector<std::string> uniformNames;
  std::vector<uint16_t> uniforms;  // resolved handles, kInvalidHandle until created
};

// value holds num elements as plain floats, and refs counts the createUniform() calls for the
// name. gen is the frameGen in which value was last copied into the frame, and frameOffset is
// where that copy lies; gen 0 makes the next draw copy it again.
struct UniformRecord {
  bool alive = false;
  std::string name;
  UniformType type = UniformType::Vec4;
  uint16_t num = 1;
  uint32_t refs = 0;
  std::vector<float> value;
  bool everSet = false;
  uint32_t gen = 0;
  uint32_t frameOffset = 0;
};

struct FrameBufferRecord {
  bool alive = false;
  std::vector<Attachment> attachments;
  bool destroyTextures = false;
  uint16_t width = 0, height = 0;
};

// readTexture() makes a record Queued, frame() turns it Pending just before the back end runs,
// completeReadback() makes it Ready, and releaseReadback() brings it back to Free from any of
// these.
struct ReadbackRecord {
  enum State : uint8_t { Free, Queued, Pending, Ready } state = Free;
  std::vector<uint8_t> data;
  uint32_t size = 0;
  uint32_t ready = 0;
};

// The number of floats in one element. A sampler is one float because setTexture() stores the
// stage number as its value.
uint32_t componentsOf(UniformType t) {
  switch (t) {
    case UniformType::Sampler: return 1;
    case UniformType::Vec4: return 4;
    case UniformType::Mat3: return 9;
    case UniformType::Mat4: return 16;
  }
  return 4;
}

enum class Deferred : uint8_t { VertexBuffer, IndexBuffer, DynVertexBuffer, DynIndexBuffer, Shader, Program, Texture, FrameBuffer };

struct State {
  std::unique_ptr<detail::Backend> backend;
  Init init;
  Caps caps;
  Stats stats;
  uint32_t frameNumber = 0;
  // Starts at 1 so that it differs from the gen 0 of a uniform not yet copied.
  uint32_t frameGen = 1;

  Pool layoutPool, vbPool, ibPool, dvbPool, dibPool, shaderPool, programPool, uniformPool, texturePool, fbPool,
      readbackPool;
  uint32_t nextBuffer = 0;
  std::vector<uint32_t> freeBuffers;
  std::vector<VertexLayout> layouts;
  std::unordered_map<uint32_t, uint16_t> layoutByHash;
  std::vector<BufferRecord> vbs, ibs, dvbs, dibs;
  std::vector<ShaderRecord> shaders;
  // Falls in runDeferred(), not in destroy(), so a shader waiting for the end of its frame still
  // counts.
  uint32_t liveShaders = 0;
  std::vector<ProgramRecord> programs;
  std::vector<UniformRecord> uniforms;
  std::unordered_map<std::string, uint16_t> uniformByName;
  std::vector<detail::TextureRecord> textures;
  std::vector<FrameBufferRecord> fbs;
  std::vector<ReadbackRecord> readbacks;

  // Objects destroyed during the frame, in the order of the calls. Their indexes and back-end
  // objects stay reserved until runDeferred().
  std::vector<std::pair<Deferred, uint16_t>> deferred;
  std::vector<uint32_t> freedBuffersThisFrame;

  detail::ViewState views[kMaxViews];
  ViewId order[kMaxViews];
  bool touched[kMaxViews] = {};
  uint32_t submitted[kMaxViews] = {};  // draws of the frame being built, by view

  Frame frame;
  // The draw under construction. The setters change it, pushDraw() copies it into the frame, and
  // parts not discarded afterwards carry over to the next submit.
  Draw cur;
  std::unique_ptr<uint8_t[]> tvb, tib;
  uint32_t tvbUsed = 0, tibUsed = 0;
  std::vector<uint64_t> keys;
  std::vector<uint64_t> keyScratch;
  std::vector<uint32_t> blitsOfView[kMaxViews];
  std::vector<ViewId> blitViews;
  bool overflowLogged = false;

  bool trace = false;
  RecordedFrame lastTrace;
  Recording recording;
};

State* s = nullptr;
Recording emptyRecording;
RecordedFrame emptyTrace;

// 4194304 draws fit the 24 bits that the sort key leaves for the draw index. A limit above 2^24
// would let the index spill into the depth or program bits.
constexpr uint32_t kMaxDrawsPerFrame = 1u << 22;

void resetDrawState(uint8_t flags) {
  Draw& d = s->cur;
  if (flags & kDiscardState) {
    d.state = kStateDefault;
    d.rgba = 0;
    d.stencil = 0;
    d.hasScissor = false;
  }
  if (flags & kDiscardTransform) {
    // Matrix 0 of a frame is the identity put there by beginFrameData(), so a draw without
    // setTransform() uses it.
    d.transform = 0;
    d.numMatrices = 1;
  }
  if (flags & kDiscardVertexStreams) {
    d.streamMask = 0;
    for (auto& st : d.streams) st = {};
    d.numVertices = UINT32_MAX;
  }
  if (flags & kDiscardIndexBuffer) d.index = {};
  if (flags & kDiscardInstanceData) {
    d.instance = {};
    d.numInstances = 1;
  }
  if (flags & kDiscardBindings) {
    for (auto& b : d.stages) b = {};
  }
}

// Empties the per-frame lists but keeps their capacity. Called by init() and at the end of
// frame(), when the back end and the trace are done with the old contents.
void beginFrameData() {
  Frame& f = s->frame;
  f.draws.clear();
  f.blits.clear();
  f.reads.clear();
  f.matrices.assign({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  f.uniformValues.clear();
  f.uniformRefs.clear();
  f.steps.clear();
  s->tvbUsed = 0;
  s->tibUsed = 0;
  for (ViewId v : s->blitViews) s->blitsOfView[v].clear();
  s->blitViews.clear();
  std::fill(std::begin(s->touched), std::end(s->touched), false);
  std::fill(std::begin(s->submitted), std::end(s->submitted), 0u);
  // The uniform values were cleared above, so their saved offsets are void. The new generation
  // makes pushDraw() copy a value again on its first use in the frame.
  ++s->frameGen;
}

uint32_t allocBuffer() {
  if (!s->freeBuffers.empty()) {
    const uint32_t b = s->freeBuffers.back();
    s->freeBuffers.pop_back();
    return b;
  }
  return s->nextBuffer++;
}

// Layouts with equal hashes share one handle. Layouts are not released before shutdown(), which is
// why layoutRecord() needs no alive flag.
uint16_t layoutHandleFor(const VertexLayout& layout) {
  auto it = s->layoutByHash.find(layout.hash());
  if (it != s->layoutByHash.end()) return it->second;
  const uint16_t i = s->layoutPool.alloc();
  if (i == kInvalidHandle) return i;
  slot(s->layouts, i) = layout;
  s->layoutByHash.emplace(layout.hash(), i);
  return i;
}

// Names without a uniform get kInvalidHandle but keep their place, since programUniform() and the
// frame's uniform references both go by position.
void resolveProgramUniforms(ProgramRecord& p) {
  p.uniforms.resize(p.uniformNames.size(), kInvalidHandle);
  for (size_t i = 0; i < p.uniformNames.size(); ++i) {
    auto it = s->uniformByName.find(p.uniformNames[i]);
    p.uniforms[i] = it == s->uniformByName.end() ? kInvalidHandle : it->second;
  }
}

void resolveAllPrograms() {
  for (auto& p : s->programs) {
    if (p.alive) resolveProgramUniforms(p);
  }
}

// In frame() this runs after the back end has drawn, so draws that name a destroyed object still
// find it. Wiping the record and releasing the index together, here, keeps a new object from
// taking an index the frame still uses.
void runDeferred() {
  for (auto [kind, idx] : s->deferred) {
    switch (kind) {
      case Deferred::VertexBuffer:
      case Deferred::IndexBuffer:
      case Deferred::DynVertexBuffer:
      case Deferred::DynIndexBuffer: {
        auto& table = kind == Deferred::VertexBuffer ? s->vbs
                      : kind == Deferred::IndexBuffer ? s->ibs
                      : kind == Deferred::DynVertexBuffer ? s->dvbs
                                                          : s->dibs;
        auto& pool = kind == Deferred::VertexBuffer ? s->vbPool
                     : kind == Deferred::IndexBuffer ? s->ibPool
                     : kind == Deferred::DynVertexBuffer ? s->dvbPool
                                                         : s->dibPool;
        s->backend->destroyBuffer(table[idx].buffer);
        s->freeBuffers.push_back(table[idx].buffer);
        table[idx] = {};
        pool.release(idx);
        break;
      }
      case Deferred::Shader:
        s->backend->destroyShader(idx);
        s->shaders[idx] = {};
        --s->liveShaders;
        s->shaderPool.release(idx);
        break;
      case Deferred::Program:
        s->backend->destroyProgram(idx);
        s->programs[idx] = {};
        s->programPool.release(idx);
        break;
      case Deferred::Texture:
        s->backend->destroyTexture(idx);
        s->textures[idx] = {};
        s->texturePool.release(idx);
        break;
      case Deferred::FrameBuffer:
        s->backend->destroyFrameBuffer(idx);
        s->fbs[idx] = {};
        s->fbPool.release(idx);
        break;
    }
  }
  s->deferred.clear();
}

// Describes the frame in the order it ran, one item per step. It must run before beginFrameData(),
// which empties the steps, draws and matrices it reads.
void buildTrace(RecordedFrame& out) {
  const Frame& f = s->frame;
  out.number = f.number;
  out.items.clear();
  out.viewsRun.clear();
  out.reads = 0;
  for (const auto& r : f.reads) out.reads += r.readback != kInvalidHandle;
  for (const Step& st : f.steps) {
    TracedItem t;
    t.view = st.view;
    if (st.kind == Step::ViewBegin) {
      t.kind = TracedItem::View;
      t.frameBuffer = s->views[st.view].frameBuffer;
      t.clearFlags = s->views[st.view].clearFlags;
      out.viewsRun.push_back(st.view);
    } else if (st.kind == Step::BlitStep) {
      t.kind = TracedItem::Blit;
      t.seq = st.index;
      t.textures[0] = f.blits[st.index].dst;
      t.textures[1] = f.blits[st.index].src;
    } else {
      const Draw& d = f.draws[st.index];
      t.kind = d.compute ? TracedItem::Compute : TracedItem::Draw;
      t.program = d.program;
      t.seq = st.index;
      t.depth = d.depth;
      t.state = d.state;
      t.numIndices = d.index.kind == BufKind::None ? 0 : d.index.num;
      t.numVertices = d.numVertices;
      t.numInstances = d.numInstances;
      for (int i = 0; i < 8; ++i) t.textures[i] = d.stages[i].kind ? d.stages[i].handle : kInvalidHandle;
      if (d.numMatrices > 0 && (size_t(d.transform) + 1) * 16 <= f.matrices.size())
        std::copy_n(f.matrices.begin() + ptrdiff_t(d.transform) * 16, 16, t.transform);
    }
    out.items.push_back(t);
  }
}

}  // namespace

namespace detail {

// Answers null from destroy() on, even though the slot keeps its contents until runDeferred(), so
// a destroyed texture can no longer be bound, blitted or read.
const TextureRecord* textureRecord(uint16_t idx) {
  if (s == nullptr || idx >= s->textures.size() || !s->textures[idx].alive) return nullptr;
  return &s->textures[idx];
}
const VertexLayout* layoutRecord(uint16_t idx) {
  if (s == nullptr || idx >= s->layouts.size()) return nullptr;
  return &s->layouts[idx];
}
uint16_t frameBufferWidth(uint16_t idx) { return s != nullptr && idx < s->fbs.size() ? s->fbs[idx].width : 0; }
uint16_t frameBufferHeight(uint16_t idx) { return s != nullptr && idx < s->fbs.size() ? s->fbs[idx].height : 0; }
// i counts the names the back end reported at link time, the same order as the offsets between a
// draw's uniformBegin and uniformEnd. A name that no uniform was created for also gives false.
bool programUniform(uint16_t program, uint32_t i, UniformType& type, uint16_t& num) {
  if (s == nullptr || program >= s->programs.size()) return false;
  const ProgramRecord& p = s->programs[program];
  if (i >= p.uniforms.size() || p.uniforms[i] == kInvalidHandle) return false;
  const UniformRecord& u = s->uniforms[p.uniforms[i]];
  type = u.type;
  num = u.num;
  return true;
}
// Data for a record that is not Pending is dropped, so an answer for a freed record changes
// nothing. Short data is filled up with zeros and long data is cut, so readbackData() can promise
// size bytes.
void completeReadback(uint16_t idx, const uint8_t* data, uint32_t size, uint32_t frameNumber) {
  if (s == nullptr || idx >= s->readbacks.size()) return;
  ReadbackRecord& r = s->readbacks[idx];
  if (r.state != ReadbackRecord::Pending) return;
  r.data.assign(data, data + std::min(size, r.size));
  r.data.resize(r.size);
  r.state = ReadbackRecord::Ready;
  (void)frameNumber;
}
uint32_t readbackSize(uint16_t idx) {
  return s != nullptr && idx < s->readbacks.size() ? s->readbacks[idx].size : 0;
}

}  // namespace detail

// Life cycle.

bool init(const Init& in) {
  if (s != nullptr) return false;
  auto st = std::make_unique<State>();
  // s must be set before the back end is made and asked for its caps, because recordCall() and the
  // record lookups work through it. The unique_ptr keeps ownership until the end of init(), so the
  // early return below frees the state.
  s = st.get();
  s->init = in;
  s->backend = in.backend == Backend::Recording ? detail::makeRecordingBackend(in) : detail::makeGlBackend(in);
  if (!s->backend) {
    s = nullptr;
    return false;
  }
  s->caps = Caps{};
  s->backend->fillCaps(s->caps);
  // These three limits belong to the front end and replace whatever the back end wrote, so they
  // have to come after fillCaps().
  s->caps.limits.transientVbSize = in.transientVbBytes;
  s->caps.limits.transientIbSize = in.transientIbBytes;
  s->caps.limits.maxDrawCalls = kMaxDrawsPerFrame;
  s->tvb = std::make_unique<uint8_t[]>(in.transientVbBytes);
  s->tib = std::make_unique<uint8_t[]>(in.transientIbBytes);
  for (uint16_t i = 0; i < kMaxViews; ++i) s->order[i] = i;
  s->stats.width = in.width;
  s->stats.height = in.height;
  resetDrawState(kDiscardAll);
  beginFrameData();
  st.release();
  return true;
}

void shutdown() {
  if (s == nullptr) return;
  // Queued destructions go to the back end first. The back end is then destroyed while s is still
  // set, since its own clean-up may look up records through s.
  runDeferred();
  s->backend.reset();
  delete s;
  s = nullptr;
}

bool isInitialized() { return s != nullptr; }

void reset(uint32_t width, uint32_t height, uint32_t flags) {
  if (s == nullptr) return;
  s->stats.width = width;
  s->stats.height = height;
  s->backend->reset(width, height, flags);
}

RendererType getRendererType() { return s == nullptr ? RendererType::Noop : s->backend->type(); }
const Caps* getCaps() { return s == nullptr ? nullptr : &s->caps; }
const Stats* getStats() { return s == nullptr ? nullptr : &s->stats; }
uint32_t frameNumber() { return s == nullptr ? 0 : s->frameNumber; }

// The bytes start as zero. The result belongs to the create or update call that takes it, which
// releases it on failure too. Size 0 still allocates a byte, so data is not null.
const Memory* alloc(uint32_t size) {
  auto* m = new MemoryBlock;
  m->storage = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
  m->data = m->storage.get();
  m->size = size;
  return m;
}
const Memory* copy(const void* data, uint32_t size) {
  const Memory* m = alloc(size);
  if (size > 0 && data != nullptr) std::memcpy(m->data, data, size);
  return m;
}
// Nothing is copied: the bytes must stay readable and unchanged until the call that takes the
// result has returned.
const Memory* makeRef(const void* data, uint32_t size) {
  auto* m = new MemoryBlock;
  m->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  m->size = size;
  return m;
}

// Views.

void setViewName(ViewId id, const char* name) {
  if (s != nullptr && id < kMaxViews) s->views[id].name = name == nullptr ? "" : name;
}
const char* getViewName(ViewId id) { return s != nullptr && id < kMaxViews ? s->views[id].name.c_str() : ""; }
void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (s == nullptr || id >= kMaxViews) return;
  auto& r = s->views[id].rect;
  r[0] = x;
  r[1] = y;
  r[2] = std::max<uint16_t>(w, 1);
  r[3] = std::max<uint16_t>(h, 1);
}
void setViewScissor(ViewId id, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (s == nullptr || id >= kMaxViews) return;
  auto& r = s->views[id].scissor;
  r[0] = x;
  r[1] = y;
  r[2] = w;
  r[3] = h;
}
void setViewClear(ViewId id, uint16_t flags, uint32_t rgba, float depth, uint8_t stencil) {
  if (s == nullptr || id >= kMaxViews) return;
  auto& v = s->views[id];
  v.clearFlags = flags;
  v.clearRgba = rgba;
  v.clearDepth = depth;
  v.clearStencil = stencil;
}
void setViewMode(ViewId id, ViewMode mode) {
  if (s != nullptr && id < kMaxViews) s->views[id].mode = mode;
}
void setViewFrameBuffer(ViewId id, FrameBufferHandle h) {
  if (s != nullptr && id < kMaxViews) s->views[id].frameBuffer = h.idx;
}
void setViewTransform(ViewId id, const float* view, const float* proj) {
  if (s == nullptr || id >= kMaxViews) return;
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(s->views[id].view, view ? view : kIdentity, sizeof(kIdentity));
  std::memcpy(s->views[id].proj, proj ? proj : kIdentity, sizeof(kIdentity));
}
// Null ids restore the ascending order. Otherwise num places from first on are replaced, as far as
// kMaxViews reaches: first 2 and num 3 fill places 2, 3 and 4. Ids out of range become view 0.
void setViewOrder(ViewId first, uint16_t num, const ViewId* ids) {
  if (s == nullptr) return;
  if (ids == nullptr) {
    for (uint16_t i = 0; i < kMaxViews; ++i) s->order[i] = i;
    return;
  }
  const uint32_t end = std::min<uint32_t>(kMaxViews, uint32_t(first) + num);
  for (uint32_t i = first; i < end; ++i) s->order[i] = ids[i - first] < kMaxViews ? ids[i - first] : 0;
}
// A touched view gets its ViewBegin step in frame() even with neither draws nor blits.
void touch(ViewId id) {
  if (s != nullptr && id < kMaxViews) s->touched[id] = true;
}

uint32_t submittedDraws(ViewId id) { return s != nullptr && id < kMaxViews ? s->submitted[id] : 0; }

// Draw state.

void setState(uint64_t state, uint32_t rgba) {
  if (s == nullptr) return;
  s->cur.state = state;
  s->cur.rgba = rgba;
}
void setStencil(uint32_t front, uint32_t) {
  if (s != nullptr) s->cur.stencil = front;
}
void setScissor(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (s == nullptr) return;
  s->cur.hasScissor = true;
  s->cur.scissor[0] = x;
  s->cur.scissor[1] = y;
  s->cur.scissor[2] = w;
  s->cur.scissor[3] = h;
}
// Appends the matrices to the frame and points the draw at the first. With the identity at 0, the
// first call in a frame returns 1; if that one had num 3, the next returns 4. Bad arguments return
// 0 and leave the draw's transform alone.
uint32_t setTransform(const float* mtx, uint16_t num) {
  if (s == nullptr || mtx == nullptr || num == 0) return 0;
  auto& m = s->frame.matrices;
  const uint32_t index = static_cast<uint32_t>(m.size() / 16);
  m.insert(m.end(), mtx, mtx + 16u * num);
  s->cur.transform = index;
  s->cur.numMatrices = num;
  return index;
}
void setUniform(UniformHandle h, const void* value, uint16_t num) {
  if (s == nullptr || !h.valid() || h.idx >= s->uniforms.size() || value == nullptr) return;
  UniformRecord& u = s->uniforms[h.idx];
  if (!u.alive) return;
  // Two elements of a Vec4 array copy 8 floats. Elements past num keep their old values, and input
  // past the uniform's own count is ignored.
  const uint32_t n = std::min<uint32_t>(num, u.num) * componentsOf(u.type);
  std::memcpy(u.value.data(), value, n * sizeof(float));
  u.everSet = true;
  // Draws already submitted keep the offset of the old copy; gen 0 makes the next draw that uses
  // the uniform store a new one.
  u.gen = 0;
}

namespace {
// Fills one stream of the current draw and its bit in streamMask. A missing or destroyed buffer
// unbinds the stream. Transient data has no record, so its layout and count come from the caller.
void setStream(uint8_t stream, BufKind kind, const BufferRecord* rec, uint32_t offsetBytes, uint16_t layout,
               uint32_t start, uint32_t num) {
  if (stream >= detail::kMaxStreams) return;
  auto& st = s->cur.streams[stream];
  if (kind != BufKind::Transient && (rec == nullptr || !rec->alive)) {
    st = {};
    s->cur.streamMask = static_cast<uint8_t>(s->cur.streamMask & ~(1u << stream));
    return;
  }
  st.kind = kind;
  st.buffer = rec ? rec->buffer : UINT32_MAX;
  st.layout = rec ? rec->layout : layout;
  st.offsetBytes = offsetBytes;
  st.start = start;
  const VertexLayout* l = detail::layoutRecord(st.layout);
  uint32_t avail = 0;
  if (kind == BufKind::Transient) {
    avail = num;
    st.num = num;
  } else {
    // Cuts the range to the vertices behind start: 440 bytes at stride 44 hold 10, so start 4
    // leaves 6. A start past the end, or an unknown stride, leaves 0.
    avail = l && l->stride() ? rec->size / l->stride() : 0;
    avail = avail > start ? avail - start : 0;
    st.num = std::min(num, avail);
  }
  s->cur.streamMask = static_cast<uint8_t>(s->cur.streamMask | (1u << stream));
}
}  // namespace

void setVertexBuffer(uint8_t stream, VertexBufferHandle h, uint32_t start, uint32_t num) {
  if (s == nullptr) return;
  const BufferRecord* r = h.valid() && h.idx < s->vbs.size() ? &s->vbs[h.idx] : nullptr;
  setStream(stream, BufKind::Static, r, 0, kInvalidHandle, start, num);
}
void setVertexBuffer(uint8_t stream, DynamicVertexBufferHandle h, uint32_t start, uint32_t num) {
  if (s == nullptr) return;
  const BufferRecord* r = h.valid() && h.idx < s->dvbs.size() ? &s->dvbs[h.idx] : nullptr;
  setStream(stream, BufKind::Dynamic, r, 0, kInvalidHandle, start, num);
}
void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t start, uint32_t num) {
  if (s == nullptr || tvb == nullptr || tvb->stride == 0) return;
  const uint32_t count = tvb->size / tvb->stride;
  // Keeps count - start from wrapping below zero; a start past the end binds an empty range.
  if (start > count) start = count;
  setStream(stream, BufKind::Transient, nullptr, tvb->offset, tvb->layoutHandle.idx, start,
            std::min(num, count - start));
}
void setVertexCount(uint32_t num) {
  if (s == nullptr) return;
  s->cur.numVertices = num;
  s->cur.streamMask = 0;
}
namespace {
// The index range of a draw, clamped to what the buffer holds.
void setIndex(BufKind kind, uint32_t buffer, bool index32, uint32_t sizeBytes, uint32_t offsetBytes,
              uint32_t first, uint32_t num) {
  auto& ib = s->cur.index;
  ib.kind = kind;
  ib.buffer = buffer;
  ib.index32 = index32;
  // Twelve bytes of 16-bit indexes are 6, so first 4 and num 6 become first 4 and num 2. Clamping
  // first before num keeps the subtraction from wrapping.
  const uint32_t count = sizeBytes / (index32 ? 4 : 2);
  ib.first = std::min(first, count);
  ib.num = std::min(num, count - ib.first);
  ib.offsetBytes = offsetBytes;
}
// idx is 32 bits wide so that callers can pass UINT32_MAX for an invalid handle, which fails the
// size test. The draw is then left with no index buffer.
void setIndexFrom(BufKind kind, const std::vector<BufferRecord>& records, uint32_t idx, uint32_t first,
                  uint32_t num) {
  if (idx >= records.size() || !records[idx].alive) {
    s->cur.index = {};
    return;
  }
  const BufferRecord& r = records[idx];
  setIndex(kind, r.buffer, (r.flags & kBufferIndex32) != 0, r.size, 0, first, num);
}
}  // namespace

void setIndexBuffer(IndexBufferHandle h, uint32_t first, uint32_t num) {
  if (s == nullptr) return;
  setIndexFrom(BufKind::Static, s->ibs, h.valid() ? h.idx : UINT32_MAX, first, num);
}
void setIndexBuffer(DynamicIndexBufferHandle h, uint32_t first, uint32_t num) {
  if (s == nullptr) return;
  setIndexFrom(BufKind::Dynamic, s->dibs, h.valid() ? h.idx : UINT32_MAX, first, num);
}
void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t first, uint32_t num) {
  if (s == nullptr || tib == nullptr) return;
  setIndex(BufKind::Transient, UINT32_MAX, !tib->isIndex16, tib->size, tib->offset, first, num);
}
void setInstanceDataBuffer(const InstanceDataBuffer* idb, uint32_t start, uint32_t num) {
  if (s == nullptr || idb == nullptr) return;
  auto& in = s->cur.instance;
  in.kind = BufKind::Transient;
  in.buffer = UINT32_MAX;
  in.stride = idb->stride;
  in.offsetBytes = idb->offset;
  in.start = std::min(start, idb->num);
  in.num = std::min(num, idb->num - in.start);
  s->cur.numInstances = in.num;
}
namespace {
// A missing or destroyed buffer gives 0 instances, not the default of 1, so the draw does not fall
// back to a single instance without data. Otherwise size over stride limits the range: 640 bytes
// at stride 64 hold 10.
void setInstanceFrom(BufKind kind, const BufferRecord* r, uint32_t start, uint32_t num) {
  auto& in = s->cur.instance;
  if (r == nullptr || !r->alive) {
    in = {};
    s->cur.numInstances = 0;
    return;
  }
  const VertexLayout* l = detail::layoutRecord(r->layout);
  const uint16_t stride = l ? l->stride() : 0;
  const uint32_t count = stride ? r->size / stride : 0;
  in.kind = kind;
  in.buffer = r->buffer;
  in.stride = stride;
  in.offsetBytes = 0;
  in.start = std::min(start, count);
  in.num = std::min(num, count - in.start);
  s->cur.numInstances = in.num;
}
}  // namespace
void setInstanceDataBuffer(DynamicVertexBufferHandle h, uint32_t start, uint32_t num) {
  if (s == nullptr) return;
  setInstanceFrom(BufKind::Dynamic, h.valid() && h.idx < s->dvbs.size() ? &s->dvbs[h.idx] : nullptr, start, num);
}
void setInstanceDataBuffer(VertexBufferHandle h, uint32_t start, uint32_t num) {
  if (s == nullptr) return;
  setInstanceFrom(BufKind::Static, h.valid() && h.idx < s->vbs.size() ? &s->vbs[h.idx] : nullptr, start, num);
}
void setInstanceCount(uint32_t num) {
  if (s == nullptr) return;
  s->cur.instance = {};
  s->cur.numInstances = num;
}
void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle h, uint32_t flags) {
  if (s == nullptr || stage >= detail::kMaxStages) return;
  auto& b = s->cur.stages[stage];
  // Emptied first, so an invalid or destroyed texture leaves the stage unbound and not with its
  // former texture.
  b = {};
  if (!h.valid() || detail::textureRecord(h.idx) == nullptr) return;
  b.kind = 1;
  b.handle = h.idx;
  b.flags = flags;
  const float v = stage;
  setUniform(sampler, &v, 1);
}
// Images and textures share the stages: an image bound to stage 2 replaces a texture there. kind
// tells them apart, 1 for a texture and 2 for an image. TextureFormat::Count stands for the
// texture's own format.
void setImage(uint8_t stage, TextureHandle h, uint8_t mip, Access access, TextureFormat format) {
  if (s == nullptr || stage >= detail::kMaxStages) return;
  auto& b = s->cur.stages[stage];
  b = {};
  const detail::TextureRecord* t = h.valid() ? detail::textureRecord(h.idx) : nullptr;
  if (t == nullptr) return;
  b.kind = 2;
  b.handle = h.idx;
  b.mip = mip;
  b.access = access;
  b.format = format == TextureFormat::Count ? t->info.format : format;
}

void discard(uint8_t flags) {
  if (s != nullptr) resetDrawState(flags);
}

namespace {
// Freezes the current draw into the frame. Callers have checked the view and the program, so both
// index their tables without a test here.
void pushDraw(ViewId id, ProgramHandle program, uint32_t depth, bool compute) {
  Frame& f = s->frame;
  if (f.draws.size() >= kMaxDrawsPerFrame) {
    if (!s->overflowLogged) core::logLine("gfx: more than %u submits in a frame, the rest are dropped", kMaxDrawsPerFrame);
    s->overflowLogged = true;
    return;
  }
  Draw& d = f.draws.emplace_back(s->cur);
  ++s->submitted[id];
  d.view = id;
  d.program = program.idx;
  d.depth = depth;
  d.compute = compute;
  // The references run parallel to the program's uniform list, with kNoOffset for a uniform that
  // was not created or not set.
  d.uniformBegin = static_cast<uint32_t>(f.uniformRefs.size());
  const ProgramRecord& p = s->programs[program.idx];
  for (uint16_t uh : p.uniforms) {
    uint32_t off = detail::kNoOffset;
    if (uh != kInvalidHandle) {
      UniformRecord& u = s->uniforms[uh];
      if (u.everSet) {
        // Draws that use an unchanged value share one copy. If a Vec4 is the frame's first value,
        // two draws with it both get offset 0; after setUniform() the third gets a new copy at
        // offset 16.
        if (u.gen != s->frameGen) {
          u.frameOffset = static_cast<uint32_t>(f.uniformValues.size());
          const auto* bytes = reinterpret_cast<const uint8_t*>(u.value.data());
          f.uniformValues.insert(f.uniformValues.end(), bytes, bytes + u.value.size() * sizeof(float));
          u.gen = s->frameGen;
        }
        off = u.frameOffset;
      }
    }
    f.uniformRefs.push_back(off);
  }
  d.uniformEnd = static_cast<uint32_t>(f.uniformRefs.size());
}
bool programOk(ProgramHandle p, bool compute) {
  return p.valid() && p.idx < s->programs.size() && s->programs[p.idx].alive && s->programs[p.idx].compute == compute;
}
}  // namespace

void submit(ViewId id, ProgramHandle program, uint32_t depth, uint8_t discardFlags) {
  if (s == nullptr) return;
  // An invalid program draws nothing; the bindings are still discarded as asked.
  if (id < kMaxViews && programOk(program, false)) pushDraw(id, program, depth, false);
  resetDrawState(discardFlags);
}

void dispatch(ViewId id, ProgramHandle program, uint32_t x, uint32_t y, uint32_t z, uint8_t discardFlags) {
  if (s == nullptr) return;
  if (id < kMaxViews && programOk(program, true) && s->caps.supported & kCapsCompute) {
    // Zero groups count as 1. No discard flag clears these three, so they are set anew for each
    // accepted dispatch.
    s->cur.numX = std::max(1u, x);
    s->cur.numY = std::max(1u, y);
    s->cur.numZ = std::max(1u, z);
    pushDraw(id, program, 0, true);
  }
  resetDrawState(discardFlags);
}

void blit(ViewId id, TextureHandle dst, uint8_t dstMip, uint16_t dstX, uint16_t dstY, uint16_t dstZ,
          TextureHandle src, uint8_t srcMip, uint16_t srcX, uint16_t srcY, uint16_t srcZ, uint16_t w, uint16_t h,
          uint16_t d) {
  if (s == nullptr || id >= kMaxViews) return;
  const detail::TextureRecord* ts = detail::textureRecord(src.idx);
  const detail::TextureRecord* td = detail::textureRecord(dst.idx);
  if (ts == nullptr || td == nullptr) return;
  // The region is clipped to both mips.
  auto mipSize = [](uint16_t v, uint8_t mip) { return static_cast<uint16_t>(std::max(1, v >> mip)); };
  // Sizes halve per level, rounding down, and stop at 1: width 100 at mip 3 is 12.
  const uint16_t sw = mipSize(ts->info.width, srcMip), sh = mipSize(ts->info.height, srcMip);
  const uint16_t dw = mipSize(td->info.width, dstMip), dh = mipSize(td->info.height, dstMip);
  // A corner outside its mip leaves nothing to copy. Past this test the four differences below are
  // at least 1.
  if (srcX >= sw || srcY >= sh || dstX >= dw || dstY >= dh) return;
  detail::Blit b;
  b.view = id;
  b.dst = dst.idx;
  b.src = src.idx;
  b.dstMip = dstMip;
  b.srcMip = srcMip;
  b.dstX = dstX;
  b.dstY = dstY;
  b.dstZ = dstZ;
  b.srcX = srcX;
  b.srcY = srcY;
  b.srcZ = srcZ;
  // The tightest of three limits wins: for 32 columns, from column 48 of a source 64 wide to
  // column 0 of a destination 32 wide, it is 16. The depth is raised to at least 1 but not
  // clipped.
  b.width = std::min<uint16_t>({w, static_cast<uint16_t>(sw - srcX), static_cast<uint16_t>(dw - dstX)});
  b.height = std::min<uint16_t>({h, static_cast<uint16_t>(sh - srcY), static_cast<uint16_t>(dh - dstY)});
  b.depth = std::max<uint16_t>(d, 1);
  // Registers the view on its first blit, so that beginFrameData() knows which lists to clear. The
  // test has to come before the push below.
  if (s->blitsOfView[id].empty()) s->blitViews.push_back(id);
  s->blitsOfView[id].push_back(static_cast<uint32_t>(s->frame.blits.size()));
  s->frame.blits.push_back(b);
}

// The frame.

namespace {
// Sorts the frame's draw keys. They are built in submit order, which is the order of
// their low 24 bits (the draw index), and distinct: stable counting passes over the
// digits above those bits, only where some key differs from another, give the full
// order. A frame's keys vary in a few bits (view rank, program or depth), so this is one
// or two passes over the keys where a comparison sort would take log n.
void sortDrawKeys(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch) {
  if (keys.size() < 2) return;
  // any ^ all has a one where at least two keys differ. With the index bits shifted out, nothing
  // left means that submit order is already the full order.
  uint64_t any = 0, all = ~uint64_t{0};
  for (uint64_t k : keys) any |= k, all &= k;
  const uint64_t varying = (any ^ all) >> 24;
  if (varying == 0) return;
  // For a short list a plain sort costs less than clearing and summing 2048 counters per pass.
  if (keys.size() < 64) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  scratch.resize(keys.size());
  constexpr int kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  uint32_t counts[kDigits + 1];
  // Digits of 11 bits at shifts 24, 35, 46 and 57 cover the upper 40 bits, least significant
  // first. A pass is stable, so keys with equal digits keep the order of the passes before it.
  for (int low = 0; low < 40; low += kDigitBits) {
    // Bits that are the same in all keys do not affect the order and are masked out; a digit
    // without varying bits needs no pass.
    const uint64_t digitMask = (varying >> low) & (kDigits - 1);
    if (digitMask == 0) continue;
    const int shift = 24 + low;
    std::fill(std::begin(counts), std::end(counts), 0u);
    // Counting one place higher turns the running sums into start positions. Digits 1, 0, 1 give
    // start 0 for digit 0 and start 1 for digit 1, so the keys land at 1, 0 and 2. The extra
    // counter makes room for the highest digit.
    for (uint64_t k : keys) ++counts[((k >> shift) & digitMask) + 1];
    for (uint32_t d = 0; d < kDigits; ++d) counts[d + 1] += counts[d];
    for (uint64_t k : keys) scratch[counts[(k >> shift) & digitMask]++] = k;
    keys.swap(scratch);
  }
}
}  // namespace

// Ranks the views, sorts the draws, lays out the steps and runs the back end within this call.
// Then it keeps the trace, destroys what was queued and starts an empty frame. Returns the number
// of the frame just run.
uint32_t frame() {
  if (s == nullptr) return 0;
  Frame& f = s->frame;
  f.number = s->frameNumber + 1;
  f.views = s->views;
  f.transientVb = s->tvb.get();
  f.transientVbUsed = s->tvbUsed;
  f.transientIb = s->tib.get();
  f.transientIbUsed = s->tibUsed;

  uint8_t rank[kMaxViews];
  bool ranked[kMaxViews] = {};
  uint16_t n = 0;
  // A view named twice keeps its first place. After setViewOrder(0, 2, ids) with ids 5 and 3 the
  // order reads 5, 3, 2, 3, 4, 5, 6 and on, so views 5, 3, 2, 4 and 6 get ranks 0 to 4, and the
  // missing 0 and 1 come last.
  for (uint16_t i = 0; i < kMaxViews; ++i) {
    const ViewId v = s->order[i];
    if (!ranked[v]) {
      ranked[v] = true;
      rank[v] = static_cast<uint8_t>(n++);
    }
  }
  // Views left out of the order run after it, in ascending id.
  for (uint16_t v = 0; v < kMaxViews; ++v) {
    if (!ranked[v]) rank[v] = static_cast<uint8_t>(n++);
  }
  ViewId viewAtRank[kMaxViews];
  for (uint16_t v = 0; v < kMaxViews; ++v) viewAtRank[rank[v]] = v;

  bool hasWork[kMaxViews];
  for (uint16_t v = 0; v < kMaxViews; ++v) hasWork[v] = s->touched[v] || !s->blitsOfView[v].empty();
  uint32_t numDraw = 0, numCompute = 0;
  auto& keys = s->keys;
  keys.resize(f.draws.size());
  for (uint32_t i = 0; i < f.draws.size(); ++i) {
    const Draw& d = f.draws[i];
    uint64_t mid = 0;
    // mid is the 32-bit part of the key between view and index. The default mode groups draws by
    // program, and the descending mode inverts the depth so that 5 sorts before 3. Draws with
    // equal mid keep their submit order.
    switch (s->views[d.view].mode) {
      case ViewMode::Default: mid = uint64_t(d.program) << 16; break;
      case ViewMode::Sequential: mid = 0; break;
      case ViewMode::DepthAscending: mid = d.depth; break;
      case ViewMode::DepthDescending: mid = ~d.depth & 0xffffffffu; break;
    }
    // Rank in the top 8 bits, mid in the next 32, index in the low 24: rank 2, program 5 in
    // default mode and draw 7 give 0x0200050000000007.
    keys[i] = uint64_t(rank[d.view]) << 56 | mid << 24 | i;
    hasWork[d.view] = true;  // every draw is read once here: the list is larger than the cache
    ++(d.compute ? numCompute : numDraw);
  }
  sortDrawKeys(keys, s->keyScratch);

  size_t k = 0;
  f.steps.reserve(f.draws.size() + f.blits.size() + 64);
  for (uint16_t r = 0; r < kMaxViews; ++r) {
    const ViewId v = viewAtRank[r];
    if (!hasWork[v]) continue;
    f.steps.push_back({Step::ViewBegin, v, 0});
    // A view's blits run before its draws, whatever the order of the calls.
    for (uint32_t b : s->blitsOfView[v]) f.steps.push_back({Step::BlitStep, v, b});
    // The keys are sorted by rank, so k walks through them once. A view with draws has hasWork
    // set, so its keys are not left behind to block the later views.
    while (k < keys.size() && (keys[k] >> 56) == r) {
      f.steps.push_back({Step::DrawStep, v, static_cast<uint32_t>(keys[k] & 0xffffff)});
      ++k;
    }
  }

  for (auto& r : f.reads) {
    // completeReadback() accepts nothing but Pending, so the state must change before execute().
    if (r.readback != kInvalidHandle) s->readbacks[r.readback].state = ReadbackRecord::Pending;
  }

  const int64_t t0 = core::steadyNowNs();
  s->stats.numDraw = numDraw;
  s->stats.numCompute = numCompute;
  s->stats.numBlit = static_cast<uint32_t>(f.blits.size());
  s->backend->execute(f, s->stats);
  const int64_t t1 = core::steadyNowNs();
  // The time from the end of the last execute() to the end of this one, so cpuTimeEnd has to be
  // read before it is overwritten below.
  s->stats.cpuTimeFrame = t1 - s->stats.cpuTimeEnd;
  s->stats.cpuTimeBegin = t0;
  s->stats.cpuTimeEnd = t1;
  s->stats.cpuTimerFreq = 1'000'000'000;

  const bool keep = s->backend->type() == RendererType::Noop && s->init.keepFrames;
  if (s->trace || keep) {
    buildTrace(s->lastTrace);
    if (keep) {
      auto& frames = s->recording.frames;
      if (frames.size() >= kRecordedFrames) frames.erase(frames.begin());
      frames.push_back(s->lastTrace);
    }
  }

  runDeferred();
  s->frameNumber = f.number;
  beginFrameData();
  return s->frameNumber;
}

// Transient buffers.

uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout) {
  if (s == nullptr || layout.stride() == 0) return 0;
  // Rounds up to 16: with 20 bytes used the next block starts at 32, and of 100 bytes at stride 12
  // that leaves 5 vertices. allocTransientVertexBuffer() relies on the same rounding, so the two
  // must change together.
  const uint32_t start = (s->tvbUsed + 15u) & ~15u;
  const uint32_t avail = start < s->init.transientVbBytes ? (s->init.transientVbBytes - start) / layout.stride() : 0;
  return std::min(num, avail);
}
uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32) {
  if (s == nullptr) return 0;
  // Index data starts at a multiple of 4, which suits either index width.
  const uint32_t start = (s->tibUsed + 3u) & ~3u;
  const uint32_t avail = start < s->init.transientIbBytes ? (s->init.transientIbBytes - start) / (index32 ? 4 : 2) : 0;
  return std::min(num, avail);
}
// Instance data is cut from the transient vertex memory, so it competes with transient vertex
// buffers for the same bytes.
uint32_t getAvailInstanceDataBuffer(uint32_t num, uint16_t stride) {
  if (s == nullptr || stride == 0) return 0;
  const uint32_t start = (s->tvbUsed + 15u) & ~15u;
  const uint32_t avail = start < s->init.transientVbBytes ? (s->init.transientVbBytes - start) / stride : 0;
  return std::min(num, avail);
}
// All or nothing: if fewer than num fit, it returns false and changes nothing. The memory is good
// until frame() ends, where the used count falls back to 0 and later allocations write over it.
bool allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout) {
  if (tvb == nullptr || num == 0 || getAvailTransientVertexBuffer(num, layout) < num) return false;
  const uint32_t start = (s->tvbUsed + 15u) & ~15u;
  tvb->data = s->tvb.get() + start;
  tvb->size = num * layout.stride();
  tvb->startVertex = 0;
  tvb->stride = layout.stride();
  tvb->layoutHandle.idx = layoutHandleFor(layout);
  tvb->offset = start;
  s->tvbUsed = start + tvb->size;
  return true;
}
bool allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32) {
  if (tib == nullptr || num == 0 || getAvailTransientIndexBuffer(num, index32) < num) return false;
  const uint32_t start = (s->tibUsed + 3u) & ~3u;
  tib->data = s->tib.get() + start;
  tib->size = num * (index32 ? 4 : 2);
  tib->startIndex = 0;
  tib->isIndex16 = !index32;
  tib->offset = start;
  s->tibUsed = start + tib->size;
  return true;
}
bool allocInstanceDataBuffer(InstanceDataBuffer* idb, uint32_t num, uint16_t stride) {
  if (idb == nullptr || num == 0 || getAvailInstanceDataBuffer(num, stride) < num) return false;
  const uint32_t start = (s->tvbUsed + 15u) & ~15u;
  idb->data = s->tvb.get() + start;
  idb->size = num * stride;
  idb->offset = start;
  idb->num = num;
  idb->stride = stride;
  s->tvbUsed = start + idb->size;
  return true;
}

// Buffers.

VertexLayoutHandle createVertexLayout(const VertexLayout& layout) {
  VertexLayoutHandle h;
  if (s != nullptr) h.idx = layoutHandleFor(layout);
  return h;
}

namespace {
// Takes over mem and releases it on failure as well; null mem passes a size without contents. The
// back end has to be done with the bytes when createBuffer() returns.
uint16_t createBufferIn(std::vector<BufferRecord>& table, Pool& pool, const Memory* mem, uint32_t size,
                        uint16_t layout, uint16_t flags, const char* what) {
  const uint16_t i = pool.alloc();
  if (i == kInvalidHandle) {
    core::logLine("gfx: out of %s handles", what);
    if (mem) release(mem);
    return i;
  }
  BufferRecord& r = slot(table, i);
  r.alive = true;
  r.buffer = allocBuffer();
  r.layout = layout;
  r.size = size;
  r.flags = flags;
  s->backend->createBuffer(r.buffer, mem, size);
  if (mem) release(mem);
  return i;
}
}  // namespace

VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout, uint16_t flags) {
  VertexBufferHandle h;
  if (s == nullptr || mem == nullptr) {
    if (mem) release(mem);
    return h;
  }
  h.idx = createBufferIn(s->vbs, s->vbPool, mem, mem->size, layoutHandleFor(layout), flags, "vertex buffer");
  return h;
}
IndexBufferHandle createIndexBuffer(const Memory* mem, uint16_t flags) {
  IndexBufferHandle h;
  if (s == nullptr || mem == nullptr) {
    if (mem) release(mem);
    return h;
  }
  h.idx = createBufferIn(s->ibs, s->ibPool, mem, mem->size, kInvalidHandle, flags, "index buffer");
  return h;
}
DynamicVertexBufferHandle createDynamicVertexBuffer(uint32_t num, const VertexLayout& layout, uint16_t flags) {
  DynamicVertexBufferHandle h;
  if (s == nullptr || num == 0 || layout.stride() == 0) return h;
  h.idx = createBufferIn(s->dvbs, s->dvbPool, nullptr, num * layout.stride(), layoutHandleFor(layout), flags,
                         "dynamic vertex buffer");
  return h;
}
DynamicVertexBufferHandle createDynamicVertexBuffer(const Memory* mem, const VertexLayout& layout, uint16_t flags) {
  DynamicVertexBufferHandle h;
  if (s == nullptr || mem == nullptr) {
    if (mem) release(mem);
    return h;
  }
  h.idx = createBufferIn(s->dvbs, s->dvbPool, mem, mem->size, layoutHandleFor(layout), flags, "dynamic vertex buffer");
  return h;
}
DynamicIndexBufferHandle createDynamicIndexBuffer(uint32_t num, uint16_t flags) {
  DynamicIndexBufferHandle h;
  if (s == nullptr || num == 0) return h;
  h.idx = createBufferIn(s->dibs, s->dibPool, nullptr, num * ((flags & kBufferIndex32) ? 4 : 2), kInvalidHandle,
                         flags, "dynamic index buffer");
  return h;
}
DynamicIndexBufferHandle createDynamicIndexBuffer(const Memory* mem, uint16_t flags) {
  DynamicIndexBufferHandle h;
  if (s == nullptr || mem == nullptr) {
    if (mem) release(mem);
    return h;
  }
  h.idx = createBufferIn(s->dibs, s->dibPool, mem, mem->size, kInvalidHandle, flags, "dynamic index buffer");
  return h;
}
// Takes over mem on every path. The call goes to the back end at once, not with the frame. Data
// reaching past the end is refused as a whole: with 40 vertices, writing 2 from vertex 39 on is
// ignored.
void update(DynamicVertexBufferHandle h, uint32_t startVertex, const Memory* mem) {
  if (mem == nullptr) return;
  if (s != nullptr && h.valid() && h.idx < s->dvbs.size() && s->dvbs[h.idx].alive) {
    BufferRecord& r = s->dvbs[h.idx];
    const VertexLayout* l = detail::layoutRecord(r.layout);
    const uint32_t offset = startVertex * (l ? l->stride() : 0);
    if (offset + mem->size <= r.size) {
      s->backend->updateBuffer(r.buffer, offset, mem);
    } else {
      core::logLine("gfx: update past the end of dynamic vertex buffer %u ignored", h.idx);
    }
  }
  release(mem);
}
void update(DynamicIndexBufferHandle h, uint32_t startIndex, const Memory* mem) {
  if (mem == nullptr) return;
  if (s != nullptr && h.valid() && h.idx < s->dibs.size() && s->dibs[h.idx].alive) {
    BufferRecord& r = s->dibs[h.idx];
    // startIndex counts indexes of the buffer's own width, so 10 means byte 20 or byte 40.
    const uint32_t offset = startIndex * ((r.flags & kBufferIndex32) ? 4 : 2);
    if (offset + mem->size <= r.size) {
      s->backend->updateBuffer(r.buffer, offset, mem);
    } else {
      core::logLine("gfx: update past the end of dynamic index buffer %u ignored", h.idx);
    }
  }
  release(mem);
}

namespace {
// alive goes false at once, which stops new bindings and a second destroy. Draws already submitted
// hold the back-end id, which stays reserved until runDeferred().
template <class H>
void destroyIn(std::vector<BufferRecord>& table, H h, Deferred kind) {
  if (s == nullptr || !h.valid() || h.idx >= table.size() || !table[h.idx].alive) return;
  table[h.idx].alive = false;
  s->deferred.push_back({kind, h.idx});
}
}  // namespace
void destroy(VertexBufferHandle h) { if (s) destroyIn(s->vbs, h, Deferred::VertexBuffer); }
void destroy(IndexBufferHandle h) { if (s) destroyIn(s->ibs, h, Deferred::IndexBuffer); }
void destroy(DynamicVertexBufferHandle h) { if (s) destroyIn(s->dvbs, h, Deferred::DynVertexBuffer); }
void destroy(DynamicIndexBufferHandle h) { if (s) destroyIn(s->dibs, h, Deferred::DynIndexBuffer); }

// Shaders and programs.

ShaderHandle createShader(const Memory* mem, ShaderStage stage, const char* name) {
  ShaderHandle h;
  if (s == nullptr || mem == nullptr) {
    if (mem) release(mem);
    return h;
  }
  const uint16_t i = s->shaderPool.alloc();
  if (i != kInvalidHandle) {
    // The record is written after the back end accepts the shader. A refused one gives its index
    // back at once, since no draw or program can have used it.
    if (s->backend->createShader(i, stage, mem, name ? name : "")) {
      ShaderRecord& r = slot(s->shaders, i);
      r.alive = true;
      r.stage = stage;
      r.name = name ? name : "";
      ++s->liveShaders;
      h.idx = i;
    } else {
      s->shaderPool.release(i);
    }
  }
  release(mem);
  return h;
}

uint32_t liveShaderCount() { return s == nullptr ? 0 : s->liveShaders; }

void destroy(ShaderHandle h) {
  if (s == nullptr || !h.valid() || h.idx >= s->shaders.size() || !s->shaders[h.idx].alive) return;
  s->shaders[h.idx].alive = false;
  s->deferred.push_back({Deferred::Shader, h.idx});
}

namespace {
bool shaderAlive(ShaderHandle h, ShaderStage stage) {
  return h.valid() && h.idx < s->shaders.size() && s->shaders[h.idx].alive && s->shaders[h.idx].stage == stage;
}
// Checks the shaders, links through the back end and resolves the uniforms by the names it
// reports. With destroyShaders the program owns its shaders: they go when the program is
// destroyed, or right here if no program came of it.
ProgramHandle makeProgram(ShaderHandle a, ShaderHandle b, bool compute, bool destroyShaders) {
  ProgramHandle h;
  const bool ok = compute ? shaderAlive(a, ShaderStage::Compute)
                          : shaderAlive(a, ShaderStage::Vertex) && shaderAlive(b, ShaderStage::Fragment);
  if (ok) {
    const uint16_t i = s->programPool.alloc();
    detail::ProgramInterface iface;
    if (i != kInvalidHandle && s->backend->createProgram(i, a.idx, compute ? kInvalidHandle : b.idx, iface)) {
      ProgramRecord& p = slot(s->programs, i);
      p = {};
      p.alive = true;
      p.compute = compute;
      p.vsh = a.idx;
      p.fsh = compute ? kInvalidHandle : b.idx;
      p.destroyShaders = destroyShaders;
      p.uniformNames = std::move(iface.uniforms);
      resolveProgramUniforms(p);
      h.idx = i;
    } else if (i != kInvalidHandle) {
      s->programPool.release(i);
    }
  }
  // The shaders go with the program, linked or not.
  if (destroyShaders && !h.valid()) {
    destroy(a);
    destroy(b);
  }
  return h;
}
}  // namespace

ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroyShaders) {
  if (s == nullptr) return {};
  return makeProgram(vsh, fsh, false, destroyShaders);
}
ProgramHandle createProgram(ShaderHandle csh, bool destroyShaders) {
  if (s == nullptr) return {};
  return makeProgram(csh, {}, true, destroyShaders);
}
void destroy(ProgramHandle h) {
  if (s == nullptr || !h.valid() || h.idx >= s->programs.size() || !s->programs[h.idx].alive) return;
  ProgramRecord& p = s->programs[h.idx];
  p.alive = false;
  // Queued before its shaders, so the back end is told to destroy the program first.
  s->deferred.push_back({Deferred::Program, h.idx});
  if (p.destroyShaders) {
    destroy(ShaderHandle{p.vsh});
    destroy(ShaderHandle{p.fsh});
  }
}

// Uniforms.

UniformHandle createUniform(const char* name, UniformType type, uint16_t num) {
  UniformHandle h;
  if (s == nullptr || name == nullptr || *name == 0) return h;
  // A name has one uniform, shared by its creators. A repeated call adds a reference, may enlarge
  // the array and keeps the first type and the current value.
  auto it = s->uniformByName.find(name);
  if (it != s->uniformByName.end()) {
    UniformRecord& u = s->uniforms[it->second];
    if (u.type != type) {
      core::logLine("gfx: uniform %s created again with another type; the first one stays", name);
    }
    if (num > u.num) {
      u.num = num;
      // Old values stay and new elements start at 0: a Vec4 array going from 2 to 3 grows from 8
      // to 12 floats.
      u.value.resize(size_t(num) * componentsOf(u.type), 0.0f);
    }
    ++u.refs;
    h.idx = it->second;
    return h;
  }
  const uint16_t i = s->uniformPool.alloc();
  if (i == kInvalidHandle) return h;
  UniformRecord& u = slot(s->uniforms, i);
  u = {};
  u.alive = true;
  u.name = name;
  u.type = type;
  u.num = std::max<uint16_t>(num, 1);
  u.refs = 1;
  u.value.assign(size_t(u.num) * componentsOf(type), 0.0f);
  s->uniformByName.emplace(u.name, i);
  // Programs linked before this uniform existed hold kInvalidHandle for its name and pick it up
  // here.
  resolveAllPrograms();
  h.idx = i;
  return h;
}

void destroy(UniformHandle h) {
  if (s == nullptr || !h.valid() || h.idx >= s->uniforms.size() || !s->uniforms[h.idx].alive) return;
  UniformRecord& u = s->uniforms[h.idx];
  // The uniform goes when destroy() has been called as often as createUniform(). It then goes at
  // once, without the deferred queue.
  if (--u.refs > 0) return;
  s->uniformByName.erase(u.name);
  u = {};
  s->uniformPool.release(h.idx);
  // Programs must forget the index before a new uniform can take it.
  resolveAllPrograms();
}

// Textures and frame buffers.

namespace {
// Takes over mem, also when the size or format is refused or no handle is left. The record is
// filled before the back end is called, so textureRecord() can already answer during that call.
TextureHandle makeTexture(TextureInfo info, const Memory* mem) {
  TextureHandle h;
  if (info.width == 0 || info.height == 0 || info.format >= TextureFormat::Count) {
    if (mem) release(mem);
    return h;
  }
  const uint16_t i = s->texturePool.alloc();
  if (i == kInvalidHandle) {
    if (mem) release(mem);
    return h;
  }
  detail::TextureRecord& r = slot(s->textures, i);
  r.alive = true;
  r.info = info;
  s->backend->createTexture(i, info, mem);
  if (mem) release(mem);
  h.idx = i;
  return h;
}
// Levels down to 1x1, counted by the longer side: 256x64 has 9.
uint8_t mipCount(uint16_t w, uint16_t h) {
  uint8_t n = 1;
  uint16_t m = std::max(w, h);
  while (m > 1) {
    m >>= 1;
    ++n;
  }
  return n;
}
}  // namespace

TextureHandle createTexture2D(uint16_t w, uint16_t h, bool hasMips, uint16_t numLayers, TextureFormat format,
                              uint64_t flags, const Memory* mem) {
  if (s == nullptr) {
    if (mem) release(mem);
    return {};
  }
  TextureInfo info;
  info.width = w;
  info.height = h;
  info.numLayers = std::max<uint16_t>(numLayers, 1);
  info.numMips = hasMips ? mipCount(w, h) : 1;
  info.format = format;
  info.flags = flags;
  return makeTexture(info, mem);
}

TextureHandle createTextureCube(uint16_t size, bool hasMips, uint16_t numLayers, TextureFormat format, uint64_t flags,
                                const Memory* mem) {
  if (s == nullptr) {
    if (mem) release(mem);
    return {};
  }
  TextureInfo info;
  info.width = size;
  info.height = size;
  // numLayers counts whole cubes; updateTexture2D() accepts six times as many layers, one per
  // face.
  info.numLayers = std::max<uint16_t>(numLayers, 1);
  info.numMips = hasMips ? mipCount(size, size) : 1;
  info.cubeMap = true;
  info.format = format;
  info.flags = flags;
  return makeTexture(info, mem);
}

void updateTexture2D(TextureHandle h, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y, uint16_t w, uint16_t hh,
                     const Memory* mem, uint16_t pitch) {
  if (mem == nullptr) return;
  const detail::TextureRecord* t = s ? detail::textureRecord(h.idx) : nullptr;
  if (t != nullptr && mip < t->info.numMips && layer < t->info.numLayers * (t->info.cubeMap ? 6 : 1)) {
    const uint16_t mw = std::max(1, t->info.width >> mip), mh = std::max(1, t->info.height >> mip);
    if (x < mw && y < mh && w > 0 && hh > 0) {
      w = std::min<uint16_t>(w, mw - x);
      hh = std::min<uint16_t>(hh, mh - y);
      const uint32_t rowBytes = uint32_t(w) * formatBytes(t->info.format);
      const uint32_t p = pitch == UINT16_MAX ? rowBytes : pitch;
      // The last row needs no padding behind it: three rows of 16 bytes at pitch 32 need 2 * 32 +
      // 16 = 80 bytes. The product is taken in 64 bits so that it cannot wrap.
      if (!isCompressedFormat(t->info.format) && uint64_t(p) * (hh - 1) + rowBytes <= mem->size) {
        s->backend->updateTexture(h.idx, layer, mip, x, y, w, hh, mem, p);
      } else if (!isCompressedFormat(t->info.format)) {
        core::logLine("gfx: texture %u update with %u bytes is too small, ignored", h.idx, mem->size);
      } else if (uint64_t((w + 3) / 4) * ((hh + 3) / 4) * formatBytes(t->info.format) <= mem->size) {
        // Compressed levels are whole blocks, tightly packed.
        s->backend->updateTexture(h.idx, layer, mip, x, y, w, hh, mem, 0);
      } else {
        core::logLine("gfx: texture %u update with %u bytes is too small, ignored", h.idx, mem->size);
      }
    }
  }
  release(mem);
}

void destroy(TextureHandle h) {
  if (s == nullptr || detail::textureRecord(h.idx) == nullptr) return;
  s->textures[h.idx].alive = false;
  s->deferred.push_back({Deferred::Texture, h.idx});
}

bool getTextureInfo(TextureHandle h, TextureInfo& out) {
  const detail::TextureRecord* t = s ? detail::textureRecord(h.idx) : nullptr;
  if (t == nullptr) return false;
  out = t->info;
  return true;
}

// The frame buffer takes its size from attachment 0 at its mip: a 256x128 texture at mip 1 gives
// 128x64. An attachment that is not a live texture fails the call before a handle is taken.
FrameBufferHandle createFrameBuffer(uint8_t num, const Attachment* att, bool destroyTextures) {
  FrameBufferHandle h;
  if (s == nullptr || num == 0 || att == nullptr) return h;
  uint16_t w = 0, hh = 0;
  for (uint8_t i = 0; i < num; ++i) {
    const detail::TextureRecord* t = detail::textureRecord(att[i].handle.idx);
    if (t == nullptr) {
      core::logLine("gfx: frame buffer attachment %u is not a texture", i);
      return h;
    }
    if (i == 0) {
      w = std::max(1, t->info.width >> att[i].mip);
      hh = std::max(1, t->info.height >> att[i].mip);
    }
  }
  const uint16_t i = s->fbPool.alloc();
  if (i == kInvalidHandle) return h;
  if (!s->backend->createFrameBuffer(i, num, att)) {
    s->fbPool.release(i);
    return h;
  }
  FrameBufferRecord& r = slot(s->fbs, i);
  r.alive = true;
  r.attachments.assign(att, att + num);
  r.destroyTextures = destroyTextures;
  r.width = w;
  r.height = hh;
  h.idx = i;
  return h;
}

FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroyTextures) {
  if (handles == nullptr || num == 0 || num > 8) return {};
  Attachment att[8];
  for (uint8_t i = 0; i < num; ++i) att[i].handle = handles[i];
  return createFrameBuffer(num, att, destroyTextures);
}

FrameBufferHandle createFrameBuffer(uint16_t w, uint16_t h, TextureFormat format, uint64_t textureFlags) {
  TextureHandle t = createTexture2D(w, h, false, 1, format, textureFlags | kTextureRt);
  if (!t.valid()) return {};
  FrameBufferHandle fb = createFrameBuffer(1, &t, true);
  // The frame buffer would have owned the texture. Without one, nobody else holds the handle, so
  // it is destroyed here or it would leak.
  if (!fb.valid()) destroy(t);
  return fb;
}

TextureHandle getTexture(FrameBufferHandle h, uint8_t attachment) {
  if (s == nullptr || !h.valid() || h.idx >= s->fbs.size() || !s->fbs[h.idx].alive) return {};
  const auto& a = s->fbs[h.idx].attachments;
  return attachment < a.size() ? a[attachment].handle : TextureHandle{};
}

// The frame buffer is queued before the textures it owns, so the back end drops it while its
// attachments still exist. A texture the caller has already destroyed is ignored.
void destroy(FrameBufferHandle h) {
  if (s == nullptr || !h.valid() || h.idx >= s->fbs.size() || !s->fbs[h.idx].alive) return;
  FrameBufferRecord& r = s->fbs[h.idx];
  r.alive = false;
  s->deferred.push_back({Deferred::FrameBuffer, h.idx});
  if (r.destroyTextures) {
    for (const Attachment& a : r.attachments) destroy(a.handle);
  }
}

// Read-backs.

ReadbackHandle readTexture(TextureHandle h, uint8_t mip, uint32_t* readyFrame) {
  ReadbackHandle rh;
  const detail::TextureRecord* t = s ? detail::textureRecord(h.idx) : nullptr;
  if (t == nullptr || mip >= t->info.numMips || isCompressedFormat(t->info.format) || isDepthFormat(t->info.format)) {
    return rh;
  }
  const uint16_t i = s->readbackPool.alloc();
  if (i == kInvalidHandle) return rh;
  ReadbackRecord& r = slot(s->readbacks, i);
  r = {};
  r.state = ReadbackRecord::Queued;
  // A 100x60 texture with 4-byte texels at mip 2 gives 25 * 15 * 4 = 1500 bytes.
  r.size = uint32_t(std::max(1, t->info.width >> mip)) * std::max(1, t->info.height >> mip) * formatBytes(t->info.format);
  // The copy starts when this frame runs and lands when the next one does.
  r.ready = s->frameNumber + 2;
  s->frame.reads.push_back({i, h.idx, mip});
  if (readyFrame) *readyFrame = r.ready;
  rh.idx = i;
  return rh;
}

// Null until the data has arrived and the promised frame is reached, so a back end that answers
// early does not show through. The pointer belongs to the record and dies with releaseReadback().
uint8_t* readbackData(ReadbackHandle h, uint32_t* size) {
  if (s == nullptr || !h.valid() || h.idx >= s->readbacks.size()) return nullptr;
  ReadbackRecord& r = s->readbacks[h.idx];
  if (r.state != ReadbackRecord::Ready || s->frameNumber < r.ready) return nullptr;
  if (size) *size = r.size;
  return r.data.data();
}

void releaseReadback(ReadbackHandle h) {
  if (s == nullptr || !h.valid() || h.idx >= s->readbacks.size()) return;
  ReadbackRecord& r = s->readbacks[h.idx];
  if (r.state == ReadbackRecord::Free) return;
  if (r.state == ReadbackRecord::Queued) {
    for (auto& rd : s->frame.reads) {
      // The entry stays in the list, marked invalid, so that frame() and the trace pass over it.
      if (rd.readback == h.idx) rd.readback = kInvalidHandle;
    }
  } else if (r.state == ReadbackRecord::Pending) {
    // The back end must drop the index before it is released below, or a late answer could land in
    // a new read that got the same index.
    s->backend->cancelReadback(h.idx);
  }
  r = {};
  s->readbackPool.release(h.idx);
}

uint32_t pendingReadbacks() {
  if (s == nullptr) return 0;
  uint32_t n = 0;
  for (const auto& r : s->readbacks) n += r.state == ReadbackRecord::Queued || r.state == ReadbackRecord::Pending;
  return n;
}

// Recording and trace.

const Recording& recording() { return s != nullptr ? s->recording : emptyRecording; }
void clearRecording() {
  if (s != nullptr) s->recording = {};
}
void setFrameTrace(bool on) {
  if (s != nullptr) s->trace = on;
}
// Holds the last frame that ran with tracing on or with frames kept; other frames leave it as it
// was.
const RecordedFrame& lastFrameTrace() { return s != nullptr ? s->lastTrace : emptyTrace; }

namespace detail {
// The recording back end appends its calls here.
void recordCall(const char* what, uint16_t handle, std::string detail) {
  if (s != nullptr) s->recording.calls.push_back({what, handle, std::move(detail)});
}
}  // namespace detail

}  // namespace gfx
