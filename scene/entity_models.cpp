/*
 * Derives the extra data that humanoids, armour and the pig need from loaded part, vertex and
 * index lists. findModelParts and findArmorPieces turn names into part indices.
 * rebuildArmorNormals and collectArmorRims take the armour indices, read each piece's triangles
 * through pieceRange, and compare corners by position rather than by vertex index, so separate
 * vertices at one place count as the same point. Nothing is kept between calls, and
 * rebuildArmorNormals is the one function that changes the vertices it is given.
 */
#include "scene/entity_models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "core/log.h"
#include "scene/model_files.h"

namespace scene {

namespace {

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }

// Two corners therefore match when they are at most 1e-4 units apart.
constexpr float kSamePosition = 1e-8f;  // squared distance

V3 positionOf(const ModelVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
V3 normalOf(const ModelVertex& v) { return {unpackUnit(v.normal[0]), unpackUnit(v.normal[1]), unpackUnit(v.normal[2])}; }
bool samePosition(V3 a, V3 b) { return dot(a - b, a - b) <= kSamePosition; }

// The piece's index range, clipped to the index list; false for a missing piece.
bool pieceRange(const std::vector<ModelPart>& parts, int32_t index, size_t indexTotal, uint32_t& first, uint32_t& count) {
  // A missing name arrives here as -1. A range that starts past the end of the list comes out with
  // count 0.
  if (index < 0 || static_cast<size_t>(index) >= parts.size()) return false;
  const ModelPart& p = parts[static_cast<size_t>(index)];
  first = std::min<uint32_t>(p.firstIndex, static_cast<uint32_t>(indexTotal));
  count = std::min<uint32_t>(p.indexCount, static_cast<uint32_t>(indexTotal - first));
  return true;
}

// line is a printf-style format that takes the label and then the missing name. A miss is logged
// and the search goes on with the next name.
template <size_t N>
void findNamed(const std::vector<ModelPart>& parts, std::array<int32_t, N>& out, const std::array<const char*, N>& names,
               const char* label, const char* line) {
  for (size_t k = 0; k < N; ++k) {
    out[k] = -1;
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].name == names[k]) {
        out[k] = static_cast<int32_t>(i);
        break;
      }
    if (out[k] < 0) core::logLine(line, label, names[k]);
  }
}

// Union-find root lookup; each step links a to its grandparent, so chains shorten as they are
// walked.
int32_t findRoot(std::vector<int32_t>& parent, int32_t a) {
  while (parent[static_cast<size_t>(a)] != a) {
    parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
    a = parent[static_cast<size_t>(a)];
  }
  return a;
}

}  // namespace

void findModelParts(const std::vector<ModelPart>& parts, HumanoidParts& out, const char* label) {
  findNamed(parts, out.index, kHumanoidPartNames, label, "%s model: no part named '%s'");
}

void findArmorPieces(const std::vector<ModelPart>& parts, ArmorPieces& out, const char* label) {
  findNamed(parts, out.index, kArmorPieceNames, label, "%s model: no armor piece named '%s'");
}

