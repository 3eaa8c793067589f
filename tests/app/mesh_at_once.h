#pragma once
// The mesher workers' place in the frame tests: each job is meshed as it is queued and
// its result waits for the intake, so a test's frames mesh the same way every run.

#include <deque>
#include <utility>

#include "mesh/mesh_workers.h"

namespace apptest {

inline std::deque<mesh::MeshResult>& results() {
  static std::deque<mesh::MeshResult> r;
  return r;
}
inline bool meshAtOnce(void*, mesh::MeshJob&& job) {
  mesh::MeshResult r;
  if (!mesh::meshJobInto(job, r)) return false;
  results().push_back(std::move(r));
  return true;
}
inline bool takeResult(void*, mesh::MeshResult& out) {
  if (results().empty()) return false;
  out = std::move(results().front());
  results().pop_front();
  return true;
}

}  // namespace apptest
