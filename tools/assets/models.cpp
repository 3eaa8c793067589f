/*
 * Builds the game's models from boxes, quads and extruded sprites, and writes each as a .gltf text
 * file with a .bin buffer beside it. A builder function returns a Model, whose nodes hold vertex
 * data grouped by material. makeModels passes each one to writeGltf and keeps a copy, then draws
 * the copies from two sides into a review picture. Face order, corner order and atlas regions are
 * shared conventions: the builders, the normals, the face masks and the back-face test in the
 * review drawing all rely on them.
 */
#include "tools/assets/models.h"

#include "scene/model_files.h"
#include "tools/assets/atlas.h"
#include "tools/assets/ktx_writer.h"
#include "tools/assets/sprites.h"

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tools {
namespace {

// Sections: geometry (quads, boxes, voxel sprites); the glTF file; the models.

// ---- geometry ----

struct V3 {
    float x, y, z;
};

V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A vector of length zero is returned as it is, which avoids a division by zero.
V3 unit(V3 a) {
    float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : a;
}

// One glTF primitive: triangles of one material.
struct Prim {
    // An index into Model::materials, also written to the glTF file as it stands.
    int material = 0;
    // Parallel arrays: each vertex has three floats in pos, three in nrm and two in uv. The
    // indices count vertices, not floats.
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
};

// A named part with its own origin. The vertices are relative to that origin, so turning the node
// swings the part about it.
struct Node {
    std::string name;
    V3 translation{0, 0, 0};
    std::vector<Prim> prims;  // vertex positions relative to the node
    // Finds the primitive of a material or adds an empty one. Adding one can move the vector's
    // storage, so a reference from an earlier call must not be used after a call with a new
    // material.
    Prim& prim(int material) {
        for (auto& p : prims)
            if (p.material == material) return p;
        prims.push_back({});
        prims.back().material = material;
        return prims.back();
    }
};

struct Material {
    std::string name;
    // Converted to linear light for the glTF file, but used unchanged in the review picture.
    uint32_t srgb;  // 0xRRGGBB as seen on screen
};

struct Model {
    std::string rootName;
    std::vector<Material> materials;
    std::vector<Node> nodes;
};

// Corners top-left, top-right, bottom-right, bottom-left as seen from outside: counter-clockwise
// triangles (0, 3, 2) and (0, 2, 1). v = 0 at the top of the picture.
void addQuad(Prim& p, const std::array<V3, 4>& c, const UvRect& r) {
    // Down the left edge crossed with along the top edge points outwards. For a +z face that is
    // (0, -1, 0) × (1, 0, 0) = (0, 0, 1). Corners given in the opposite turn would flip both the
    // normal and the triangles.
    V3 n = unit(cross(c[3] - c[0], c[1] - c[0]));
    // Each quad adds four vertices of its own and shares none with its neighbours, so box edges
    // stay sharp with one normal per face.
    uint32_t base = static_cast<uint32_t>(p.pos.size() / 3);
    const float uvs[4][2] = {{r.u0, r.v0}, {r.u1, r.v0}, {r.u1, r.v1}, {r.u0, r.v1}};
    for (int i = 0; i < 4; ++i) {
        p.pos.insert(p.pos.end(), {c[i].x, c[i].y, c[i].z});
        p.nrm.insert(p.nrm.end(), {n.x, n.y, n.z});
        p.uv.insert(p.uv.end(), {uvs[i][0], uvs[i][1]});
    }
    p.idx.insert(p.idx.end(), {base, base + 3, base + 2, base, base + 2, base + 1});
}

// The order is a contract: the value is the bit in a face mask, the position in a six-entry region
// array, and, for the first four, the row in addSprite's neighbour table.
enum Face { kPosX, kNegX, kPosY, kNegY, kPosZ, kNegZ };
constexpr unsigned kAllFaces = 0x3F;

// Needs a to be the lower corner and b the upper one on each axis, otherwise faces turn inwards.
// On the four sides the top of the picture is at b.y; on the top face it lies along the a.z edge,
// and on the bottom face along b.z.
std::array<V3, 4> boxFace(V3 a, V3 b, int f) {
    switch (f) {
        case kPosX: return {{{b.x, b.y, b.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}}};
        case kNegX: return {{{a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, a.y, a.z}}};
        case kPosY: return {{{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}}};
        case kNegY: return {{{a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}, {a.x, a.y, a.z}}};
        case kPosZ: return {{{a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}}};
        default: return {{{b.x, b.y, a.z}, {a.x, b.y, a.z}, {a.x, a.y, a.z}, {b.x, a.y, a.z}}};
    }
}

// A box from corner a to corner b; faces[f] gives each face's atlas region.
void addBox(Prim& p, V3 a, V3 b, const std::array<int, 6>& regions, unsigned faces = kAllFaces) {
    for (int f = 0; f < 6; ++f)
        if (faces & (1u << f)) addQuad(p, boxFace(a, b, f), atlasRegion(regions[f]));
}

std::array<int, 6> allRegions(int r) { return {r, r, r, r, r, r}; }

// Whole-texture coordinates for surfaces that show a whole layer.
const UvRect kWhole{0.0f, 0.0f, 1.0f, 1.0f};

void addBoxWhole(Prim& p, V3 a, V3 b, unsigned faces = kAllFaces) {
    for (int f = 0; f < 6; ++f)
        if (faces & (1u << f)) addQuad(p, boxFace(a, b, f), kWhole);
}

// Extrudes the cells of a sprite accepted by `take` into unit-deep cubes: front and back
// show the cell's own texels, the sides a spot at the cell's centre.
void addSprite(Node& node, const Sprite& s, float pixel, float yTop, float z0, float z1,
               const std::function<int(char)>& materialOf) {
    // Cells outside the 16 × 16 grid count as empty, so a sprite that touches the border still
    // gets its outer side faces.
    auto filled = [&](int c, int r) { return c >= 0 && r >= 0 && c < 16 && r < 16 && materialOf(s[r][c]) >= 0; };
    // Half a texel of a 64-texel layer, which keeps the front and back coordinates clear of the
    // neighbouring cells.
    const float t = 0.5f / 64.0f;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            if (!filled(c, r)) continue;
            // Fetched anew for each cell, since a cell of another material may have added a
            // primitive and moved the earlier ones.
            Prim& p = node.prim(materialOf(s[r][c]));
            // Column 7 is centred on x = 0, spanning -0.5 to 0.5 cells, and rows run downwards
            // from yTop.
            V3 a{(c - 7.5f) * pixel, yTop - (r + 1) * pixel, z0}, b{(c - 6.5f) * pixel, yTop - r * pixel, z1};
            UvRect cell{c / 16.0f + t, r / 16.0f + t, (c + 1) / 16.0f - t, (r + 1) / 16.0f - t};
            // A cell is 4 texels wide in a 64-texel layer, and this covers the one-texel square
            // from 1.5 to 2.5 in its middle, so a side face takes its colour from well inside the
            // cell.
            UvRect spot{(c + 0.375f) / 16.0f, (r + 0.375f) / 16.0f, (c + 0.625f) / 16.0f, (r + 0.625f) / 16.0f};
            // Rows are in Face order, so f serves both as the index here and as the face to draw.
            // A side between two filled cells is hidden and left out, even when their materials
            // differ.
            const int neighbour[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};  // +x, -x, +y (row above), -y
            for (int f = 0; f < 4; ++f)
                if (!filled(c + neighbour[f][0], r + neighbour[f][1])) addQuad(p, boxFace(a, b, f), spot);
            addQuad(p, boxFace(a, b, kPosZ), cell);
            addQuad(p, boxFace(a, b, kNegZ), cell);
        }
}

// ---- the glTF file ----

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Fills one binary buffer and, alongside it, the JSON arrays that refer to it and to each other by
// index. `dir` must end in a slash, because the file names are simply appended.
bool writeGltf(const std::string& dir, const std::string& stem, const Model& m) {
    using nlohmann::json;
    std::vector<uint8_t> bin;
    json accessors = json::array(), views = json::array(), meshes = json::array(), nodes = json::array();
    // Pads before taking the offset, because glTF wants float and 32-bit index data to start on a
    // multiple of four. The result is the new view's index.
    auto addView = [&](const void* data, size_t bytes, int target) {
        while (bin.size() % 4) bin.push_back(0);
        size_t offset = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}, {"target", target}});
        return static_cast<int>(views.size()) - 1;
    };
    // Stores one vertex attribute and returns its accessor index. The count is in vertices: 72
    // floats with 3 components make 24. 34962 marks a vertex buffer and 5126 the float type.
    auto addFloats = [&](const std::vector<float>& v, int comps, const char* type, bool bounds) {
        int view = addView(v.data(), v.size() * sizeof(float), 34962);
        json a = {{"bufferView", view}, {"componentType", 5126}, {"count", v.size() / comps}, {"type", type}};
        // glTF requires min and max for positions, so the caller asks for bounds there and not for
        // normals or texture coordinates.
        if (bounds) {
            std::vector<float> lo(comps, 1e30f), hi(comps, -1e30f);
            for (size_t i = 0; i < v.size(); ++i) {
                lo[i % comps] = std::min(lo[i % comps], v[i]);
                hi[i % comps] = std::max(hi[i % comps], v[i]);
            }
            a["min"] = lo;
            a["max"] = hi;
        }
        accessors.push_back(a);
        return static_cast<int>(accessors.size()) - 1;
    };
    json rootChildren = json::array();
    for (const Node& n : m.nodes) {
        json prims = json::array();
        for (const Prim& p : n.prims) {
            int pos = addFloats(p.pos, 3, "VEC3", true);
            int nrm = addFloats(p.nrm, 3, "VEC3", false);
            int uv = addFloats(p.uv, 2, "VEC2", false);
            // 34963 marks an index buffer and 5125 unsigned 32-bit integers, which must match the
            // uint32_t type of Prim::idx.
            int view = addView(p.idx.data(), p.idx.size() * sizeof(uint32_t), 34963);
            accessors.push_back({{"bufferView", view}, {"componentType", 5125}, {"count", p.idx.size()}, {"type", "SCALAR"}});
            prims.push_back({{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}},
                             {"indices", static_cast<int>(accessors.size()) - 1},
                             {"material", p.material}});
        }
        json node = {{"name", n.name}, {"translation", {n.translation.x, n.translation.y, n.translation.z}}};
        // A node without primitives gets no mesh entry, since a glTF mesh must hold at least one.
        if (!prims.empty()) {
            meshes.push_back({{"name", n.name}, {"primitives", prims}});
            node["mesh"] = static_cast<int>(meshes.size()) - 1;
        }
        nodes.push_back(node);
        // The size after the push is the node's index in the final list: the first node gives 1,
        // because the root takes index 0.
        rootChildren.push_back(static_cast<int>(nodes.size()));  // the root goes first below
    }
    json allNodes = json::array();
    allNodes.push_back({{"name", m.rootName}, {"children", rootChildren}});
    for (auto& n : nodes) allNodes.push_back(n);
    json materials = json::array();
    for (const Material& mat : m.materials) {
        // glTF base colours are linear, so each channel is converted first: a byte of 128 becomes
        // about 0.216, while 255 stays 1.
        float r = srgbToLinear(((mat.srgb >> 16) & 255) / 255.0f), g = srgbToLinear(((mat.srgb >> 8) & 255) / 255.0f),
              b = srgbToLinear((mat.srgb & 255) / 255.0f);
        materials.push_back({{"name", mat.name},
                             {"pbrMetallicRoughness", {{"baseColorFactor", {r, g, b, 1.0f}}, {"metallicFactor", 0.0f}, {"roughnessFactor", 1.0f}}}});
    }
    json doc = {{"asset", {{"version", "2.0"}, {"generator", "quarvel-make-assets"}}},
                {"scene", 0},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", allNodes},
                {"meshes", meshes},
                {"materials", materials},
                {"accessors", accessors},
                {"bufferViews", views},
                {"buffers", {{{"uri", stem + ".bin"}, {"byteLength", bin.size()}}}}};
    std::string text = doc.dump(1);
    // The text names the buffer by its bare file name, so both files must stay in the same
    // directory. If the text cannot be written, the buffer is not tried.
    return writeFile(dir + stem + ".gltf", std::vector<uint8_t>(text.begin(), text.end())) && writeFile(dir + stem + ".bin", bin);
}