// Works in three passes per piece: face normals and areas, then facets, then vertices. The face
// normals are all taken before the piece's first setNormal, so they never mix old and rewritten
// normals of that piece. Triangles are compared pairwise, so the cost grows with the square of
// their number.
void rebuildArmorNormals(const std::vector<ModelPart>& parts, const ArmorPieces& pieces, std::vector<ModelVertex>& vertices,
                         const std::vector<uint32_t>& indices) {
  for (int32_t piece : pieces.index) {
    uint32_t first = 0, count = 0;
    if (!pieceRange(parts, piece, indices.size(), first, count) || count <= 2) continue;
    const size_t tris = count / 3;
    std::vector<std::array<V3, 3>> corner(tris);
    std::vector<V3> normal(tris);
    std::vector<float> area(tris);
    bool broken = false;
    for (size_t t = 0; t < tris; ++t) {
      for (int c = 0; c < 3; ++c) {
        const uint32_t i = indices[first + 3 * t + static_cast<size_t>(c)];
        if (i >= vertices.size()) broken = true;
        else corner[t][static_cast<size_t>(c)] = positionOf(vertices[i]);
      }
      if (broken) break;
      const V3 stored = normalOf(vertices[indices[first + 3 * t]]);
      V3 n = cross(corner[t][1] - corner[t][0], corner[t][2] - corner[t][0]);
      // The stored normal of the first corner decides which side is out, so the triangle's winding
      // does not matter.
      if (dot(n, stored) < 0) n = n * -1.0f;
      const float len = length(n);
      area[t] = 0.5f * len;
      // A triangle without area has no direction of its own, so it keeps the stored normal; it
      // adds nothing to its facet's area.
      normal[t] = len > 0 ? n * (1.0f / len) : stored;
    }
    if (broken) continue;  // an index outside the vertex list: leave the piece as loaded

    // Flat facets: coplanar neighbours sharing an edge.
    std::vector<int32_t> parent(tris);
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t a = 0; a < tris; ++a)
      for (size_t b = a + 1; b < tris; ++b) {
        // 0.999 allows about 2.6 degrees between the faces. The next test wants b's first corner
        // within 1e-4 of a's plane, which keeps parallel but offset faces apart.
        if (dot(normal[a], normal[b]) < 0.999f) continue;
        if (std::fabs(dot(normal[a], corner[b][0] - corner[a][0])) > 1e-4f) continue;
        int shared = 0;
        for (const V3& p : corner[a])
          for (const V3& q : corner[b])
            if (samePosition(p, q)) {
              ++shared;
              break;
            }
        if (shared >= 2) parent[static_cast<size_t>(findRoot(parent, int32_t(b)))] = findRoot(parent, int32_t(a));
      }
    std::vector<int32_t> facet(tris);
    std::vector<float> facetArea(tris, 0.0f);
    for (size_t t = 0; t < tris; ++t) {
      // Areas are summed at the root, so a flat quad counts with its whole area however it is
      // split into triangles.
      facet[t] = findRoot(parent, int32_t(t));
      facetArea[static_cast<size_t>(facet[t])] += area[t];
    }

    std::vector<uint8_t> done(vertices.size(), 0);
    std::vector<int32_t> counted;
    for (size_t c = 0; c < tris; ++c)
      for (int k = 0; k < 3; ++k) {
        const uint32_t vi = indices[first + 3 * c + static_cast<size_t>(k)];
        if (done[vi]) continue;
        done[vi] = 1;
        const V3 at = positionOf(vertices[vi]);
        V3 sum{};
        counted.clear();
        for (size_t d = 0; d < tris; ++d) {
          // 0.5 is the cosine of 60 degrees: faces across a sharper crease are left out, so hard
          // edges stay hard.
          if (dot(normal[c], normal[d]) < 0.5f) continue;
          if (!samePosition(corner[d][0], at) && !samePosition(corner[d][1], at) && !samePosition(corner[d][2], at)) continue;
          // A facet counts once per vertex, even when several of its triangles meet there.
          if (std::find(counted.begin(), counted.end(), facet[d]) != counted.end()) continue;
          counted.push_back(facet[d]);
          const float a = facetArea[static_cast<size_t>(facet[d])];
          // The fourth power lets broad faces dominate: facets of area 2 and 1 weigh 16 to 1, so a
          // narrow bevel leans towards the large face beside it.
          sum = sum + normal[d] * (a * a * a * a);
        }
        const float len = length(sum);
        const V3 n = len > 0 ? sum * (1.0f / len) : normal[c];
        setNormal(vertices[vi], n.x, n.y, n.z);
      }
  }
}

