#pragma once
// A bot: a scripted player over the game's own client connection (net::NetClient, one
// per bot, serviced by the process's few bot network threads: bot_network.h) and message
// codec. It signs in through the
// account service, joins, keeps the chunks it is sent in a small world of its own,
// tracks the entities it sees, walks with the client's own prediction (the entity step
// in client mode, reported as PlayerState at 30 Hz), digs, places, opens containers,
// moves stacks, chats and leaves, and records what the server tells it: refusals,
// corrections, chat lines and kicks.
//
// Life cycle: signIn (account service), connect, then from one thread call pump() often
// and tick() 30 times a second; leave() ends the session, and the destructor stops the
// connection. Nothing here is shared between bots: many bots live in one process.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "net/client_connection.h"
#include "net/login_reply.h"
#include "net/machinery_messages.h"
#include "net/message_framing.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "world/game_messages.h"
#include "world/item_container.h"
#include "world/region.h"
#include "world/wind_field.h"

namespace bot {

struct ServedConnection;

struct BotSettings {
  std::string name;
  std::string password = "bot password 1";
  // The bot's own source address (network order, 0: any). A server admits only a few
  // connections from one address, so a crowd of bots takes a loopback address each.
  uint32_t bindHost = 0;
};

// 127.0.0.1 + index / perAddress, in network order: a loopback source for bot number
// index when at most perAddress bots may share one.
uint32_t loopbackAddressFor(size_t index, size_t perAddress = 4);

// What the server said no to, or took back, as the bot saw it.
enum class RefusalKind : uint8_t {
  Position,     // a PlayerStatus that placed the bot anew after it was placed: a move undone
  Correction,   // a PlayerStatus position correction
  Block,        // a block the bot just edited set back by the server
  Container,    // a container view sent again after a click of the bot's
  Chat,         // a system chat line (the server's answer to the bot)
  Kick,         // a KickNotice
};
struct Refusal {
  RefusalKind kind = RefusalKind::Position;
  core::IVec3 block;  // Block: the position
  uint16_t value = 0; // Block: the id set back
  std::string text;   // Chat and Kick
  uint64_t tick = 0;  // the bot's tick when it arrived
};

struct ChatEntry {
  uint8_t kind = 0;
  std::string name;
  std::string text;
};

// An entity the bot has seen, in world coordinates.
struct SeenEntity {
  world::EntityRecord record;  // the last record received
  core::Vec3 position;         // world coordinates of the last position
  uint64_t updates = 0;        // records received for it
  uint64_t moves = 0;          // records whose position differed from the one before
};

// What the bot received, by kind, for the benchmarks and the load test.
struct BotTraffic {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t chunks = 0;
  uint64_t undecodable = 0;  // messages its decoder refused
  std::map<uint16_t, uint64_t> byId;
};

class Bot {
 public:
  explicit Bot(BotSettings settings);
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // ---- signing in ----
  // The account login (an unknown name is registered where the service allows it).
  // False with the service's message in statusText().
  bool signIn();
  // Starts the connection and asks for a ticket and the server; the outcome shows in
  // loggedIn() / refused() after some pump() calls. Called again after a lost link or
  // a refusal, it starts over on a new link.
  void connect();
  // After a link lost before the login: a new connection and ticket, as connect().
  void rejoin();
  bool loggedIn() const;
  bool refused() const;
  bool disconnected() const;
  const std::string& statusText() const;
  const net::LoginReply& loginReply() const { return reply_; }
  // The entity the server named in its reply; a bot fed messages without one (its
  // decoder's tests, the fuzz target) keeps its body under a stand-in id.
  uint64_t entityId() const { return reply_.entityId ? reply_.entityId : kStandInId; }
  static constexpr uint64_t kStandInId = uint64_t(1) << 62;
  const std::string& name() const { return settings_.name; }
  // Polite disconnect (the queued messages go first); the connection stays until the
  // destructor so that the goodbye can leave.
  void leave();

  // ---- running ----
  // Takes the connection's events and applies every received message.
  void pump();
  // One client tick: the bot's prediction step with its current walk, the dig timer,
  // and the PlayerState report.
  void tick();
  uint64_t ticks() const { return tick_; }

