// Writes the fuzz targets' seed corpus: valid inputs made by the project's own encoders
// (the message writers, the login records, the PNG and KTX writers, the glTF fixture, the
// settings files as the settings code saves them, region, player and machinery files as
// the storage and machinery code write them, the generated asset set), one folder per
// target under the output folder, so a fuzzing run starts from real structure rather
// than from nothing.
//
//   quarvel-fuzz-seeds <asset folder> <output folder>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "accounts/service_settings.h"
#include "app/client_settings.h"
#include "client/mod_api.h"
#include "machinery/machinery_file.h"
#include "net/login_handshake.h"
#include "net/login_reply.h"
#include "server/server_settings.h"
#include "storage/player_file.h"
#include "storage/save_set.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "tests/net/message_cases.h"
#include "tests/storage/region_bytes.h"
#include "tests/storage/sample_region.h"
#include "tests/support/gltf_fixture.h"
#include "tools/assets/ktx_writer.h"
#include "ui/png_writer.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"
#include "world/entity_snapshot.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_out;
bool g_ok = true;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "fuzz seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    g_ok = false;
  }
}

void putText(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, Bytes(text.begin(), text.end()));
}

Bytes fileBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A file of the asset set, cut to at most `limit` bytes (the readers are the same all the way).
void putAsset(const std::string& target, const fs::path& assets, const std::string& file, size_t limit = SIZE_MAX) {
  Bytes b = fileBytes(assets / file);
  if (b.empty()) {
    std::fprintf(stderr, "fuzz seeds: the asset %s is missing\n", file.c_str());
    g_ok = false;
    return;
  }
  if (b.size() > limit) b.resize(limit);
  put(target, fs::path(file).filename().string(), b);
}

void messages() {
  for (const nettest::MessageCase& c : nettest::clientMessageCases()) put("net_client_messages", c.name, c.bytes);
  Bytes script;  // the bot's input: u16-length-prefixed server packets in a row
  for (const nettest::MessageCase& c : nettest::serverMessageCases()) {
    put("net_server_messages", c.name, c.bytes);
    Bytes one = {uint8_t(c.bytes.size()), uint8_t(c.bytes.size() >> 8)};
    one.insert(one.end(), c.bytes.begin(), c.bytes.end());
    put("bot_messages", c.name, one);
    put("client_dispatch", c.name, one);
    if (script.size() < 16384) script.insert(script.end(), one.begin(), one.end());
  }
  put("bot_messages", "all_in_a_row", script);
  put("client_dispatch", "all_in_a_row", script);
}

void login() {
  world::ByteWriter request;
  net::writeLoginRequest(request, 260, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  put("net_login", "request", request.bytes());
  world::ByteWriter reply;
  net::writeLoginReply(reply, net::LoginReply{1, 1, 9, "bob", "Success"});
  put("net_login", "reply", reply.bytes());
  world::ByteWriter refusal;
  net::writeLoginReply(refusal, net::LoginReply{0, 0, 0, "", "The server is full."});
  put("net_login", "refusal", refusal.bytes());
  putText("net_account_json", "login", "{\"token\":\"00ff\",\"name\":\"bob\"}");
  putText("net_account_json", "redeem", "{\"username\":\"bob\",\"id\":42}");
  putText("net_account_json", "error", "{\"error\":\"Wrong name or \\\"password\\\".\\u00e9\"}");
}

void pngs() {
  const fs::path tmp = g_out / "png-scratch";
  fs::create_directories(tmp);
  // The writer reports every step on standard output; the build log needs none of it.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  for (uint32_t channels : {3u, 4u}) {
    for (uint32_t size : {1u, 7u, 32u}) {
      Bytes pixels(size_t(size) * size * channels);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 7);
      const fs::path p = tmp / "seed.png";
      if (ui::writePng(p.c_str(), pixels.data(), size, size, channels) != 0) g_ok = false;
      put("ui_png_reader", "rgb" + std::to_string(channels) + "_" + std::to_string(size) + ".png", fileBytes(p));
    }
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fs::remove_all(tmp);
}

