#pragma once
// 85 fixed, named, process-wide timing counters. Updates are lock-free atomic additions
// from any thread; dumpProbes takes and clears them and appends a report to
// "probe-client.log" at most once a second.

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace world {

enum Probe : uint32_t {
  kProbeSrvOutbound = 0, kProbeSrvEmitChunk, kProbeSrvChunkScan, kProbeSrvChunkGen, kProbeSrvChunkSer,
  kProbeSrvRegionGen, kProbeSrvMsgs, kProbeSrvTick, kProbeSrvOutDrain, kProbeSrvEnetSend, kProbeSrvSnapshot,
  kProbeSrvFluid, kProbeSrvLava, kProbeSrvSkyFluid, kProbeSrvFire, kProbeSrvStreamDefer,
  kProbeSeamAnnounce, kProbeSeamAnswer, kProbeSeamFlush, kProbeSeamDrain,
  kProbeCliPackets, kProbeCliChunkDec, kProbeCliChunkApply, kProbeCliLightCol, kProbeCliLightArea,
  kProbeCliUpload, kProbeCliRelight, kProbeCliTick,
  kProbeLaDescent, kProbeLaEmit, kProbeLaProp, kProbeLaNodes, kProbeLaWrites, kProbeLaTouch, kProbeLaClear,
  kProbeLaSeed,
  kProbeLatFirst, kProbeLatLast, kProbeLatMesh,
  kProbeDPh1Visits, kProbeDPh2Visits, kProbeDSetLight,
  kProbeNetSendFail, kProbeNetRtt, kProbeNetThrottle, kProbeNetQueued, kProbeNetLost, kProbeNetSvcGap,
  kProbeNetInflight, kProbeNetInflightMax, kProbeNetOutQ, kProbeNetSent, kProbeNetLossPct, kProbeNetRcvBuf,
  kProbeSrvLoopGap, kProbeNetRttVar, kProbeRbQFull, kProbeRbQDepth, kProbeNetSvcDrain,
  kProbeNetChunkPackets, kProbeNetChunkFragmented, kProbeNetLinkQueued, kProbeNetLinkRate,
  kProbeNetLinkDrift, kProbeNetLinkStalled, kProbeNetLinkDeep, kProbeSrvOutDrop,
  kProbeMeshGreedy, kProbeMeshQDepth,
  kProbeGfxTotal, kProbeGfxSubmitChunks, kProbeGfxDrain, kProbeGfxQuadPages, kProbeGfxSunJob,
  kProbeGfxBgfxFrame, kProbeGfxGpu, kProbeGfxCpuSubmit, kProbeGfxWaitRender, kProbeGfxWaitSubmit,
  kProbeGfxDraws, kProbeGfxEvict, kProbeGfxChunkWalk, kProbeGfxPageVis, kProbeGfxPageSubmit,
  kProbeGfxResident,
  kProbeCount
};
static_assert(kProbeCount == 85);

constexpr int kProbeBuckets = 65;

struct ProbeRecord {
  std::atomic<uint64_t> totalNs{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> items{0};
  std::atomic<uint64_t> maxNs{0};
  std::atomic<uint64_t> histogram[kProbeBuckets] = {};
};

const char* probeName(uint32_t probe);
ProbeRecord& probeRecord(uint32_t probe);

// A measured section, used as a scope guard: begin on entry, end on every exit path.
class ProbeScope {
 public:
  ProbeScope(uint32_t probe, uint64_t items = 0) { begin(probe, items); }
  ~ProbeScope() {
    if (active_) end();
  }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

  void begin(uint32_t probe, uint64_t items = 0) {
    probe_ = probe;
    items_ = items;
    active_ = true;
    startNs_ = core::steadyNowNs();
  }
  void setItems(uint64_t items) { items_ = items; }
  // Adds the elapsed time, one call and the item count; returns the elapsed nanoseconds.
  uint64_t end();

 private:
  uint32_t probe_ = 0;
  uint64_t items_ = 0;
  int64_t startNs_ = 0;
  bool active_ = false;
};

// A latency sample: time, one call, the items, the maximum and the histogram bucket.
void probeSample(uint32_t probe, uint64_t ns, uint64_t items = 0);
// A counted event: calls += calls, items += items.
void probeCount(uint32_t probe, uint64_t calls, uint64_t items = 0);

// Appends the report to "probe-client.log" when at least a second has passed since the
// last one; the counters are taken (and cleared) only when the file opened.
void dumpProbes();
// The same into another file, for tests.
void dumpProbesTo(const char* path);

}  // namespace world
