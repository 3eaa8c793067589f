// The glTF models as the client's model loader imports them through Assimp.

#include "scene/model_files.h"
#include "tests/tools/asset_dir.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using assettest::assetDir;

constexpr unsigned kWithParts = aiProcess_JoinIdenticalVertices | aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_GenUVCoords;
constexpr unsigned kWithoutParts = kWithParts | aiProcess_PreTransformVertices;

// What the loader keeps of a file: flat positions and indices, texture coordinates with V
// flipped back, parts by node name, material colours.
struct Part {
    std::string name;
    size_t firstIndex = 0, indexCount = 0;
    aiVector3D origin;
};

struct Loaded {
    bool ok = false;
    std::vector<aiVector3D> pos, nrm;
    std::vector<aiVector2D> uv;
    std::vector<unsigned> materialOfVertex;
    std::vector<uint32_t> idx;
    std::vector<Part> parts;
    size_t materials = 0;
    aiVector3D lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
};

Loaded load(const std::string& path, bool parts) {
    Loaded out;
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile((assetDir() / path).string(), parts ? kWithParts : kWithoutParts);
    if (!s || (s->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !s->mRootNode) return out;
    out.materials = s->mNumMaterials;
    auto append = [&](const aiMesh* m, const aiMatrix4x4& t) {
        uint32_t base = static_cast<uint32_t>(out.pos.size());
        aiMatrix3x3 nm = aiMatrix3x3(t);
        nm.Inverse().Transpose();
        for (unsigned i = 0; i < m->mNumVertices; ++i) {
            aiVector3D p = t * m->mVertices[i];
            out.pos.push_back(p);
            out.nrm.push_back(m->mNormals ? (nm * m->mNormals[i]).Normalize() : aiVector3D());
            aiVector3D uv = m->HasTextureCoords(0) ? m->mTextureCoords[0][i] : aiVector3D();
            out.uv.push_back({uv.x, 1 - uv.y});
            out.materialOfVertex.push_back(m->mMaterialIndex);
            out.lo = {std::min(out.lo.x, p.x), std::min(out.lo.y, p.y), std::min(out.lo.z, p.z)};
            out.hi = {std::max(out.hi.x, p.x), std::max(out.hi.y, p.y), std::max(out.hi.z, p.z)};
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f)
            for (unsigned k = 0; k < m->mFaces[f].mNumIndices; ++k) out.idx.push_back(base + m->mFaces[f].mIndices[k]);
    };
    if (parts) {
        std::function<void(const aiNode*, const aiMatrix4x4&)> walk = [&](const aiNode* n, const aiMatrix4x4& parent) {
            aiMatrix4x4 world = parent * n->mTransformation;
            if (n->mNumMeshes) {
                Part p{n->mName.C_Str(), out.idx.size(), 0, aiVector3D(world.a4, world.b4, world.c4)};
                for (unsigned i = 0; i < n->mNumMeshes; ++i) append(s->mMeshes[n->mMeshes[i]], world);
                p.indexCount = out.idx.size() - p.firstIndex;
                out.parts.push_back(p);
            }
            for (unsigned c = 0; c < n->mNumChildren; ++c) walk(n->mChildren[c], world);
        };
        walk(s->mRootNode, aiMatrix4x4());
    } else {
        for (unsigned i = 0; i < s->mNumMeshes; ++i) append(s->mMeshes[i], aiMatrix4x4());
    }
    out.ok = !out.pos.empty() && !out.idx.empty();
    return out;
}

std::vector<std::string> allModelPaths() {
    std::set<std::string> paths = {scene::kPlayerModelPath, scene::kArmorModelPath, scene::kDwarfModelPath,
                                   scene::kCowModelPath,    scene::kPigModelPath,   scene::kBoatModelPath};
    for (const char* p : scene::kItemModelPaths) paths.insert(p);
    for (const char* p : scene::kBlockModelPaths)
        if (p) paths.insert(p);
    return {paths.begin(), paths.end()};
}

const Part* findPart(const Loaded& m, const char* name) {
    for (const auto& p : m.parts)
        if (p.name == name) return &p;
    return nullptr;
}

TEST(AssetModels, EveryModelLoadsWithAndWithoutParts) {
    auto paths = allModelPaths();
    EXPECT_EQ(paths.size(), 21u);
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        for (bool parts : {true, false}) {
            Loaded m = load(path, parts);
            ASSERT_TRUE(m.ok);
            EXPECT_EQ(m.idx.size() % 3, 0u);
            for (uint32_t i : m.idx) ASSERT_LT(i, m.pos.size());
            // The loader stores texture coordinates as normalised 16-bit values.
            for (const auto& uv : m.uv) {
                ASSERT_GE(uv.x, -1e-4f);
                ASSERT_LE(uv.x, 1 + 1e-4f);
                ASSERT_GE(uv.y, -1e-4f);
                ASSERT_LE(uv.y, 1 + 1e-4f);
            }
            for (const auto& n : m.nrm) ASSERT_NEAR(n.Length(), 1.0f, 1e-3f);
        }
        // Both ways give the same geometry: node transforms applied once.
        Loaded a = load(path, true), b = load(path, false);
        EXPECT_NEAR(a.lo.y, b.lo.y, 1e-4f);
        EXPECT_NEAR(a.hi.x, b.hi.x, 1e-4f);
    }
}

