/*
 * Accumulates timings and event counts per probe number in one process-wide table and turns them
 * into a periodic text report. The recording functions use relaxed atomics, since each field is an
 * independent sum or maximum and orders no other memory. dumpProbesTo swaps the fields back to
 * zero as it reads them. Of the functions here only probeSample feeds the maximum and the
 * histogram, which the report's tail line needs.
 */
#include "world/probes.h"

#include <cstdio>

namespace world {
namespace {

// Indexed by Probe value, so the order must follow the enum. A surplus name fails to compile, but
// a missing one compiles and leaves a null pointer at the end.
constexpr const char* kNames[kProbeCount] = {
    "srv.outbound", "srv.emitchunk", "srv.chunkscan", "srv.chunkgen", "srv.chunkser", "srv.regiongen",
    "srv.msgs", "srv.tick", "srv.outdrain", "srv.enetsend", "srv.snapshot", "srv.fluid", "srv.lava",
    "srv.skyfluid", "srv.fire", "srv.streamdefer", "seam.announce", "seam.answer", "seam.flush",
    "seam.drain", "cli.packets", "cli.chunkdec", "cli.chunkapply", "cli.lightcol", "cli.lightarea",
    "cli.upload", "cli.relight", "cli.tick", "la.descent", "la.emit", "la.prop", "la.nodes", "la.writes",
    "la.touch", "la.clear", "la.seed", "lat.first", "lat.last", "lat.mesh", "d.ph1visits", "d.ph2visits",
    "d.setlight", "net.sendfail", "net.rtt", "net.throttle", "net.queued", "net.lost", "net.svcgap",
    "net.inflight", "net.inflightmax", "net.outq", "net.sent", "net.losspct", "net.rcvbuf", "srv.loopgap",
    "net.rttvar", "rb.qfull", "rb.qdepth", "net.svcdrain", "net.chunkpackets", "net.chunkfragmented",
    "net.linkqueued", "net.linkrate", "net.linkdrift", "net.linkstalled", "net.linkdeep", "srv.outdrop",
    "mesh.greedy", "mesh.qdepth", "gfx.total", "gfx.submitchunks", "gfx.drain", "gfx.quadpages",
    "gfx.sunjob", "gfx.bgfxframe", "gfx.gpu", "gfx.cpusubmit", "gfx.waitrender", "gfx.waitsubmit",
    "gfx.draws", "gfx.evict", "gfx.chunkwalk", "gfx.pagevis", "gfx.pagesubmit", "gfx.resident",
};

ProbeRecord g_records[kProbeCount];

// Plain variables, unlike the counters, so two threads must not write reports at once.
bool g_reportStarted = false;
int64_t g_lastReportNs = 0;

}  // namespace

// Only this lookup checks the range; the functions below index directly and need a probe below
// kProbeCount.
const char* probeName(uint32_t probe) { return probe < kProbeCount ? kNames[probe] : ""; }
ProbeRecord& probeRecord(uint32_t probe) { return g_records[probe]; }

uint64_t ProbeScope::end() {
  // Cleared so that the destructor does not record the section again after an explicit end.
  active_ = false;
  const uint64_t elapsed = static_cast<uint64_t>(core::steadyNowNs() - startNs_);
  ProbeRecord& r = g_records[probe_];
  r.totalNs.fetch_add(elapsed, std::memory_order_relaxed);
  r.calls.fetch_add(1, std::memory_order_relaxed);
  if (items_) r.items.fetch_add(items_, std::memory_order_relaxed);
  return elapsed;
}

void probeSample(uint32_t probe, uint64_t ns, uint64_t items) {
  ProbeRecord& r = g_records[probe];
  r.totalNs.fetch_add(ns, std::memory_order_relaxed);
  r.calls.fetch_add(1, std::memory_order_relaxed);
  if (items) r.items.fetch_add(items, std::memory_order_relaxed);
  uint64_t seen = r.maxNs.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop stops once another thread has stored a value at
  // least as large.
  while (ns > seen && !r.maxNs.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
  }
  // Whole milliseconds: 2,500,000 ns goes to bucket 2, and 64 ms or longer to bucket 64.
  const uint64_t bucket = ns / 1'000'000;
  r.histogram[bucket < 64 ? bucket : 64].fetch_add(1, std::memory_order_relaxed);
}

void probeCount(uint32_t probe, uint64_t calls, uint64_t items) {
  ProbeRecord& r = g_records[probe];
  if (calls) r.calls.fetch_add(calls, std::memory_order_relaxed);
  if (items) r.items.fetch_add(items, std::memory_order_relaxed);
}

void dumpProbesTo(const char* path) {
  const int64_t now = core::steadyNowNs();
  if (!g_reportStarted) {
    g_reportStarted = true;
    g_lastReportNs = now;
  }
  const double e = static_cast<double>(now - g_lastReportNs) / 1e9;
  // The first call returns here with e at 0, having only set the starting time.
  if (e < 1.0) return;
  g_lastReportNs = now;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fprintf(f, "---- %.2fs ----\n", e);
  for (uint32_t p = 0; p < kProbeCount; ++p) {
    ProbeRecord& r = g_records[p];
    // No addition is lost to an exchange, but the fields are taken one by one, so a concurrent
    // sample may be split between two reports.
    const uint64_t calls = r.calls.exchange(0);
    const uint64_t totalNs = r.totalNs.exchange(0);
    const uint64_t items = r.items.exchange(0);
    const uint64_t maxNs = r.maxNs.exchange(0);
    const double usPerCall = calls > 0 ? static_cast<double>(totalNs) / 1000.0 / static_cast<double>(calls) : 0.0;
    if (calls == 0 && items == 0) continue;
    std::fprintf(f, "%-16s %8.2f ms/s  %8llu calls  %10llu items  %8.1f us/call\n", kNames[p],
                 static_cast<double>(totalNs) / 1e6 / e, static_cast<unsigned long long>(calls),
                 static_cast<unsigned long long>(items), usPerCall);
    uint64_t buckets[kProbeBuckets];
    uint64_t samples = 0;
    for (int k = 0; k < kProbeBuckets; ++k) samples += buckets[k] = r.histogram[k].exchange(0);
    if (samples == 0) continue;
    // The 99 % rank, rounded up: 200 samples give 198. With 197 of them in bucket 0 and 3 in
    // bucket 4, the sum first reaches 198 at bucket 4, and the printed bound is its upper edge, 5
    // ms.
    const uint64_t q = (samples * 99 + 99) / 100;
    uint64_t sum = 0;
    double p99 = 64.0;
    for (int k = 0; k < kProbeBuckets; ++k) {
      sum += buckets[k];
      if (sum >= q) {
        p99 = k < 64 ? k + 1 : 64;
        break;
      }
    }
    std::fprintf(f, "  tail: p99<%5.1f ms  max %8.3f ms  (%llu samples)\n", p99,
                 static_cast<double>(maxNs) / 1e6, static_cast<unsigned long long>(samples));
  }
  std::fclose(f);
}

void dumpProbes() { dumpProbesTo("probe-client.log"); }

}  // namespace world