// Cuts everything up to the first slash and from the last dot, so "models/x.gltf" gives "x".
// Without a slash, find returns npos and adding 1 wraps to 0, which keeps the whole name.
std::string stemOf(const char* path) {
    std::string p = path;
    p = p.substr(p.find('/') + 1);
    return p.substr(0, p.rfind('.'));
}

// ---- the models ----

// Humanoid in sixteenths of a block, facing +z, the figure's left at +x.
Model player() {
    Model m{"player", {{"skin", 0xFFFFFF}}, {}};
    // The torso turns about its middle: y 18 with -6 to 6 covers 12 to 24. The head's origin is
    // the neck at 24, and its box ends at 32, two blocks above the ground.
    Node torso{"torso", {0, 18, 0}, {}};
    // Regions follow the Face order: +x, -x, top, bottom, front (+z), back. The belt region is
    // therefore on the underside.
    addBox(torso.prim(0), {-4, -6, -2}, {4, 6, 2}, {kPlayerShirt, kPlayerShirt, kPlayerShirt, kPlayerBelt, kPlayerShirtFront, kPlayerShirt});
    Node head{"head", {0, 24, 0}, {}};
    addBox(head.prim(0), {-4, 0, -4}, {4, 8, 4}, {kPlayerHeadSide, kPlayerHeadSide, kPlayerHair, kPlayerSkin, kPlayerFace, kPlayerHair});
    m.nodes = {torso, head};
    for (int side : {1, -1}) {
        // The origin is the shoulder and the boxes hang below it, so a turn of the node swings the
        // arm. With x 6 and a half width of 2 the arm spans 4 to 8 and touches the torso's side.
        Node arm{side > 0 ? "arm.L" : "arm.R", {6.0f * side, 24, 0}, {}};
        // Sleeve and hand meet at y -5, and both leave out the face there because it would be
        // hidden inside the arm.
        addBox(arm.prim(0), {-2, -5, -2}, {2, 0, 2}, allRegions(kPlayerSleeve), kAllFaces & ~(1u << kNegY));
        addBox(arm.prim(0), {-2, -12, -2}, {2, -5, 2}, allRegions(kPlayerHand), kAllFaces & ~(1u << kPosY));
        m.nodes.push_back(arm);
    }
    for (int side : {1, -1}) {
        Node leg{side > 0 ? "leg.L" : "leg.R", {2.0f * side, 12, 0}, {}};
        addBox(leg.prim(0), {-2, -9, -2}, {2, 0, 2}, allRegions(kPlayerTrousers), kAllFaces & ~(1u << kNegY));
        // The shoe is deeper than the trouser leg, 2.3 against 2, so a rim of its top shows and
        // all six faces are kept.
        addBox(leg.prim(0), {-2, -12, -2.3f}, {2, -9, 2.3f}, allRegions(kPlayerShoes));
        m.nodes.push_back(leg);
    }
    return m;
}

