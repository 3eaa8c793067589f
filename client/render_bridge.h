#pragma once
// The one meeting point of the client logic thread (L) and the main thread (M).
//
// Five kinds of content, in this order:
//   1. the chunk hand-off: a ring of 12 upload batches and the pending list (L only);
//   2. the control area: single values one thread writes and the other reads whole,
//      without a lock (SharedValue), with the wind-field mailbox among them;
//   3. mailboxes: fixed records, each under its own mutex; a post or take locks, copies
//      and unlocks, never waits for the other thread and never calls out while locked;
//   4. the two frame snapshot slots and the slot mutex;
//   5. the sign, player-list and mod-overlay mailboxes and the mod fields.
// One instance per process, made by main before any other thread starts; it never moves.

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/chunk_upload.h"
#include "client/frame_snapshot.h"
#include "client/mailbox.h"
#include "client/mod_overlay.h"
#include "client/shared_value.h"
#include "world/item_slot.h"
#include "world/wind_field.h"

namespace client {

enum class SessionState : uint8_t { LoginForm = 0, Authenticating = 1, Connecting = 2, InGame = 3 };

inline constexpr int kViewSlots = 1336;

// The open window's machinery values, passed on to the interface unchanged.
struct MachineryView {
  world::ItemSlot extraSlot{};
  uint32_t panelValue1 = 0, panelValue2 = 0;  // kind 4
  uint8_t width = 0, depth = 0, height = 0;   // interior, kinds 4 and 5
  std::vector<uint16_t> cellValues;           // kind 4
  uint32_t metalTotal = 0;
  uint8_t layerCount = 0;
  std::array<MoltenLayer, kMaxMoltenLayers> layers{};
};

struct InventoryView {
  std::array<world::ItemSlot, kViewSlots> slots{};
  uint16_t slotCount = 0;
  uint16_t containerSlotCount = 0;
  uint8_t windowKind = 0;
  world::ItemSlot held{};
  MachineryView machinery;
};

struct SlotClickRequest {
  uint16_t slot = 0;
  uint8_t action = 0;
  uint8_t argument = 0;
};

struct SlotDragRequest {
  std::array<uint16_t, kViewSlots> slots{};
  uint16_t count = 0;
};

struct CastRequest {
  uint8_t cells[16] = {};  // 4 x 4 pattern, row by row: 0 empty, 1..10 metal kinds
  uint8_t flag = 0;
};

struct Credentials {
  char login[65] = {};
  char password[65] = {};
};

struct ChatInputText {
  char text[257] = {};
};

struct ChatLineRecord {
  char text[318] = {};
  uint32_t colour = 0xFFFFFFFF;
};

struct ChatLogText {
  char text[340] = {};
};

struct SignEditRequest {
  int32_t x = 0, y = 0, z = 0;
  char lines[4][21] = {};
};

struct BlockPosition {
  int32_t x = 0, y = 0, z = 0;
};

struct PlayerListView {
  char names[128][31] = {};
  uint16_t count = 0;
  uint16_t total = 0;
};

// What a reader of the wind field keeps between frames.
struct WindFieldCopy {
  world::WindField field;
  uint32_t seenVersion = 0;
};

inline constexpr int kChatLineQueue = 8;
inline constexpr int kChatInputQueue = 8;
inline constexpr int kChatLogQueue = 64;
inline constexpr int kSlotClickQueue = 64;
inline constexpr int kCastQueue = 8;

class RenderBridge {
 public:
  RenderBridge();
  ~RenderBridge();
  RenderBridge(const RenderBridge&) = delete;
  RenderBridge& operator=(const RenderBridge&) = delete;

  // ---- 1. chunk hand-off ----
  ChunkUploadRing uploadRing{kUploadRingBatches};
  ChunkUploadBatch pendingUploads;  // logic thread only
  std::unordered_map<core::IVec3, size_t, ChunkPositionHash> pendingUploadIndex;