TEST(AssetModels, JointedModelsHaveEveryNamedPart) {
    for (const char* path : {scene::kPlayerModelPath, scene::kDwarfModelPath}) {
        SCOPED_TRACE(path);
        Loaded m = load(path, true);
        for (const char* name : scene::kHumanoidPartNames) {
            const Part* p = findPart(m, name);
            ASSERT_NE(p, nullptr) << name;
            EXPECT_GT(p->indexCount, 0u);
        }
        // Facing +z with its left at +x; head on top, legs below the torso's pivot.
        EXPECT_GT(findPart(m, "arm.L")->origin.x, 0);
        EXPECT_LT(findPart(m, "arm.R")->origin.x, 0);
        EXPECT_GT(findPart(m, "head")->origin.y, findPart(m, "torso")->origin.y);
        EXPECT_LT(findPart(m, "leg.L")->origin.y, findPart(m, "torso")->origin.y);
    }
    Loaded armour = load(scene::kArmorModelPath, true);
    for (const char* name : scene::kArmorPieceNames) EXPECT_NE(findPart(armour, name), nullptr) << name;
}

// The armour pieces are open shells whose rims fit the shader's 48 rim points.
TEST(AssetModels, ArmourPiecesHaveShortOpenRims) {
    Loaded m = load(scene::kArmorModelPath, true);
    for (const char* name : scene::kArmorPieceNames) {
        SCOPED_TRACE(name);
        const Part* p = findPart(m, name);
        ASSERT_NE(p, nullptr);
        std::vector<aiVector3D> unique;
        auto weld = [&](const aiVector3D& v) {
            for (size_t i = 0; i < unique.size(); ++i)
                if ((unique[i] - v).SquareLength() <= 1e-8f) return i;
            unique.push_back(v);
            return unique.size() - 1;
        };
        std::map<std::pair<size_t, size_t>, int> edges;
        for (size_t t = p->firstIndex; t + 2 < p->firstIndex + p->indexCount; t += 3) {
            size_t c[3] = {weld(m.pos[m.idx[t]]), weld(m.pos[m.idx[t + 1]]), weld(m.pos[m.idx[t + 2]])};
            for (int e = 0; e < 3; ++e) ++edges[{std::min(c[e], c[(e + 1) % 3]), std::max(c[e], c[(e + 1) % 3])}];
        }
        std::set<size_t> rimPoints;
        int rimEdges = 0;
        for (const auto& [e, count] : edges)
            if (count == 1) { ++rimEdges; rimPoints.insert(e.first); rimPoints.insert(e.second); }
        EXPECT_GE(rimEdges, 4);
        EXPECT_LE(rimPoints.size() + 2, 48u);  // every closed loop repeats its first point
    }
}

