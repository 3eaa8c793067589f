/*
 * Loads glTF models through Assimp into flat vertex and index arrays. loadModel checks the file's
 * lengths and its format before the import, then copies the meshes either directly, with node
 * transforms already baked in, or by walking the node tree so that each node with meshes becomes a
 * named part. Appender converts the vertices for both routes, and computeTangents runs last
 * because it needs the finished positions, normals and texture coordinates. Vertices and indices
 * are appended to what the caller passes in, while colours and parts are cleared first.
 */
#include "scene/model_loader.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace scene {

// The order and types must mirror ModelVertex, since its arrays are uploaded as raw bytes.
const gfx::VertexLayout& modelVertexLayout() {
  static const gfx::VertexLayout layout = [] {
    gfx::VertexLayout l;
    l.begin()
        .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
        .add(gfx::Attrib::Normal, 4, gfx::AttribType::Uint8, true, true)
        .add(gfx::Attrib::Tangent, 4, gfx::AttribType::Uint8, true, true)
        .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Int16, true, true)
        .end();
    return l;
  }();
  return layout;
}

namespace {

// True for glTF files, whose v coordinate Assimp turns round on import; Appender then applies 1 -
// v to turn it back.
bool flipsV(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gltf" || ext == ".glb";
}

int linearToSrgbByte(float c) {
  // NaN is handled first because clamp would let it through and converting it to int is undefined.
  // As an example of the curve, 0.5 becomes about 0.735, so byte 188.
  c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
  c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
  return static_cast<int>(c * 255.0f + 0.5f);
}

// The inverse transpose of M's upper 3 x 3 from cofactors; M's own 3 x 3 when it has no
// inverse (normals are normalised afterwards, so only the direction matters).
void normalMatrix(const aiMatrix4x4& m, float out[3][3]) {
  const float a[3][3] = {{m.a1, m.a2, m.a3}, {m.b1, m.b2, m.b3}, {m.c1, m.c2, m.c3}};
  float cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the next two rows and columns cyclically builds the cofactor's sign in, so no
      // alternating factor is needed.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
    }
  // Dividing by the determinant matters for its sign: a mirror in x has determinant -1 and a first
  // cofactor of 1, so normals get their x flipped as they should.
  const float det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = std::fabs(det) > 1e-20f ? cof[r][c] / det : a[r][c];
}

// Writes into the caller's vectors through references, so it must not outlive them. The materials
// pointer may be null; otherwise it receives one entry per vertex.
struct Appender {
  std::vector<ModelVertex>& vertices;
  std::vector<uint32_t>& indices;
  std::vector<uint16_t>* materials;
  bool flipV;

  void mesh(const aiMesh& mesh, const aiMatrix4x4& m) {
    float nm[3][3];
    normalMatrix(m, nm);
    // Mesh indices start at zero, so they are shifted by the vertices already present: with 100 in
    // the array, index 3 becomes 103.
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    const aiVector3D* uvs = mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0] : nullptr;
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
      ModelVertex v;
      const aiVector3D p = m * mesh.mVertices[i];
      v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
      float n[3] = {0, 0, 0};
      if (mesh.HasNormals()) {
        const aiVector3D& s = mesh.mNormals[i];
        for (int r = 0; r < 3; ++r) n[r] = nm[r][0] * s.x + nm[r][1] * s.y + nm[r][2] * s.z;
        const float l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // A normal of zero length stays zero rather than being divided by its length.
        if (l2 > 0) {
          const float l = std::sqrt(l2);
          for (float& c : n) c /= l;
        }
      }
      setNormal(v, n[0], n[1], n[2]);
      if (uvs) {
        v.uv[0] = packTexCoord(uvs[i].x);
        v.uv[1] = packTexCoord(flipV ? 1.0f - uvs[i].y : uvs[i].y);
      }
      vertices.push_back(v);
      if (materials) materials->push_back(static_cast<uint16_t>(mesh.mMaterialIndex & 0xFFFF));
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      for (unsigned k = 0; k < face.mNumIndices; ++k) indices.push_back(base + face.mIndices[k]);
    }
  }
};