// Armour shells over the player's parts, in the player's model space, open where limbs pass.
Model armour() {
    Model m{"armor", {{"metal", 0xD8DCE4}}, {}};
    // Corners are given in the player's model space and shifted by the pivot, because vertices are
    // stored relative to their node. The helmet's y 28 to 32.5 becomes 4 to 8.5 about a pivot of
    // 24. The pivots equal those of the matching body parts, so a shell can turn with its limb.
    auto piece = [&](const char* name, V3 pivot, V3 a, V3 b, unsigned faces) {
        Node n{name, pivot, {}};
        addBox(n.prim(0), a - pivot, b - pivot, allRegions(0), faces);
        m.nodes.push_back(n);
    };
    const unsigned openBottom = kAllFaces & ~(1u << kNegY), openTop = kAllFaces & ~(1u << kPosY);
    // Combining the masks with & keeps just the faces present in both, which leaves the four
    // sides.
    const unsigned openBoth = openBottom & openTop;
    // The shells stand slightly off the body, here 4.5 against the head's 4, so that their faces
    // do not coincide with the skin.
    piece("helmet", {0, 24, 0}, {-4.5f, 28, -4.5f}, {4.5f, 32.5f, 4.5f}, openBottom);
    piece("chestplate.M", {0, 18, 0}, {-4.5f, 13, -2.6f}, {4.5f, 24.5f, 2.6f}, openBottom);
    piece("chestplate.L", {6, 24, 0}, {3.6f, 19, -2.5f}, {8.5f, 24.6f, 2.5f}, openBottom);
    piece("chestplate.R", {-6, 24, 0}, {-8.5f, 19, -2.5f}, {-3.6f, 24.6f, 2.5f}, openBottom);
    // Starting at x 0.05 leaves a gap of 0.1 between the legs, so the inner faces of left and
    // right do not lie in one plane.
    piece("legging.L", {2, 12, 0}, {0.05f, 4, -2.5f}, {4.5f, 12.5f, 2.5f}, openBoth);
    piece("legging.R", {-2, 12, 0}, {-4.5f, 4, -2.5f}, {-0.05f, 12.5f, 2.5f}, openBoth);
    // The boot rises to 4.2, past the legging's lower edge at 4, and is deeper, 2.8 against 2.5,
    // so it covers the join.
    piece("boot.L", {2, 12, 0}, {0.05f, -0.4f, -2.8f}, {4.5f, 4.2f, 2.8f}, openTop);
    piece("boot.R", {-2, 12, 0}, {-4.5f, -0.4f, -2.8f}, {-0.05f, 4.2f, 2.8f}, openTop);
    return m;
}