// The full tools' boxes match the size and centre their placement values were made for.
TEST(AssetModels, ToolModelsMatchTheirPlacementSizes) {
    struct Want {
        int slot;
        float size, centreY;
    };
    for (const Want& w : {Want{0, 15, 3.49f}, Want{1, 15.687f, -0.803f}, Want{3, 15, 3.49f}, Want{8, 15, 3.49f}, Want{10, 15, 5.02f}}) {
        SCOPED_TRACE(scene::kItemModelPaths[w.slot]);
        Loaded m = load(scene::kItemModelPaths[w.slot], false);
        ASSERT_TRUE(m.ok);
        aiVector3D e = m.hi - m.lo;
        EXPECT_NEAR(std::max({e.x, e.y, e.z}), w.size, 0.01f);
        EXPECT_NEAR((m.lo.y + m.hi.y) / 2, w.centreY, 0.01f);
        // The handle, where a hand holds the tool, runs up the model's y axis (the sword's
        // pommel and the shovel's grip are wider).
        for (size_t i = 0; i < m.pos.size() && w.slot != 1 && w.slot != 10; ++i)
            if (m.pos[i].y < m.lo.y + 4) {
                EXPECT_LE(std::fabs(m.pos[i].x), 0.65f * e.y / 15) << "handle vertex " << i;
            }
    }
    // Swords shade their blade as material 0 and the grip as material 1.
    Loaded sword = load(scene::kItemModelPaths[1], false);
    EXPECT_GE(sword.materials, 2u);  // the importer may add its default material after ours
    std::set<unsigned> used(sword.materialOfVertex.begin(), sword.materialOfVertex.end());
    EXPECT_EQ(used, (std::set<unsigned>{0, 1}));
    for (size_t i = 0; i < sword.pos.size(); ++i)
        if (sword.materialOfVertex[i] == 0) {
            EXPECT_GT(sword.pos[i].y, sword.lo.y + 4) << "blade above the grip";
        }
}

// Block models: within their block after the slot's scale and offset, few materials, and
// the bed cut cleanly in two at x = 1.
TEST(AssetModels, BlockModelsFitTheirBlocks) {
    struct Slot {
        int slot;
        float scale;
        aiVector3D offset, maxExtent;
    };
    const Slot slots[] = {{0, 1, {0.5f, 0, 0.5f}, {1, 1, 1}},
                          {1, 1, {0.07f, 0.2f, 0.5f}, {1, 1, 1}},
                          {2, 1, {0.5f, 0, 0.5f}, {1, 1, 1}},
                          {4, 1, {0, 0, 0}, {2, 1, 1}},
                          {7, 0.5f, {0.5f, -1.0f, 0.04885f}, {1, 2, 1}}};
    size_t materialLayers = 0;
    for (const Slot& s : slots) {
        SCOPED_TRACE(scene::kBlockModelPaths[s.slot]);
        Loaded m = load(scene::kBlockModelPaths[s.slot], false);
        ASSERT_TRUE(m.ok);
        EXPECT_LT(m.pos.size(), 65535u);
        aiVector3D lo = m.lo * s.scale + s.offset, hi = m.hi * s.scale + s.offset;
        EXPECT_GE(lo.x, -1e-3f);
        EXPECT_GE(lo.y, -1e-3f);
        EXPECT_GE(lo.z, -1e-3f);
        EXPECT_LE(hi.x, s.maxExtent.x + 1e-3f);
        EXPECT_LE(hi.y, s.maxExtent.y + 1e-3f);
        EXPECT_LE(hi.z, s.maxExtent.z + 1e-3f);
        if (s.slot != 4) materialLayers += m.materials;
    }
    EXPECT_LE(materialLayers, 12u);  // the twelve material layers of the colour array
    Loaded bed = load(scene::kBlockModelPaths[4], false);
    for (size_t t = 0; t < bed.idx.size(); t += 3) {
        float xs[3] = {bed.pos[bed.idx[t]].x, bed.pos[bed.idx[t + 1]].x, bed.pos[bed.idx[t + 2]].x};
        float mean = (xs[0] + xs[1] + xs[2]) / 3;
        for (float x : xs) {
            if (mean < 1) {
                EXPECT_LE(x, 1 + 1e-5f);
            } else {
                EXPECT_GE(x, 1 - 1e-5f);
            }
        }
    }
}

// After the loader flips V back, the top of the head's front face samples the top of its
// texture region: pictures are stored top row first and models agree with them.
TEST(AssetModels, TextureCoordinatesRunTopDown) {
    Loaded m = load(scene::kPlayerModelPath, true);
    const Part* head = findPart(m, "head");
    ASSERT_NE(head, nullptr);
    float topV = 2, bottomV = -1;
    for (size_t i = head->firstIndex; i < head->firstIndex + head->indexCount; ++i) {
        uint32_t v = m.idx[i];
        if (m.nrm[v].z < 0.9f) continue;  // the face, towards +z
        if (m.pos[v].y > head->origin.y + 7) topV = std::min(topV, m.uv[v].y);
        if (m.pos[v].y < head->origin.y + 1) bottomV = std::max(bottomV, m.uv[v].y);
    }
    EXPECT_LT(topV, bottomV);
    EXPECT_LT(topV, 0.05f);  // the face region is the first row of the skin
}

}  // namespace