  // ---- what it knows ----
  // Placed by the server (a PlayerStatus position arrived).
  bool placed() const { return placed_; }
  // World coordinates of the bot's feet as it predicts them.
  core::Vec3 position() const;
  core::Vec3 velocity() const;
  bool onGround() const;
  world::RegionKey regionKey() const { return regionKey_; }
  uint16_t blockAt(core::IVec3 block) const;
  bool hasChunk(core::IVec3 chunk) const;
  size_t chunkCount() const { return chunkCount_; }
  // Chunk columns (x, z) of which at least one chunk arrived.
  size_t columnCount() const { return columns_.size(); }
  // Whether every column within radius (in chunks) of the bot's column has arrived.
  bool columnsAround(int radius) const;
  // Whether the 27 chunks around the bot have arrived: it walks only then.
  bool surroundingsHere() const;
  const std::unordered_map<uint64_t, SeenEntity>& entities() const { return entities_; }
  const SeenEntity* entity(uint64_t id) const;
  const std::map<uint64_t, std::string>& players() const { return players_; }
  const std::vector<Refusal>& refusals() const { return refusals_; }
  size_t refusalCount(RefusalKind kind) const;
  // The bot's breaks and places the server has not answered yet (a plain block the bot
  // places shows in its world at once, before the answer).
  size_t editsUnanswered() const;
  const std::vector<ChatEntry>& chat() const { return chat_; }
  bool heard(const std::string& text) const;
  const std::optional<net::ContainerView>& openContainer() const { return container_; }
  uint64_t containerViews() const { return containerViews_; }
  // The bot's own inventory as the server last sent it (window kind 0), 36 slots.
  const world::ItemContainer& inventory() const { return inventory_; }
  bool inventoryKnown() const { return inventoryKnown_; }
  const net::PlayerStatusMessage& status() const { return status_; }
  std::optional<std::string> kickReason() const { return kick_; }
  const BotTraffic& traffic() const { return traffic_; }
  // Events of other entities: BlockPlaced / BlockBroken as (entity, position, value).
  const std::vector<net::EntityBlockEventMessage>& blockEvents() const { return blockEvents_; }

  // ---- what it heard, in order (for tests that check what the server sends) ----
  // The ids of the first kMessageIdsKept messages received, in arrival order.
  static constexpr size_t kMessageIdsKept = 4096;
  const std::vector<uint16_t>& messageIds() const { return messageIds_; }
  // How many messages of one id arrived (decodable or not).
  uint64_t received(net::ServerMsgId id) const;
  // Every chunk position received, in arrival order; a chunk sent again shows again.
  const std::vector<core::IVec3>& chunkOrder() const { return chunkOrder_; }
  // The entities the server removed, in arrival order.
  const std::vector<uint64_t>& removedEntities() const { return removed_; }
  // The block events of one kind (BlockPlaced or BlockBroken), in arrival order.
  std::vector<net::EntityBlockEventMessage> blockEventsOf(net::ServerMsgId kind) const;
  // The last time of day (degrees) and wind field the server sent, once one arrived.
  std::optional<float> timeOfDay() const { return timeOfDay_; }
  const std::optional<world::WindField>& windField() const { return wind_; }

  // ---- actions ----
  // Walk along the horizontal direction (normalised here; zero stands still), jumping
  // while jump is set; yaw follows the direction. Kept until changed.
  void walk(core::Vec3 direction, bool jump = false, bool sprint = false);
  void stop() { walk({0, 0, 0}); }
  // Turns the look (degrees; yaw 0 along +x, 90 along +z).
  void look(float yaw, float pitch);
  void selectHotbar(uint8_t slot);
  // Start digging now and break after the block's dig time with the held item (plus a
  // tick of margin), or after the given ticks when given.
  void dig(core::IVec3 block, uint16_t slot, std::optional<uint32_t> ticks = std::nullopt);
  bool digging() const { return digTicksLeft_ >= 0; }
  core::IVec3 digTarget() const { return digBlock_; }
  // Gives the dig up (nothing is sent: the server forgets a dig that never breaks).
  void stopDigging() { digTicksLeft_ = -1; }
  // BreakBlock messages sent (whatever the server made of them).
  uint64_t blocksBroken() const { return breaks_; }
  // The parts of a dig, for tests that break the rules.
  void startDigging(core::IVec3 block);
  void breakBlock(core::IVec3 block, uint16_t slot);
  // A plain full block shows in the bot's world at once; anything else on the answer.
  void placeBlock(core::IVec3 at, uint16_t slot, uint8_t facing);
  void useBlock(core::IVec3 block, uint16_t slot);  // opens a chest, a door...
  void slotClick(uint16_t slot, uint8_t action, std::optional<uint8_t> argument = std::nullopt);
  void closeContainer();
  void chat(const std::string& text);
  // Writes the four lines of a sign, as the sign editor posts them (SignEdit).
  void writeSign(core::IVec3 at, const std::array<std::string, 4>& lines);
  // Reports a position the bot never walked to (a cheat), its prediction left alone.
  void reportPosition(core::Vec3 world);
  // Any bytes as one packet: a malformed message, a flood.
  void sendRaw(const std::vector<uint8_t>& bytes);
  void send(const net::Bytes& message);