void walk(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent, Appender& app,
          std::vector<ModelPart>& parts) {
  // Parent first, then the node's own transform. Nodes without meshes make no part, but their
  // transform still reaches their children.
  const aiMatrix4x4 world = parent * node.mTransformation;
  if (node.mNumMeshes > 0) {
    ModelPart part;
    part.name = node.mName.C_Str();
    part.firstIndex = static_cast<uint32_t>(app.indices.size());
    for (unsigned i = 0; i < node.mNumMeshes; ++i) app.mesh(*scene.mMeshes[node.mMeshes[i]], world);
    // Taken before the children are visited, so a part covers only its own node's meshes and the
    // index ranges of parts do not overlap.
    part.indexCount = static_cast<uint32_t>(app.indices.size()) - part.firstIndex;
    // The translation column is where the node's own origin lands in model space.
    part.origin[0] = world.a4, part.origin[1] = world.b4, part.origin[2] = world.c4;
    parts.push_back(part);
  }
  for (unsigned c = 0; c < node.mNumChildren; ++c) walk(scene, *node.mChildren[c], world, app, parts);
}

// A binary glTF whose header or chunk lengths run past the end of the file is refused
// before Assimp sees it: Assimp allocates and clears what a length claims (up to 4 GiB)
// before it finds the bytes missing.
bool glbLengthsFit(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;  // Assimp reports the missing file
  uint8_t head[20] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  auto u32 = [](const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  bool fits = true;
  // Files without the binary marker, such as text glTF, pass unchecked because they have no chunk
  // lengths.
  if (got >= 12 && std::memcmp(head, "glTF", 4) == 0 && size >= 0) {
    const uint64_t file = uint64_t(size), total = u32(head + 8);
    // Assimp reads the first chunk whatever the total says, so a total too short to hold
    // that chunk's head would leave its length unchecked.
    fits = total <= file && total >= sizeof head && got == sizeof head;
    // Each chunk: its length, its type, its bytes; all inside the declared total.
    for (uint64_t at = 12; fits && at + 8 <= total;) {
      uint8_t chunk[8];
      fits = std::fseek(f, long(at), SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8;
      if (!fits) break;
      // The sum is done in 64 bits so that a large length cannot wrap. With a total of 100, a
      // first chunk at 12 may hold 80 bytes, ending at 100; 81 would end at 101 and is refused.
      const uint64_t end = at + 8 + u32(chunk);
      fits = end <= total;
      at = end;
    }
  }
  std::fclose(f);
  return fits;
}

// Assimp tries every format it knows on a file both its glTF readers refuse, and some of
// those readers overrun their buffers on hostile bytes: a model is glTF or nothing.
bool gltfReaderTakes(const Assimp::Importer& importer, const std::string& path) {
  for (size_t i = 0; i < importer.GetImporterCount(); ++i) {
    Assimp::BaseImporter* reader = importer.GetImporter(i);
    std::set<std::string> extensions;
    reader->GetExtensionList(extensions);
    if ((extensions.count("gltf") || extensions.count("glb")) && reader->CanRead(path, importer.GetIOHandler(), false))
      return true;
  }
  return false;
}

}  // namespace

bool loadModel(const std::string& path, std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices,
               std::vector<uint16_t>* vertexMaterials, std::vector<uint32_t>* materialColours,
               std::vector<ModelPart>* parts) {
  if (materialColours) materialColours->clear();
  if (parts) parts->clear();
  unsigned flags = aiProcess_JoinIdenticalVertices | aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                   aiProcess_GenUVCoords;
  // Without parts, Assimp bakes the node transforms into the meshes, which are then copied with an
  // identity matrix. With parts the tree must survive, and walk applies the transforms instead.
  if (!parts) flags |= aiProcess_PreTransformVertices;
  // Both checks have to precede ReadFile, which is where the file's contents are imported.
  if (!glbLengthsFit(path)) return false;
  Assimp::Importer importer;
  if (!gltfReaderTakes(importer, path)) return false;
  const aiScene* scene = importer.ReadFile(path, flags);
  if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) return false;

  if (materialColours) {
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
      aiColor4D c(1, 1, 1, 1);
      // The base colour is tried first, then the diffuse colour, then white. The result is packed
      // as 0xRRGGBB, so pure red gives 0xFF0000.
      if (aiGetMaterialColor(scene->mMaterials[i], "$clr.base", 0, 0, &c) != AI_SUCCESS &&
          aiGetMaterialColor(scene->mMaterials[i], "$clr.diffuse", 0, 0, &c) != AI_SUCCESS)
        c = aiColor4D(1, 1, 1, 1);
      materialColours->push_back(static_cast<uint32_t>(linearToSrgbByte(c.r)) << 16 |
                                 static_cast<uint32_t>(linearToSrgbByte(c.g)) << 8 |
                                 static_cast<uint32_t>(linearToSrgbByte(c.b)));
    }
  }

  // Remembered because the arrays may already hold data; an import that adds no vertices or no
  // indices counts as a failure.
  const size_t firstVertex = vertices.size(), firstIndex = indices.size();
  Appender app{vertices, indices, vertexMaterials, flipsV(path)};
  if (parts) {
    walk(*scene, *scene->mRootNode, aiMatrix4x4(), app, *parts);
    for (ModelPart& part : *parts) {
      // The first valid vertex seeds both bounds, so the box is not stretched to include the
      // origin.
      bool first = true;
      for (uint32_t k = part.firstIndex; k < part.firstIndex + part.indexCount; ++k) {
        const uint32_t i = indices[k];
        if (i >= vertices.size()) continue;
        for (int a = 0; a < 3; ++a) {
          const float p = vertices[i].position[a];
          part.boundsMin[a] = first ? p : std::min(part.boundsMin[a], p);
          part.boundsMax[a] = first ? p : std::max(part.boundsMax[a], p);
        }
        first = false;
      }
    }
  } else {
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) app.mesh(*scene->mMeshes[i], aiMatrix4x4());
  }
  if (vertices.size() == firstVertex || indices.size() == firstIndex) return false;
  // Covers the whole arrays, so tangents of vertices the caller already had are computed again
  // too.
  computeTangents(vertices.data(), vertices.size(), indices.data(), indices.size());
  return true;
}

