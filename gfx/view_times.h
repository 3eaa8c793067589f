#pragma once
// A profile of the frame for the software renderer, on QUARVEL_GL_VIEW_TIMES: each view
// (=1), and each draw and dispatch as well (=2), is finished before the next starts and
// its wall time summed, then logged as an average every 60 frames (20 with draws). It
// serialises the driver, so only the shares mean something; with LP_NUM_THREADS=0 the
// software renderer does all of a draw's work inside it, and the figures are its cost.
// =3 finishes nothing: it logs, for one frame in 20, every call that held the main
// thread over 1 ms, the swap and the time between frames ([-1]). The software renderer
// waits for its raster threads wherever a draw reads a target drawn earlier, so these
// are where the frame's stages run one after the other.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "gfx/backend.h"

namespace gfx::detail {

class ViewTimes {
 public:
  static bool wanted() { return std::getenv("QUARVEL_GL_VIEW_TIMES") != nullptr; }

  void nameProgram(uint16_t program, const std::string& name) { programNames_[program] = name; }

  // The view that ran since the last mark ends here (-1: the frame starts).
  void mark(int view) {
    if (!stalls_) glFinish();
    const int64_t now = core::steadyNowNs();
    if (view >= 0) viewMs_[view] += (now - last_) / 1e6;
    if (stalls_ && now - last_ > 1'000'000) note("[" + std::to_string(view) + "]", now - last_);
    last_ = now;
  }

  void drawDone(ViewId view, uint16_t program) {
    if (!perDraw_) return;
    if (!stalls_) glFinish();
    const int64_t now = core::steadyNowNs();
    const double ms = (now - last_) / 1e6;
    if (stalls_ && now - last_ > 1'000'000) note(std::to_string(view) + "/" + programNames_[program], now - last_);
    auto& e = byDraw_[(uint32_t{view} << 16) | program];
    e.first += ms;
    e.second++;
    viewMs_[view] += ms;
    last_ = now;
  }

  void swapTook(int64_t ns) {
    if (stalls_) note("swap", ns);
  }

  void frameDone(const detail::Frame& f) {
    if (stalls_) {
      lastFrame_ = stallLog_;
      stallLog_.clear();
    }
    if (++frames_ < (perDraw_ ? 20 : 60)) return;
    std::string line;
    double total = 0;
    char buf[160];
    for (int v = 0; v < 256; ++v) {
      total += viewMs_[v];
      if (viewMs_[v] / frames_ < 0.05) continue;
      const std::string& n = f.views[v].name;
      std::snprintf(buf, sizeof buf, " %s=%.1f", n.empty() ? std::to_string(v).c_str() : n.c_str(), viewMs_[v] / frames_);
      line += buf;
    }
    core::logLine("gfx: ms a frame by view (all %.1f):%s", total / frames_, line.c_str());
    if (stalls_) core::logLine("gfx: long calls:%s", lastFrame_.c_str());
    if (perDraw_) {
      std::vector<std::pair<double, uint32_t>> order;
      for (const auto& [k, e] : byDraw_) order.push_back({e.first, k});
      std::sort(order.rbegin(), order.rend());
      line.clear();
      for (size_t i = 0; i < order.size() && i < 20; ++i) {
        const uint32_t k = order[i].second;
        std::snprintf(buf, sizeof buf, " %u/%s=%.1f(%.0f)", k >> 16, programNames_[uint16_t(k)].c_str(),
                      order[i].first / frames_, double(byDraw_[k].second) / frames_);
        line += buf;
      }
      core::logLine("gfx: ms a frame by view/program (draws):%s", line.c_str());
      byDraw_.clear();
    }
    std::fill(std::begin(viewMs_), std::end(viewMs_), 0.0);
    frames_ = 0;
  }

 private:
  void note(const std::string& what, int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "=%.1f", ns / 1e6);
    stallLog_ += " " + what + buf;
  }

  bool perDraw_ = std::getenv("QUARVEL_GL_VIEW_TIMES") != nullptr && std::getenv("QUARVEL_GL_VIEW_TIMES")[0] >= '2';
  bool stalls_ = std::getenv("QUARVEL_GL_VIEW_TIMES") != nullptr && std::getenv("QUARVEL_GL_VIEW_TIMES")[0] == '3';
  std::string stallLog_, lastFrame_;
  int64_t last_ = 0;
  double viewMs_[256] = {};
  int frames_ = 0;
  std::unordered_map<uint16_t, std::string> programNames_;
  std::unordered_map<uint32_t, std::pair<double, int>> byDraw_;
};

}  // namespace gfx::detail