  // ---- 2. control area, first group ----
  SharedValue<int32_t> hotbarSlot{0};
  SharedValue<float> timeOfDay{210.0f};
  SharedValue<uint8_t> localTime{0};  // the time of day is the client's own, not the server's
  SharedValue<uint8_t> containerScreenOpen{0};
  SharedValue<uint8_t> pauseMenuOpen{0};
  SharedValue<float> mouseSensitivity{1.0f};
  // Pitch and yaw travel together as one 64-bit value.
  void setLook(float pitch, float yaw);
  float lookPitch() const;
  float lookYaw() const;
  SharedValue<float> digProgress{0.0f};
  SharedValue<int32_t> digBlockX{0}, digBlockY{0}, digBlockZ{0};
  SharedValue<uint16_t> digBlockId{0};
  SharedValue<uint8_t> digFace{0};
  SharedValue<uint8_t> targetValid{0};
  SharedValue<int32_t> targetBlockX{0}, targetBlockY{0}, targetBlockZ{0};
  SharedValue<uint16_t> targetBlockId{0};
  SharedValue<uint32_t> swingCounter{0};
  SharedValue<int32_t> health{30};
  SharedValue<uint8_t> dead{0};
  SharedValue<float> armourPoints{0.0f};
  SharedValue<uint8_t> respawnRequest{0};           // M sets, L takes by exchange with 0
  SharedValue<int32_t> containerButtonRequest{-1};  // M sets, L takes by exchange with -1
  SharedValue<uint32_t> eyeLight{0};
  SharedValue<uint8_t> eyeInWater{0};
  SharedValue<uint8_t> eyeInLava{0};
  SharedValue<float> speedKmh{0.0f};
  SharedValue<float> windDirectionX{0.0f}, windDirectionZ{0.0f};
  SharedValue<uint8_t> windDirectionValid{0};

  // ---- wind-field mailbox (versioned state) ----
  void postWindField(const world::WindField& field);
  // Copies only when the version moved since the reader's last copy.
  bool takeWindField(WindFieldCopy& reader);
  uint32_t windVersion() const { return windVersion_.load(std::memory_order_acquire); }

  // ---- control area, second group ----
  SharedValue<float> ridingEyeOffset{0.0f};
  SharedValue<float> bobPhase{0.0f};
  SharedValue<float> bobAmplitude{0.0f};
  SharedValue<float> fovFactor{1.0f};
  SharedValue<float> sprinting{0.0f};
  SharedValue<uint32_t> landingCounter{0};
  SharedValue<float> landingImpact{0.0f};
  SharedValue<uint32_t> knockCounter{0};
  SharedValue<float> knockDirectionX{0.0f}, knockDirectionZ{0.0f};
  SharedValue<float> verticalVelocity{0.0f};
  // Camera motion cues beside the bob and the landing: the sideways-bob target (0 or 1),
  // the sway impulse (stored before its counter moves) and the pitch-kick suppression.
  SharedValue<float> horizontalBobTarget{0.0f};
  SharedValue<uint32_t> swayCounter{0};
  SharedValue<float> swayImpulseA{0.0f}, swayImpulseB{0.0f};
  SharedValue<uint8_t> pitchKickSuppressed{0};
  SharedValue<uint8_t> onGround{1};
  SharedValue<float> uiClickGuard{0.0f};
  SharedValue<uint8_t> sessionState{0};  // SessionState
  SessionState session() const { return static_cast<SessionState>(sessionState.get()); }
  void setSession(SessionState s) { sessionState.set(static_cast<uint8_t>(s)); }

  // ---- credentials (pending slot) and status text (state) ----
  // Texts are cut to 64 characters; a second submission before the take replaces the first.
  void submitCredentials(std::string_view login, std::string_view password);
  // Copies and then wipes the bridge's copy; false and out untouched when none is pending.
  bool takeCredentials(Credentials& out);
  void setStatusText(std::string_view text);
  void copyStatusText(char* buffer, size_t size);

  // ---- inventory view (state), slot clicks, slot drag, cast requests ----
  void postInventoryView(const world::ItemSlot* slots, size_t count, size_t containerSlots, uint8_t windowKind,
                         world::ItemSlot held, const MachineryView& machinery);
  void takeInventoryView(InventoryView& out);
  void pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument);
  uint16_t takeSlotClicks(SlotClickRequest* out);  // room for kSlotClickQueue
  void postSlotDrag(const uint16_t* slots, size_t count);
  bool takeSlotDrag(SlotDragRequest& out);
  void postSmelteryRequest(const uint8_t cells[16], uint8_t flag);
  uint16_t takeSmelteryRequests(CastRequest* out);  // room for kCastQueue

  // ---- text focus ----
  SharedValue<uint8_t> chatInputOpen{0};
  SharedValue<uint8_t> signEditorOpen{0};

  // ---- chat input, chat lines, chat-log lines (queues) ----
  void postChatInput(std::string_view text);
  uint16_t takeChatInput(ChatInputText* out);  // room for kChatInputQueue
  // kind: 1 whisper received, 2 whisper sent, otherwise public.
  void pushChatLine(std::string_view name, std::string_view text, uint8_t kind);
  uint16_t takeChatLines(ChatLineRecord* out);  // room for kChatLineQueue
  void pushChatLogLine(std::string_view text);
  uint16_t takeChatLogLines(ChatLogText* out);  // room for kChatLogQueue