void computeTangents(ModelVertex* vertices, size_t vertexCount, const uint32_t* indices, size_t indexCount) {
  // Six floats per vertex: the summed tangent in the first three, the summed bitangent in the last
  // three.
  std::vector<float> sums(vertexCount * 6, 0.0f);
  for (size_t t = 0; t + 3 <= indexCount; t += 3) {
    const uint32_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
    if (i[0] >= vertexCount || i[1] >= vertexCount || i[2] >= vertexCount) continue;
    const ModelVertex &a = vertices[i[0]], &b = vertices[i[1]], &c = vertices[i[2]];
    float e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = b.position[k] - a.position[k], e2[k] = c.position[k] - a.position[k];
    const float du1 = unpackTexCoord(b.uv[0]) - unpackTexCoord(a.uv[0]);
    const float dv1 = unpackTexCoord(b.uv[1]) - unpackTexCoord(a.uv[1]);
    const float du2 = unpackTexCoord(c.uv[0]) - unpackTexCoord(a.uv[0]);
    const float dv2 = unpackTexCoord(c.uv[1]) - unpackTexCoord(a.uv[1]);
    const float det = du1 * dv2 - dv1 * du2;
    // Triangles whose texture coordinates span no area have no tangent direction, and dividing by
    // det would blow up.
    if (std::fabs(det) < 1e-12f) continue;
    const float r = 1.0f / det;
    for (uint32_t v : i)
      for (int k = 0; k < 3; ++k) {
        sums[v * 6 + k] += (e1[k] * dv2 - e2[k] * dv1) * r;
        sums[v * 6 + 3 + k] += (e2[k] * du1 - e1[k] * du2) * r;
      }
  }
  for (size_t v = 0; v < vertexCount; ++v) {
    ModelVertex& mv = vertices[v];
    const float n[3] = {unpackUnit(mv.normal[0]), unpackUnit(mv.normal[1]), unpackUnit(mv.normal[2])};
    const float* t = &sums[v * 6];
    const float* b = &sums[v * 6 + 3];
    // Removes the part of the tangent that lies along the normal, leaving it in the surface plane
    // before it is normalised.
    const float d = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
    float o[3] = {t[0] - n[0] * d, t[1] - n[1] * d, t[2] - n[2] * d};
    const float l = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    if (l > 0)
      for (float& c : o) c /= l;
    // The unprojected tangent serves here because its part along the normal vanishes in the cross
    // product.
    const float cr[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
    // The sign records whether the texture is mirrored. A vertex with no usable triangle has zero
    // sums and ends with a zero tangent and w = 1.
    const float w = cr[0] * b[0] + cr[1] * b[1] + cr[2] * b[2] < 0 ? -1.0f : 1.0f;
    mv.tangent[0] = packUnit(o[0]), mv.tangent[1] = packUnit(o[1]), mv.tangent[2] = packUnit(o[2]);
    mv.tangent[3] = packUnit(w);
  }
}

// The first match wins and the comparison is exact. The pointer refers into the vector, so it is
// good only until parts is changed; name must not be null.
const ModelPart* findPart(const std::vector<ModelPart>& parts, const char* name) {
  for (const ModelPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace scene