void models() {
  testsupport::GltfDoc d;
  d.materials = {std::array<float, 3>{0.5f, 0.25f, 1.0f}};
  d.nodes = {testsupport::GltfNode{"root", {0, 1, 0}, {1, 1, 1}, {}, {1}},
             testsupport::GltfNode{"arm.R", {1, 0, 0}, {1, 2, 1}, {testsupport::gltfQuad(0, 0, 1, 1, 0)}, {}}};
  put("scene_model", "model.glb", testsupport::glbBytes(d));
  // The text form carries its buffer inside, as a data URI.
  Bytes bin;
  nlohmann::json doc = testsupport::gltfJson(d, "", bin);
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < bin.size(); i += 3) {
    uint32_t n = uint32_t(bin[i]) << 16;
    if (i + 1 < bin.size()) n |= uint32_t(bin[i + 1]) << 8;
    if (i + 2 < bin.size()) n |= bin[i + 2];
    b64 += k[(n >> 18) & 63];
    b64 += k[(n >> 12) & 63];
    b64 += i + 1 < bin.size() ? k[(n >> 6) & 63] : '=';
    b64 += i + 2 < bin.size() ? k[n & 63] : '=';
  }
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + b64;
  putText("scene_model", "model.gltf", doc.dump(1));
}

void settings() {
  putText("accounts_settings", "help", accounts::kSettingsHelp);
  putText("net_server_config", "values", "packet_cost_ms=7\nchat_credit_max=1\n");
  putText("net_moderation_lists", "list", "Steve 12 0\nAlex 0 1999999999\n");
}

// The account service's endpoints: the endpoint byte, the Authorization header line, the
// body; "@T" is the target's live session token and "@K" a fresh ticket.
void accountRequests() {
  putText("accounts_handlers", "login", std::string("\0", 1) + "\n{\"login\":\"Fuzzer\",\"password\":\"correct horse\"}");
  putText("accounts_handlers", "register", std::string("\0", 1) + "\n{\"login\":\"Newcomer\",\"password\":\"long enough\"}");
  putText("accounts_handlers", "ticket", "\1Bearer @T\n");
  putText("accounts_handlers", "redeem", "\2\n{\"ticket\":\"@K\"}");
  putText("accounts_handlers", "key", "\3");
}

// The connected-peer transport script: pump, a reliable packet each way, sealed ENet
// commands each way, a replay, a jump past the window, a hello again.
void transportScripts() {
  auto step = [](Bytes& s, uint8_t op, const Bytes& body) {
    s.push_back(op);
    s.push_back(uint8_t(body.size()));
    s.push_back(uint8_t(body.size() >> 8));
    s.insert(s.end(), body.begin(), body.end());
  };
  const Bytes ping = {0x80, 0x00, 0x12, 0x34, 0x85, 0xff, 0x00, 0x01};
  for (uint8_t way : {uint8_t(0), uint8_t(0x10)}) {
    Bytes s = {0x30};
    step(s, uint8_t(1 | way | 0x20), {'h', 'i'});
    step(s, uint8_t(2 | way), ping);
    s.insert(s.end(), {uint8_t(4 | way), 1, 0, uint8_t(5 | way), 70, 0});
    step(s, uint8_t(2 | way), ping);
    s.insert(s.end(), {7, 0x30});
    put("net_transport_session", way ? "towards_client" : "towards_server", s);
  }
  // The stateless target: a genuine hello (mode 2) carrying an ENet ping.
  Bytes hello = {2, 0};
  hello.insert(hello.end(), ping.begin(), ping.end());
  put("net_transport", "hello", hello);
}

// The settings files as the settings code saves them: the client's "settings.txt" at its
// defaults and changed, the server's "quarvel-server.cfg" likewise.
void settingsFiles() {
  const fs::path tmp = g_out / "settings-scratch";
  fs::create_directories(tmp);
  const fs::path p = tmp / "settings.txt";
  app::resetSettings();
  if (!app::saveSettingsTo(p.string())) g_ok = false;
  put("app_settings", "defaults", fileBytes(p));
  app::ClientSettings& c = app::clientSettings();
  c.frameMode = 0;
  c.fullscreen = true;
  c.sensitivity = 2.75f;
  c.resolution = 0;
  c.guiScale = 3;
  c.grassSides = 4;
  c.masterVolume = 0.125f;
  c.musicVolume = 0.0f;
  c.showVersion = false;
  c.hotbarSlot = 8;
  if (!app::saveSettingsTo(p.string())) g_ok = false;
  put("app_settings", "changed", fileBytes(p));
  app::resetSettings();
  fs::remove_all(tmp);

  putText("server_settings", "defaults", server::serverSettingsText(server::ServerSettings{}));
  server::ServerSettings changed;
  changed.autosaveSeconds = 5;
  changed.viewDistance = 3;
  changed.gameThreads = 2;
  changed.port = 40000;
  changed.playerViewChunks = 12;
  changed.spawnX = -3;
  changed.spawnY = 1;
  changed.spawnZ = 2000;
  putText("server_settings", "changed", server::serverSettingsText(changed));
}