// A stocky bearded figure with the humanoid's part names.
Model dwarf() {
    Model m{"dwarf", {{"dwarf", 0xFFFFFF}}, {}};
    // The parts stack without gaps: legs from 0 to 6, torso from 6 to 14, head from 14 to 21.
    // Changing one height means moving the origins above it.
    Node torso{"torso", {0, 10, 0}, {}};
    // This model has no atlas of its own: each face shows region 0.
    addBox(torso.prim(0), {-4.5f, -4, -3}, {4.5f, 4, 3}, allRegions(0));
    Node head{"head", {0, 14, 0}, {}};
    addBox(head.prim(0), {-3.5f, 0, -3.5f}, {3.5f, 7, 3.5f}, allRegions(0));
    addBox(head.prim(0), {-3, -3, 3.5f}, {3, 2.5f, 4.5f}, allRegions(0));  // beard
    m.nodes = {torso, head};
    for (int side : {1, -1}) {
        Node arm{side > 0 ? "arm.L" : "arm.R", {6.0f * side, 14, 0}, {}};
        addBox(arm.prim(0), {-1.5f, -9, -1.5f}, {1.5f, 0, 1.5f}, allRegions(0));
        m.nodes.push_back(arm);
    }
    for (int side : {1, -1}) {
        Node leg{side > 0 ? "leg.L" : "leg.R", {2.2f * side, 6, 0}, {}};
        addBox(leg.prim(0), {-1.9f, -6, -2}, {1.9f, 0, 2.2f}, allRegions(0));
        m.nodes.push_back(leg);
    }
    return m;
}

// In blocks, facing -x.
Model cow() {
    Model m{"cow", {{"hide", 0xFFFFFF}}, {}};
    Node body{"body", {0, 0, 0}, {}};
    // The reference stays valid because no other material is asked for, and the node is copied
    // into the model only after the last box.
    Prim& p = body.prim(0);
    addBox(p, {-0.5f, 0.45f, -0.3f}, {0.5f, 1.0f, 0.3f}, allRegions(kCowHide));
    // The second entry is -x, the direction the cow faces, so that side gets the face. The box
    // starts at x -0.5, where the body ends.
    addBox(p, {-0.8f, 0.62f, -0.2f}, {-0.5f, 1.02f, 0.2f}, {kCowHideDark, kCowFace, kCowHideDark, kCowHide, kCowHideDark, kCowHideDark});
    addBox(p, {-0.86f, 0.64f, -0.13f}, {-0.8f, 0.78f, 0.13f}, allRegions(kCowNose));
    // The loop values are the lower z edges. With a width of 0.06 they give -0.2 to -0.14 and 0.14
    // to 0.2, which is symmetric about the middle.
    for (float z : {-0.2f, 0.14f}) addBox(p, {-0.66f, 1.02f, z}, {-0.6f, 1.12f, z + 0.06f}, allRegions(kCowHorn));
    for (float x : {-0.4f, 0.26f})
        for (float z : {-0.26f, 0.1f}) {
            // Leg and hoof meet at y 0.08, and neither draws the face between them. The hoof must
            // keep the leg's x and z extent, or the open ends would show.
            addBox(p, {x, 0.08f, z}, {x + 0.15f, 0.45f, z + 0.16f}, allRegions(kCowHide), kAllFaces & ~(1u << kNegY));
            addBox(p, {x, 0.0f, z}, {x + 0.15f, 0.08f, z + 0.16f}, allRegions(kCowHoof), kAllFaces & ~(1u << kPosY));
        }
    // The top is left out because it lies against the body's underside at y 0.45.
    addBox(p, {0.1f, 0.38f, -0.1f}, {0.3f, 0.45f, 0.1f}, allRegions(kCowUdder), kAllFaces & ~(1u << kPosY));
    m.nodes = {body};
    return m;
}