  // ---- frame slots ----
  FrameSnapshot& backSlot() { return frameSlots_[frontSlot_ ^ 1]; }
  void flipFrameSlots();
  void copyFrontSlot(FrameSnapshot& out);

  // ---- sign edit, sign-editor request (pending slots), player list (state) ----
  void postSignEdit(const SignEditRequest& edit);
  bool takeSignEdit(SignEditRequest& out);
  void requestSignEditor(BlockPosition position);
  bool takeSignEditorRequest(BlockPosition& out);
  // names: count fields of 31 bytes.
  void postPlayerList(const char (*names)[31], size_t count, uint16_t total);
  void copyPlayerList(PlayerListView& out);

  // ---- mod fields and overlay (versioned state) ----
  SharedValue<uint64_t> eatingSince{0};
  SharedValue<uint8_t> modSceneEnabled{0};
  SharedValue<uint64_t> modStartTime{0};
  void publishModOverlay(const ModOverlay& overlay);
  bool takeModOverlay(ModOverlay& out, uint32_t& lastSeen);

 private:
  std::atomic<uint64_t> look_;

  world::WindField wind_;
  std::atomic<uint32_t> windVersion_{0};
  std::mutex windMutex_;

  Credentials credentials_;
  uint8_t credentialsSubmitted_ = 0;
  std::mutex credentialsMutex_;
  char statusText_[128] = {};
  std::mutex statusMutex_;

  InventoryView inventory_;
  std::mutex inventoryMutex_;
  MailQueue<SlotClickRequest, kSlotClickQueue> slotClicks_;
  MailSlot<SlotDragRequest> slotDrag_;
  MailQueue<CastRequest, kCastQueue> casts_;

  MailQueue<ChatInputText, kChatInputQueue> chatInput_;
  MailQueue<ChatLineRecord, kChatLineQueue> chatLines_;
  MailQueue<ChatLogText, kChatLogQueue> chatLog_;

  FrameSnapshot frameSlots_[2];
  uint8_t frontSlot_ = 0;  // written only by L under slotMutex_; L reads it freely
  std::mutex slotMutex_;

  MailSlot<SignEditRequest> signEdit_;
  MailSlot<BlockPosition> signEditorAt_;
  PlayerListView players_;
  std::mutex playersMutex_;

  ModOverlay overlay_{};
  std::atomic<uint32_t> overlayVersion_{0};
  std::mutex overlayMutex_;
};

// ---- chunk hand-off (chunk_upload.cpp) ----
// Logic thread: merge a batch into the pending list, then try to publish it.
void stageChunkUploads(const ChunkUploadBatch& batch, RenderBridge& bridge);
void publishChunkUploads(RenderBridge& bridge);
// Main thread: take every queued batch into its tables; remeshSet and dirtyMasks may be null.
void drainChunkUploads(RenderBridge& bridge, ChunkTable& chunkTable, ChunkPositionSet* remeshSet,
                       ChunkMaskTable* dirtyMasks);

// ---- frame slots, back slot written by the logic thread without a lock ----
void setFrameHeader(RenderBridge& bridge, core::Vec3 previousEye, core::Vec3 currentEye, uint64_t tickStamp,
                    float previousBobPhase, float currentBobPhase, float previousBobAmplitude,
                    float currentBobAmplitude);
// Lists longer than 4,096 records are cut; the caller gets the slot's old lists back.
void swapEntityLists(RenderBridge& bridge, std::vector<EntityRenderRecord>& entityRecords,
                     std::vector<EntityRenderRecord>& extraEntityRecords);
void postFiguresKind1(RenderBridge& bridge, const PlayerFigureRecord* records, size_t count);
void postSigns(RenderBridge& bridge, const SignRenderRecord* records, size_t count);
void postSmelteries(RenderBridge& bridge, const SmelteryRenderRecord* records, size_t count);
void postTanks(RenderBridge& bridge, const TankRenderRecord* records, size_t count);
void postPiles(RenderBridge& bridge, const PileRenderRecord* records, size_t count);
void postFiguresKind3(RenderBridge& bridge, const BasicFigureRecord* records, size_t count);
void postFiguresKind9(RenderBridge& bridge, const BasicFigureRecord* records, size_t count);
void postFiguresKind4(RenderBridge& bridge, const SwingFigureRecord* records, size_t count);
void postFiguresKind8(RenderBridge& bridge, const SwingFigureRecord* records, size_t count);
void postFiguresKind5(RenderBridge& bridge, const Kind5FigureRecord* records, size_t count);

}  // namespace client