// Region, player and machinery files as the storage and machinery code write them, and
// the chunk and entity encodings inside a region file on their own.
void saveFiles() {
  world::Region region;
  storagetest::fillSampleRegion(region, -2, 1, 5, 1);
  storagetest::addSampleEntities(region);
  const world::RegionSnapshot full = storage::makeRegionSnapshot(region);
  // Two chunks (generated terrain, a chunk of many ids) and every record: small, and all of
  // the file's sections.
  world::RegionSnapshot s = full;
  s.chunkPositions = {full.chunkPositions.front(), full.chunkPositions.back()};
  s.chunks = {full.chunks.front(), full.chunks.back()};
  Bytes file;
  storage::writeRegionFile(s, file);
  put("storage_region_file", "current", file);
  for (uint16_t f : {1, 3, 5, 9, 11, 13, 15})
    put("storage_region_file", "format" + std::to_string(f), storagetest::regionFileBytes(s, f).bytes);

  for (size_t i = 0; i < s.chunks.size(); ++i) {
    world::ByteWriter w;
    world::encodeChunk(w, s.chunks[i]);
    put("world_decode", "chunk" + std::to_string(i), w.bytes());
  }
  world::Chunk uniform;
  uniform.setUniformBlock(3);
  world::ByteWriter batch;
  for (const world::Chunk* c : {&uniform, &s.chunks.back(), &uniform}) world::encodeChunk(batch, *c);
  put("world_decode", "batch", batch.bytes());

  auto withMask = [](uint32_t mask, const std::vector<uint8_t>& bytes) {
    Bytes b = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  };
  for (uint64_t id = storagetest::kFirstSampleEntity; id < storagetest::kFirstSampleEntity + 5; ++id)
    for (uint8_t mode : {world::kStorageMode, world::kTransferMode}) {
      uint32_t mask = 0;
      world::ByteWriter w;
      world::writeEntitySnapshot(region, id, mask, w, mode);
      put("world_entity_snapshot", "entity" + std::to_string(id) + (mode ? "_transfer" : "_stored"),
          withMask(mask, w.bytes()));
    }

  world::SavedPlayer p;
  p.name = "Fuzz";
  p.slots.assign(36, {});
  p.slots[3] = {300, 1, 9};
  p.slots[35] = {1, 64, 0};
  p.regionKey = world::regionKey(0, 0, 0);
  p.position = {10, 70, 10};
  p.positionKnown = 1;
  p.armor[3] = {392, 1, 4};
  p.hasSpawnPoint = 1;
  p.spawnPoint = {10, 70, 10};
  p.riding = 1;
  p.vehiclePosition = {11, 70, 10};
  p.vehicleYaw = 90;
  p.effectTicks = 40;
  Bytes player;
  storage::writePlayerFile(p, player);
  put("storage_player_file", "riding", player);
  world::SavedPlayer fresh;
  fresh.name = "New";
  player.clear();
  storage::writePlayerFile(fresh, player);
  put("storage_player_file", "fresh", player);

  // A region with the players captured with it, as the disk thread's save sets name them.
  std::vector<storage::SaveSetFile> set = {{storage::kSaveSetRegion, -3, 1, 7, 0, 4096, 0x1234abcd}};
  for (const char* name : {"Fuzz", "New"}) {
    storage::SaveSetFile f;
    f.kind = storage::kSaveSetPlayer;
    f.nameHash = storage::playerNameHash(name);
    f.size = 200;
    f.crc = 0xcafe;
    set.push_back(f);
  }
  Bytes journal;
  storage::writeSaveSetJournal(set, journal);
  put("storage_save_journal", "region-and-players", journal);

  machinery::PosMap<uint16_t> tanks;
  for (int i = 0; i < 6; ++i) tanks[{i * 7 - 40, i, -i * 300}] = uint16_t(i * 700);
  machinery::PosMap<machinery::MoltenPool> pools;
  for (int i = 0; i < 3; ++i) {
    machinery::MoltenPool pool;
    for (int k = 0; k <= i * 4 && k < 10; ++k) pool.layers[pool.count++] = {uint8_t(k + 1), 9u * (k + 1)};
    pool.countdown = uint16_t(100 * i);
    pools[{i, -i, 1000 * i}] = pool;
  }
  Bytes machines;
  machinery::encodeMachineryFile(tanks, pools, machines);
  put("machinery_save_file", "tanks_and_pools", machines);
  machines.clear();
  machinery::encodeMachineryFile({}, {}, machines);
  put("machinery_save_file", "empty", machines);
}