// In blocks, facing -z.
Model pig() {
    Model m{"pig", {{"skin", 0xFFFFFF}}, {}};
    Node body{"body", {0, 0, 0}, {}};
    Prim& p = body.prim(0);
    addBox(p, {-0.3f, 0.3f, -0.45f}, {0.3f, 0.75f, 0.45f}, allRegions(kPigSkin));
    // The last entry is -z, the direction the pig faces, so the face goes there.
    addBox(p, {-0.25f, 0.4f, -0.75f}, {0.25f, 0.86f, -0.45f}, {kPigSkinDark, kPigSkinDark, kPigSkin, kPigSkinDark, kPigSkin, kPigFace});
    addBox(p, {-0.12f, 0.46f, -0.81f}, {0.12f, 0.62f, -0.75f}, allRegions(kPigSnout));
    for (float x : {-0.25f, 0.13f}) addBox(p, {x, 0.86f, -0.62f}, {x + 0.12f, 0.92f, -0.56f}, allRegions(kPigSkinDark));
    // Lower x edges of legs 0.15 wide: -0.25 to -0.1 and 0.1 to 0.25.
    for (float x : {-0.25f, 0.1f})
        for (float z : {-0.36f, 0.2f}) {
            addBox(p, {x, 0.06f, z}, {x + 0.15f, 0.3f, z + 0.16f}, allRegions(kPigSkin), kAllFaces & ~(1u << kNegY));
            addBox(p, {x, 0.0f, z}, {x + 0.15f, 0.06f, z + 0.16f}, allRegions(kPigHoof), kAllFaces & ~(1u << kPosY));
        }
    m.nodes = {body};
    return m;
}

// In blocks (drawn 1.25 times larger), bow towards +z; an open hull with a seat.
Model boat() {
    Model m{"boat", {{"wood", 0xFFFFFF}}, {}};
    Node hull{"hull", {0, 0, 0}, {}};
    Prim& p = hull.prim(0);
    // The third entry is the top face, so the rim region runs along the upper edge of each wall.
    const std::array<int, 6> wall = {kBoatPlanks, kBoatPlanks, kBoatRim, kBoatPlanks, kBoatPlanks, kBoatPlanks};
    addBox(p, {-0.36f, 0.0f, -0.56f}, {0.36f, 0.06f, 0.56f}, {kBoatPlanks, kBoatPlanks, kBoatInner, kBoatPlanks, kBoatPlanks, kBoatPlanks});
    // The side walls run the full length and the end walls fit between them at x -0.3 to 0.3, so
    // no boxes overlap in the corners. The walls stand on the floor at y 0.06 and need no bottom
    // face.
    addBox(p, {-0.36f, 0.06f, -0.56f}, {-0.3f, 0.32f, 0.56f}, wall, kAllFaces & ~(1u << kNegY));
    addBox(p, {0.3f, 0.06f, -0.56f}, {0.36f, 0.32f, 0.56f}, wall, kAllFaces & ~(1u << kNegY));
    addBox(p, {-0.3f, 0.06f, 0.5f}, {0.3f, 0.32f, 0.56f}, wall, kAllFaces & ~(1u << kNegY));
    addBox(p, {-0.3f, 0.06f, -0.56f}, {0.3f, 0.32f, -0.5f}, wall, kAllFaces & ~(1u << kNegY));
    addBox(p, {-0.3f, 0.17f, -0.07f}, {0.3f, 0.21f, 0.07f}, allRegions(kBoatRim));
    m.nodes = {hull};
    return m;
}

// Tool sprites stand with their top at yTop, `pixel` model units a cell.
Model tool(const char* name, const Sprite& s, float pixel, float yTop, bool headOnly, bool sword) {
    Model m{name, {}, {}};
    Node n{name, {0, 0, 0}, {}};
    // Just these three sprite characters count as the head; others except '.' belong to the
    // handle.
    auto isHead = [](char c) { return c == 'H' || c == 'h' || c == 'L'; };
    std::function<int(char)> materialOf;
    if (sword) {
        m.materials = {{"blade", 0xFFFFFF}, {"grip", 0xFFFFFF}};
        // Returns the material index, or -1 for a cell to leave out. With headOnly the handle
        // cells count as empty, so addSprite closes the head with side faces where the handle
        // would join. The lambdas capture locals by reference, which holds because addSprite runs
        // before this function returns.
        materialOf = [&](char c) { return c == '.' ? -1 : isHead(c) ? 0 : headOnly ? -1 : 1; };
    } else {
        m.materials = {{"tool", 0xFFFFFF}};
        materialOf = [&](char c) { return c == '.' ? -1 : isHead(c) || !headOnly ? 0 : -1; };
    }
    // The tool is 0.7 of a cell thick, a little more of it behind z = 0 than in front.
    addSprite(n, s, pixel, yTop, -0.4f * pixel, 0.3f * pixel, materialOf);
    m.nodes = {n};
    return m;
}

// An ingot: 0.42 wide (x), 0.2 high, 0.85 long (z), narrowing to the top.
Model ingot() {
    Model m{"ingot", {{"metal", 0xFFFFFF}}, {}};
    Node n{"ingot", {0, 0, 0}, {}};
    Prim& p = n.prim(0);
    // Half widths and half lengths at the bottom (b) and top (t), so the base is 0.42 × 0.85 and
    // the top 0.3 × 0.72.
    const float bx = 0.21f, bz = 0.425f, tx = 0.15f, tz = 0.36f, h = 0.2f;
    V3 b00{-bx, 0, -bz}, b10{bx, 0, -bz}, b11{bx, 0, bz}, b01{-bx, 0, bz};
    V3 t00{-tx, h, -tz}, t10{tx, h, -tz}, t11{tx, h, tz}, t01{-tx, h, tz};
    // The sides slope, so these are free quads and not a box. Each lists its corners from the top
    // left as seen from outside, from which addQuad gets the tilted normals.
    addQuad(p, {t00, t10, t11, t01}, kWhole);  // top
    addQuad(p, {b01, b11, b10, b00}, kWhole);  // bottom
    addQuad(p, {t01, t11, b11, b01}, kWhole);  // +z
    addQuad(p, {t10, t00, b00, b10}, kWhole);  // -z
    addQuad(p, {t11, t10, b10, b11}, kWhole);  // +x
    addQuad(p, {t00, t01, b01, b00}, kWhole);  // -x
    m.nodes = {n};
    return m;
}