void collectArmorRims(const std::vector<ModelPart>& parts, const ArmorPieces& pieces, const std::vector<ModelVertex>& vertices,
                      const std::vector<uint32_t>& indices, std::array<ArmorRim, 8>& rims) {
  for (size_t k = 0; k < 8; ++k) {
    ArmorRim& rim = rims[k];
    // Cleared first, so a missing piece, or one with an index outside the vertex list, ends with
    // an empty rim.
    rim.points.clear();
    uint32_t first = 0, count = 0;
    if (!pieceRange(parts, pieces.index[k], indices.size(), first, count)) continue;
    count -= count % 3;
    // Weld the piece's corners to unique positions.
    std::vector<V3> unique;
    std::vector<uint32_t> id(count);
    bool broken = false;
    for (uint32_t i = 0; i < count && !broken; ++i) {
      const uint32_t vi = indices[first + i];
      if (vi >= vertices.size()) {
        broken = true;
        break;
      }
      const V3 p = positionOf(vertices[vi]);
      size_t u = 0;
      while (u < unique.size() && !samePosition(unique[u], p)) ++u;
      if (u == unique.size()) unique.push_back(p);
      id[i] = static_cast<uint32_t>(u);
    }
    if (broken) continue;
    // Edges used by exactly one triangle.
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(count);
    for (uint32_t t = 0; t + 2 < count; t += 3)
      for (int e = 0; e < 3; ++e) {
        const uint32_t a = id[t + static_cast<uint32_t>(e)], b = id[t + static_cast<uint32_t>((e + 1) % 3)];
        // The smaller id goes first so that both directions of an edge sort together: 5-2 and 2-5
        // both become (2, 5), a run of two and so not a rim edge.
        edges.emplace_back(std::min(a, b), std::max(a, b));
      }
    std::sort(edges.begin(), edges.end());
    std::vector<std::vector<uint32_t>> next(unique.size());
    for (size_t e = 0; e < edges.size();) {
      size_t end = e;
      while (end < edges.size() && edges[end] == edges[e]) ++end;
      if (end - e == 1 && edges[e].first != edges[e].second) {
        next[edges[e].first].push_back(edges[e].second);
        next[edges[e].second].push_back(edges[e].first);
      }
      e = end;
    }
    // Walk the rim edges into loops.
    std::vector<uint8_t> visited(unique.size(), 0);
    std::vector<uint32_t> loop;
    for (uint32_t start = 0; start < unique.size(); ++start) {
      if (visited[start] || next[start].empty()) continue;
      loop.assign(1, start);
      visited[start] = 1;
      uint32_t current = start, previous = UINT32_MAX;
      for (;;) {
        uint32_t step = UINT32_MAX;
        for (uint32_t n : next[current])
          if (n != previous && !visited[n]) {
            step = n;
            break;
          }
        if (step == UINT32_MAX) break;
        visited[step] = 1;
        loop.push_back(step);
        previous = current;
        current = step;
      }
      const std::vector<uint32_t>& last = next[loop.back()];
      // The walk never steps back onto a visited point, so a closed loop shows only in start being
      // a neighbour of the last point. With two points that would be a single edge.
      const bool closed = loop.size() >= 3 && std::find(last.begin(), last.end(), start) != last.end();
      const size_t need = loop.size() + (closed ? 1 : 0);
      // The repeated first point counts too: a closed rim of four corners takes 5 of the 48
      // places. All loops of a piece share the limit, and a shorter loop may still fit after a
      // skipped one.
      if (need + rim.points.size() > static_cast<size_t>(kArmorRimMax)) {
        core::logLine("armor: piece '%s' has more rim than ARMOR_RIM_MAX (%d), loop of %zu skipped", kArmorPieceNames[k],
                      kArmorRimMax, loop.size());
        continue;
      }
      for (uint32_t u : loop) rim.points.push_back({unique[u].x, unique[u].y, unique[u].z, 1.0f});
      if (closed) rim.points.push_back({unique[start].x, unique[start].y, unique[start].z, 1.0f});
      // The last point alone gets w = 0, which separates loops in the flat list: a closed square
      // gives 1, 1, 1, 1, 0.
      rim.points.back()[3] = 0.0f;
    }
  }
}

// Brings the model to a height of 0.9: one that is 1.8 tall gets the factor 0.5.
float pigModelScale(const float boundsMin[3], const float boundsMax[3]) {
  const float h = boundsMax[1] - boundsMin[1];
  return h > 0 ? 0.9f / h : 1.0f;
}

}  // namespace scene