  // Decodes one received game message (id first); public for the fuzz target.
  void handleMessage(const uint8_t* data, size_t size);

  // ---- machinery windows ----
  // The last SmelteryState heard (of any controller), and how many were.
  const std::optional<net::SmelteryStateMessage>& smelteryState() const { return smeltery_; }
  uint64_t smelteryStates() const { return smelteryStates_; }
  // The text of a sign as the server last sent it (SignText), once one came.
  const world::SignText* signText(core::IVec3 at) const;
  void pickMoltenLayer(uint8_t layer);
  void castRequest(bool all, const std::array<uint8_t, 16>& cells);

 private:
  struct Edit {
    core::IVec3 block;
    uint16_t before = 0;
    uint64_t tick = 0;
  };
  world::Region* ownRegion() const;
  void placeSelf(core::Vec3 world);
  void moveSelfIntoRegion();
  void installChunk(core::IVec3 chunkPos, const world::Chunk& chunk);
  void setBlock(core::IVec3 block, uint16_t id);
  void noteEntity(const world::EntityRecord& record);
  void noteEdit(core::IVec3 block);
  void refuse(RefusalKind kind, core::IVec3 block = {}, uint16_t value = 0, std::string text = {});

  BotSettings settings_;
  std::unique_ptr<net::NetClient> client_;
  ServedConnection* served_ = nullptr;
  net::LoginReply reply_;
  bool started_ = false;
  bool left_ = false;
  std::string status_text_;

  world::RegionMap world_;
  size_t chunkCount_ = 0;
  std::map<std::pair<int32_t, int32_t>, uint32_t> columns_;
  std::unordered_map<uint64_t, SeenEntity> entities_;
  std::map<uint64_t, std::string> players_;
  std::vector<Refusal> refusals_;
  std::vector<ChatEntry> chat_;
  std::optional<net::ContainerView> container_;
  uint64_t containerViews_ = 0;
  uint64_t lastClickTick_ = UINT64_MAX;
  world::ItemContainer inventory_{36};
  bool inventoryKnown_ = false;
  net::PlayerStatusMessage status_;
  std::optional<std::string> kick_;
  BotTraffic traffic_;
  std::vector<net::EntityBlockEventMessage> blockEvents_;
  std::vector<net::ServerMsgId> blockEventKinds_;  // beside blockEvents_, one each
  std::vector<uint16_t> messageIds_;
  std::vector<core::IVec3> chunkOrder_;
  std::vector<uint64_t> removed_;
  std::optional<float> timeOfDay_;
  std::optional<world::WindField> wind_;
  std::vector<Edit> edits_;

  bool placed_ = false;
  world::RegionKey regionKey_ = 0;
  core::Vec3 direction_;
  bool jump_ = false, sprint_ = false;
  float yaw_ = 0, pitch_ = 0;
  uint8_t echo_ = 0;
  uint64_t tick_ = 0;
  core::IVec3 digBlock_;
  uint16_t digSlot_ = 0;
  int64_t digTicksLeft_ = -1;
  uint64_t breaks_ = 0;
  int32_t sentHotbar_ = -1;
  uint8_t hotbar_ = 0;
  std::optional<net::SmelteryStateMessage> smeltery_;
  std::map<std::array<int32_t, 3>, world::SignText> signs_;
  uint64_t smelteryStates_ = 0;
};

}  // namespace bot