// Torch in blocks around x = z = 0: a stick with a glowing tip; `tilt` leans it on a wall at -x.
Model torch(bool tilt) {
    Model m{"torch", {{"stick", 0x6B4A2B}, {"flame", 0xFFD24A}}, {}};
    Node n{"torch", {0, 0, 0}, {}};
    // Stick and flame meet at y 0.5 and both omit the face there. The flame is a material of its
    // own, which puts it in a separate primitive.
    addBoxWhole(n.prim(0), {-0.0625f, 0, -0.0625f}, {0.0625f, 0.5f, 0.0625f}, kAllFaces & ~(1u << kPosY));
    addBoxWhole(n.prim(1), {-0.0625f, 0.5f, -0.0625f}, {0.0625f, 0.625f, 0.0625f}, kAllFaces & ~(1u << kNegY));
    if (tilt) {
        // The angle is in radians, about 24 degrees, and the upper end leans towards +x, away from
        // the wall.
        const float a = 0.425f, c = std::cos(a), s = std::sin(a);
        for (Prim& p : n.prims) {
            for (size_t i = 0; i < p.pos.size(); i += 3) {
                // Both old values are read first, since the new y also needs the old x.
                float x = p.pos[i], y = p.pos[i + 1];
                // The last two terms shift the tilted stick. Its lower corner at x -0.0625, y 0
                // turns to -0.0625 * c, and the shift takes it to exactly -0.07.
                p.pos[i] = x * c + y * s - 0.07f + 0.0625f * c;  // bottom edge against the wall
                p.pos[i + 1] = y * c - x * s;
                float nx = p.nrm[i], ny = p.nrm[i + 1];
                // Normals get the same turn but no shift, because they are directions.
                p.nrm[i] = nx * c + ny * s;
                p.nrm[i + 1] = ny * c - nx * s;
            }
        }
    }
    m.nodes = {n};
    return m;
}

// A board on a post, its face towards +z just behind the text plane.
Model sign() {
    Model m{"sign", {{"planks", 0xC79A63}}, {}};
    Node n{"sign", {0, 0, 0}, {}};
    addBoxWhole(n.prim(0), {-0.375f, 0.5f, -0.02f}, {0.375f, 1.0f, 0.02f});
    addBoxWhole(n.prim(0), {-0.035f, 0, -0.035f}, {0.035f, 0.5f, 0.035f}, kAllFaces & ~(1u << kPosY));
    m.nodes = {n};
    return m;
}

// Two blocks along x (0..2): frame, blanket over the first block and part of the second, a
// sheet and a pillow at the head end; no box crosses x = 1, where the bed is cut in two.
Model bed() {
    Model m{"bed", {{"bed", 0xFFFFFF}}, {}};
    Node n{"bed", {0, 0, 0}, {}};
    Prim& p = n.prim(0);
    // Lower corners of the four feet: 0.12 wide, they end flush with the bed's outer edges at 0
    // and 2, or 0 and 1 across. Their tops are hidden under the frame.
    for (float x : {0.0f, 1.88f})
        for (float z : {0.0f, 0.88f}) addBox(p, {x, 0, z}, {x + 0.12f, 0.19f, z + 0.12f}, allRegions(kBedFrame), kAllFaces & ~(1u << kPosY));
    // The frame is built in two halves that omit their touching faces at x = 1, so the whole bed
    // has no inner wall there.
    addBox(p, {0, 0.19f, 0}, {1, 0.31f, 1}, allRegions(kBedFrame), kAllFaces & ~(1u << kPosX));
    addBox(p, {1, 0.19f, 0}, {2, 0.31f, 1}, allRegions(kBedFrame), kAllFaces & ~(1u << kNegX));
    const std::array<int, 6> blanket = {kBedBlanketSide, kBedBlanketSide, kBedBlanket, kBedFrame, kBedBlanketSide, kBedBlanketSide};
    addBox(p, {0, 0.31f, 0}, {1, 0.5625f, 1}, blanket, kAllFaces & ~(1u << kPosX) & ~(1u << kNegY));
    // The blanket ends at x 1.3 and is 0.0625 higher than the sheet, so its +x face is kept to
    // show that step.
    addBox(p, {1, 0.31f, 0}, {1.3f, 0.5625f, 1}, blanket, kAllFaces & ~(1u << kNegX) & ~(1u << kNegY));
    addBox(p, {1.3f, 0.31f, 0}, {2, 0.5f, 1}, allRegions(kBedSheet), kAllFaces & ~(1u << kNegY));
    addBox(p, {1.55f, 0.5f, 0.12f}, {1.92f, 0.62f, 0.88f}, allRegions(kBedPillow), kAllFaces & ~(1u << kNegY));
    m.nodes = {n};
    return m;
}