// Small KTX files by the asset writer, of every format and shape the reader takes: rows
// that need padding, a cube map, a mip chain down to 1x1, compressed blocks.
void ktxFiles() {
  auto level = [](size_t bytes, uint8_t salt) {
    Bytes b(bytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 29 + salt);
    return b;
  };
  tools::KtxImage r8{tools::KtxFormat::R8, 5, 3, 1, {}};
  for (uint32_t w = 5, h = 3; w; w /= 2, h = std::max(1u, h / 2)) r8.levels.push_back({level(size_t(w) * h, uint8_t(w))});
  put("scene_ktx", "r8_padded_rows.ktx", tools::encodeKtx(r8));
  tools::KtxImage cube{tools::KtxFormat::Rgba8, 4, 4, 6, {}};
  for (uint32_t w = 4; w; w /= 2) {
    cube.levels.emplace_back();
    for (uint8_t f = 0; f < 6; ++f) cube.levels.back().push_back(level(size_t(w) * w * 4, f));
  }
  put("scene_ktx", "rgba8_cube.ktx", tools::encodeKtx(cube));
  tools::KtxImage bc1{tools::KtxFormat::Bc1, 8, 8, 1, {}};
  for (uint32_t w = 8; w; w /= 2) bc1.levels.push_back({level(size_t((w + 3) / 4) * ((w + 3) / 4) * 8, 1)});
  put("scene_ktx", "bc1_chain.ktx", tools::encodeKtx(bc1));
  tools::KtxImage bc5{tools::KtxFormat::Bc5, 4, 8, 1, {{level(2 * 16, 5)}}};
  put("scene_ktx", "bc5.ktx", tools::encodeKtx(bc5));
}

// An overlay as a mod leaves it after its tick: a text, a line and a filled rectangle,
// cut after the text the first one uses (the target zeroes the rest of the block).
void modOverlay() {
  ModOverlay o;
  std::memset(&o, 0, sizeof o);
  const char text[] = "Depth 64";
  std::memcpy(o.text + 16, text, sizeof text - 1);
  o.count = 3;
  o.primitives[0] = {0, 0, {}, 8, 8, 0, 0, 16, 0xFFFFFFFFu, 16, uint32_t(sizeof text - 1)};
  o.primitives[1] = {1, 4, {}, -20, 0, 20, 0, 2, 0xFF00FF00u, 0, 0};
  o.primitives[2] = {2, 8, {}, -100, -40, 90, 30, 0, 0x8000007Fu, 0, 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&o);
  put("client_mod_overlay", "three_kinds", Bytes(bytes, bytes + offsetof(ModOverlay, text) + 16 + sizeof text - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarvel-fuzz-seeds <asset folder> <output folder>\n");
    return 2;
  }
  const fs::path assets = argv[1];
  g_out = argv[2];
  fs::create_directories(g_out);
  messages();
  login();
  pngs();
  models();
  settings();
  accountRequests();
  transportScripts();
  settingsFiles();
  saveFiles();
  ktxFiles();
  modOverlay();
  putAsset("audio_ogg", assets, "sounds/dirt_break_and_place.ogg");
  putAsset("audio_ogg_headers", assets, "sounds/dirt_break_and_place.ogg");
  putAsset("audio_ogg_headers", assets, "sounds/ocean.ogg", 8192);  // a loop's headers, cut after its first packets
  putAsset("audio_mp3", assets, "sounds/field.mp3", 8192);  // a few dozen frames: each input decodes whole
  putAsset("scene_ktx", assets, "textures/stone_gen.ktx");
  putAsset("scene_tga", assets, "textures/red.tga");
  return g_ok ? 0 : 1;
}
