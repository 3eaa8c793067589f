#pragma once
// Small glTF 2.0 files written by tests: nodes with a translation, rotation-free scale and
// child list, triangle meshes (positions, optional normals and texture coordinates) and
// materials with an optional base colour. The buffer goes to "<stem>.bin" beside the file.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct GltfPrimitive {
  std::vector<float> positions;  // xyz per vertex
  std::vector<float> normals;    // empty = none
  std::vector<float> uvs;        // empty = none
  std::vector<uint32_t> indices;
  int material = -1;
};

struct GltfNode {
  std::string name;
  std::array<float, 3> translation{0, 0, 0};
  std::array<float, 3> scale{1, 1, 1};
  std::vector<GltfPrimitive> mesh;  // empty = a node without a mesh
  std::vector<int> children;        // node indices
};

struct GltfDoc {
  std::vector<GltfNode> nodes;  // node 0 is the scene's root
  std::vector<std::optional<std::array<float, 3>>> materials;  // linear base colour, or none
};

// The document's JSON and its buffer; bufferUri empty: the buffer has no uri (a .glb's).
inline nlohmann::json gltfJson(const GltfDoc& d, const std::string& bufferUri, std::vector<uint8_t>& bin) {
  using nlohmann::json;
  bin.clear();
  json accessors = json::array(), views = json::array(), meshes = json::array(), nodes = json::array();
  auto add = [&](const void* data, size_t bytes, int target, int comp, size_t count, const char* type) {
    while (bin.size() % 4) bin.push_back(0);
    const size_t off = bin.size();
    bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    views.push_back({{"buffer", 0}, {"byteOffset", off}, {"byteLength", bytes}, {"target", target}});
    json a = {{"bufferView", views.size() - 1}, {"componentType", comp}, {"count", count}, {"type", type}};
    accessors.push_back(a);
    return static_cast<int>(accessors.size()) - 1;
  };
  for (const GltfNode& n : d.nodes) {
    json node = {{"name", n.name},
                 {"translation", {n.translation[0], n.translation[1], n.translation[2]}},
                 {"scale", {n.scale[0], n.scale[1], n.scale[2]}}};
    if (!n.children.empty()) node["children"] = n.children;
    if (!n.mesh.empty()) {
      json prims = json::array();
      for (const GltfPrimitive& p : n.mesh) {
        const size_t count = p.positions.size() / 3;
        const int pos = add(p.positions.data(), p.positions.size() * 4, 34962, 5126, count, "VEC3");
        std::vector<float> lo(3, 1e30f), hi(3, -1e30f);
        for (size_t i = 0; i < p.positions.size(); ++i)
          lo[i % 3] = std::min(lo[i % 3], p.positions[i]), hi[i % 3] = std::max(hi[i % 3], p.positions[i]);
        accessors[pos]["min"] = lo;
        accessors[pos]["max"] = hi;
        json attrs = {{"POSITION", pos}};
        if (!p.normals.empty()) attrs["NORMAL"] = add(p.normals.data(), p.normals.size() * 4, 34962, 5126, count, "VEC3");
        if (!p.uvs.empty()) attrs["TEXCOORD_0"] = add(p.uvs.data(), p.uvs.size() * 4, 34962, 5126, count, "VEC2");
        json prim = {{"attributes", attrs},
                     {"indices", add(p.indices.data(), p.indices.size() * 4, 34963, 5125, p.indices.size(), "SCALAR")}};
        if (p.material >= 0) prim["material"] = p.material;
        prims.push_back(prim);
      }
      meshes.push_back({{"primitives", prims}});
      node["mesh"] = meshes.size() - 1;
    }
    nodes.push_back(node);
  }
  json materials = json::array();
  for (const auto& m : d.materials) {
    json mat = {{"name", "m"}};
    if (m) mat["pbrMetallicRoughness"] = {{"baseColorFactor", {(*m)[0], (*m)[1], (*m)[2], 1.0f}}};
    materials.push_back(mat);
  }
  json buffer = {{"byteLength", bin.size()}};
  if (!bufferUri.empty()) buffer["uri"] = bufferUri;
  json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", {0}}}}},
              {"nodes", nodes}, {"accessors", accessors}, {"bufferViews", views},
              {"buffers", {buffer}}};
  if (!meshes.empty()) doc["meshes"] = meshes;
  if (!materials.empty()) doc["materials"] = materials;
  return doc;
}

inline bool writeGltf(const std::string& dir, const std::string& stem, const GltfDoc& d) {
  std::vector<uint8_t> bin;
  const nlohmann::json doc = gltfJson(d, stem + ".bin", bin);
  std::ofstream(dir + "/" + stem + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                  static_cast<std::streamsize>(bin.size()));
  std::ofstream f(dir + "/" + stem + ".gltf");
  f << doc.dump(1);
  return static_cast<bool>(f);
}

// The document as one binary glTF: the header, the JSON chunk padded with spaces and the
// buffer's chunk padded with zeros.
inline std::vector<uint8_t> glbBytes(const GltfDoc& d) {
  std::vector<uint8_t> bin;
  std::string text = gltfJson(d, "", bin).dump();
  while (text.size() % 4) text.push_back(' ');
  while (bin.size() % 4) bin.push_back(0);
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  out = {'g', 'l', 'T', 'F'};
  u32(2);
  u32(uint32_t(12 + 8 + text.size() + 8 + bin.size()));
  u32(uint32_t(text.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), text.begin(), text.end());
  u32(uint32_t(bin.size()));
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

// A quad in the z = 0 plane from (x0, y0) to (x1, y1), normal +z, uv (0,0) at the top left.
inline GltfPrimitive gltfQuad(float x0, float y0, float x1, float y1, int material = -1) {
  GltfPrimitive p;
  p.positions = {x0, y1, 0, x1, y1, 0, x1, y0, 0, x0, y0, 0};
  p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  p.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
  p.indices = {0, 3, 2, 0, 2, 1};
  p.material = material;
  return p;
}

}  // namespace testsupport