// Two blocks high in half-block units (x -1..1, y 2..6), panelled on both sides.
Model door() {
    Model m{"door", {{"planks", 0xC79A63}}, {}};
    Node n{"door", {0, 0, 0}, {}};
    Prim& p = n.prim(0);
    addBoxWhole(p, {-1, 2, -0.07f}, {1, 6, 0.07f});
    // Two panels on each side, from y 2.35 to 3.8 and from 4.2 to 5.65. The z values are the lower
    // edges: the back panel runs from -0.0977 to -0.07 and so ends on the door's surface.
    for (float y0 : {2.35f, 4.2f})
        for (float z : {0.07f, -0.0977f}) addBoxWhole(p, {-0.7f, y0, z}, {0.7f, y0 + 1.45f, z + 0.0277f});
    addBoxWhole(p, {0.68f, 3.85f, 0.0977f}, {0.82f, 4.15f, 0.15f});
    m.nodes = {n};
    return m;
}


// ---- review picture ----

// Draws a model in a small orthographic view from the front right and above, textured from
// its layer (or its materials' colours), lit from the upper left.
void drawModel(std::vector<uint8_t>& img, int imgW, int ox, int oy, int size, const Model& m, const std::vector<uint8_t>* layer,
               float yaw) {
    // Greater depth is nearer to the viewer, so the buffer starts far below any real value.
    std::vector<float> depth(static_cast<size_t>(size) * size, -1e30f);
    V3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const Node& n : m.nodes)
        for (const Prim& p : n.prims)
            for (size_t i = 0; i < p.pos.size(); i += 3) {
                V3 v{p.pos[i] + n.translation.x, p.pos[i + 1] + n.translation.y, p.pos[i + 2] + n.translation.z};
                lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
                hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
            }
    V3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    // Scales the largest side of the bounding box to 80 % of the tile, 153.6 of 192 pixels. The
    // lower limit avoids a division by zero when a model has no extent.
    float k = size * 0.8f / std::max(extent, 1e-6f);
    const float cy = std::cos(yaw), sy = std::sin(yaw), cx = std::cos(0.45f), sx = std::sin(0.45f);
    // Centres the point, turns it by yaw about the y axis, then tips it about x so that the view
    // comes from above. Screen y is negated because picture rows run downwards, and z is kept
    // unscaled for the depth test.
    auto view = [&](V3 v) {
        v = v - c;
        V3 r{v.x * cy + v.z * sy, v.y, -v.x * sy + v.z * cy};
        V3 t{r.x, r.y * cx - r.z * sx, r.y * sx + r.z * cx};
        return V3{size / 2.0f + t.x * k, size / 2.0f - t.y * k, t.z};
    };
    const V3 light = unit({-0.4f, 0.8f, 0.45f});
    for (const Node& n : m.nodes)
        for (const Prim& p : n.prims) {
            // A material index past the end of the list falls back to white.
            uint32_t mc = p.material < static_cast<int>(m.materials.size()) ? m.materials[p.material].srgb : 0xFFFFFF;
            for (size_t t = 0; t + 2 < p.idx.size(); t += 3) {
                V3 s[3], w[3];
                float u[3], vv[3];
                for (int j = 0; j < 3; ++j) {
                    uint32_t i = p.idx[t + j];
                    w[j] = {p.pos[i * 3] + n.translation.x, p.pos[i * 3 + 1] + n.translation.y, p.pos[i * 3 + 2] + n.translation.z};
                    s[j] = view(w[j]);
                    u[j] = p.uv[i * 2];
                    vv[j] = p.uv[i * 2 + 1];
                }
                // One vertex speaks for the triangle, as addQuad gives its four vertices the same
                // normal. Normals are not passed through the view, so the light stays fixed to the
                // model when yaw changes.
                V3 nr{p.nrm[p.idx[t] * 3], p.nrm[p.idx[t] * 3 + 1], p.nrm[p.idx[t] * 3 + 2]};
                // Shade runs from 0.55 for faces turned away to 1 for faces turned to the light,
                // so the product with a colour stays within a byte.
                float shade = 0.55f + 0.45f * std::max(0.0f, nr.x * light.x + nr.y * light.y + nr.z * light.z);
                float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
                // The triangles are counter-clockwise with y up, so flipping y makes the area of
                // front faces negative. The test also drops edge-on triangles with area 0, which
                // keeps the divisions below valid.
                if (area >= 0) continue;  // back face (screen y points down)
                // The pixel range is clipped to the tile, so a model that sticks out cannot draw
                // into its neighbour.
                int x0 = std::max(0, static_cast<int>(std::min({s[0].x, s[1].x, s[2].x})));
                int x1 = std::min(size - 1, static_cast<int>(std::max({s[0].x, s[1].x, s[2].x})) + 1);
                int y0 = std::max(0, static_cast<int>(std::min({s[0].y, s[1].y, s[2].y})));
                int y1 = std::min(size - 1, static_cast<int>(std::max({s[0].y, s[1].y, s[2].y})) + 1);
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        float px = x + 0.5f, py = y + 0.5f;
                        // Weights of the three corners at the pixel centre. Dividing by the signed
                        // area makes all of them positive inside the triangle, and they add up to
                        // 1.
                        float b0 = ((s[1].x - px) * (s[2].y - py) - (s[2].x - px) * (s[1].y - py)) / area;
                        float b1 = ((s[2].x - px) * (s[0].y - py) - (s[0].x - px) * (s[2].y - py)) / area;
                        float b2 = 1 - b0 - b1;
                        if (b0 < 0 || b1 < 0 || b2 < 0) continue;
                        float z = b0 * s[0].z + b1 * s[1].z + b2 * s[2].z;
                        float& d = depth[static_cast<size_t>(y) * size + x];
                        if (z <= d) continue;
                        uint8_t col[3] = {static_cast<uint8_t>(mc >> 16), static_cast<uint8_t>(mc >> 8), static_cast<uint8_t>(mc)};
                        if (layer && !layer->empty()) {
                            float uu = b0 * u[0] + b1 * u[1] + b2 * u[2], vq = b0 * vv[0] + b1 * vv[1] + b2 * vv[2];
                            // Takes the nearest texel of a 64 × 64 layer. The clamp matters at the
                            // edge, where a coordinate of 1 would give column 64.
                            int tx = std::min(63, std::max(0, static_cast<int>(uu * 64))), ty = std::min(63, std::max(0, static_cast<int>(vq * 64)));
                            const uint8_t* texel = &(*layer)[(static_cast<size_t>(ty) * 64 + tx) * 4];
                            // Skips fully transparent texels before the depth is stored, so that
                            // surfaces behind a hole can still be drawn.
                            if (texel[3] == 0) continue;
                            for (int q = 0; q < 3; ++q) col[q] = texel[q];
                        }
                        d = z;
                        uint8_t* o = &img[(static_cast<size_t>(oy + y) * imgW + ox + x) * 4];
                        for (int q = 0; q < 3; ++q) o[q] = static_cast<uint8_t>(col[q] * shade);
                        o[3] = 255;
                    }
            }
        }
}

}  // namespace

// Writes into the models directory, which must exist. A failure does not stop the run: the other
// files are still tried, and the result is false if any write failed.
bool makeModels(const std::string& outDir, const std::vector<std::vector<uint8_t>>* layers, const std::string& reviewPng) {
    const std::string dir = outDir + "/models/";
    bool ok = true;
    // Review: each model twice (front right, back left), textured with the layer it is drawn with.
    const int cell = 192, cols = 6;
    std::vector<int> shownLayer;  // the colour-array layer each model is drawn with, -1 for its materials
    std::vector<Model> kept;
    kept.reserve(32);
    auto put = [&](const char* path, const Model& m, int layer = -1) {
        // The write stands left of && so that it still runs after an earlier failure.
        ok = writeGltf(dir, stemOf(path), m) && ok;
        kept.push_back(m);
        shownLayer.push_back(layer);
    };
    // The last argument is the layer used in the review picture; it does not go into the model
    // file. It indexes `layers` unchecked, so the caller's list must reach that far.
    put(scene::kPlayerModelPath, player(), 277);
    put(scene::kArmorModelPath, armour());
    put(scene::kDwarfModelPath, dwarf());
    put(scene::kCowModelPath, cow(), 76);
    put(scene::kPigModelPath, pig(), 134);
    put(scene::kBoatModelPath, boat(), 112);
    // Item models; the size and centre of each full tool match its placement values.
    const float swordPixel = 15.687f / 14.0f;
    put(scene::kItemModelPaths[0], tool("pickaxe", kPickaxeSprite, 1, 10.99f, false, false), 26);
    put(scene::kItemModelPaths[1], tool("sword", kSwordSprite, swordPixel, -0.803f + 7 * swordPixel, false, true), 10);
    put(scene::kItemModelPaths[3], tool("hoe", kHoeSprite, 1, 10.99f, false, false), 129);
    // The head-only variants use the same sprite, cell size and top as the full tools, so their
    // cells land in the same positions.
    put(scene::kItemModelPaths[4], tool("pickaxe_head", kPickaxeSprite, 1, 10.99f, true, false), 27);
    put(scene::kItemModelPaths[5], tool("hoe_head", kHoeSprite, 1, 10.99f, true, false), 128);
    put(scene::kItemModelPaths[6], tool("sword_blade", kSwordSprite, swordPixel, -0.803f + 7 * swordPixel, true, true), 97);
    put(scene::kItemModelPaths[7], ingot(), 182);
    put(scene::kItemModelPaths[8], tool("axe", kAxeSprite, 1, 10.99f, false, false), 299);
    put(scene::kItemModelPaths[9], tool("axe_head", kAxeSprite, 1, 10.99f, true, false), 300);
    put(scene::kItemModelPaths[10], tool("shovel", kShovelSprite, 1, 12.52f, false, false), 341);
    put(scene::kBlockModelPaths[0], torch(false));
    put(scene::kBlockModelPaths[1], torch(true));
    put(scene::kBlockModelPaths[2], sign());
    put(scene::kBlockModelPaths[4], bed(), 278);
    put(scene::kBlockModelPaths[7], door());
    if (layers && !reviewPng.empty()) {
        // Rounds up to whole rows: 21 models need 42 tiles, and (42 + 5) / 6 = 7 rows.
        int rows = (static_cast<int>(kept.size()) * 2 + cols - 1) / cols;
        std::vector<uint8_t> img(static_cast<size_t>(cols * cell) * rows * cell * 4, 0);
        // Sets alpha to 255 throughout, so the background is opaque black.
        for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
        for (size_t i = 0; i < kept.size(); ++i)
            for (int turn = 0; turn < 2; ++turn) {
                // The two views of a model take neighbouring tiles. Because cols is even, a pair
                // never breaks across two rows.
                int slot = static_cast<int>(i) * 2 + turn;
                int layer = shownLayer[i];
                drawModel(img, cols * cell, (slot % cols) * cell, (slot / cols) * cell, cell, kept[i],
                          layer >= 0 ? &(*layers)[layer] : nullptr, turn ? 3.7f : 0.6f);
            }
        // stb returns 0 on failure. A picture that cannot be written makes the whole result false,
        // just as a model does.
        ok = stbi_write_png(reviewPng.c_str(), cols * cell, rows * cell, 4, img.data(), cols * cell * 4) != 0 && ok;
    }
    return ok;
}

}  // namespace tools
