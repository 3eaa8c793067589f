/* The interface between the client and the one mod linked into the program.
 *
 * Plain C so that a mod can be written in C or C++. Life cycle, all on the client
 * logic thread:
 *   modDescribe  once at start-up: the mod reports the interface version it was built
 *                against, the event kinds it wants and whether it draws a scene effect.
 *                A version other than QUARVEL_MOD_API disables the mod for the run.
 *   modOnStart   on the first logged-in iteration, with the host table.
 *   modOnEvent   for each wanted event the server's messages raise; the payload is
 *                valid only during the call.
 *   modOnTick    at the end of every client tick, with an overlay to fill; the host
 *                clears its header and tail first, so a mod that writes nothing shows
 *                nothing. The overlay is checked before it is drawn.
 *   modOnStop    once, with 0 when the client left the server or 1 at shutdown. A mod
 *                stopped for a disconnection is not started again in the same run.
 * The host table's callbacks may be called from any hook; they never fail loudly, they
 * return false (or a count of 0). */
#ifndef QUARVEL_CLIENT_MOD_API_H
#define QUARVEL_CLIENT_MOD_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUARVEL_MOD_API 1u

typedef struct ModDescriptor {
  uint32_t api;        /* interface version the mod was built against */
  uint64_t eventMask;  /* bit k: the mod wants events of kind k */
  uint8_t sceneFlag;   /* the mod draws a full-screen scene effect */
} ModDescriptor;

typedef struct ModPosition {
  int32_t regionX, regionY, regionZ;
  float x, y, z; /* inside the region: world = region * 256 + local */
} ModPosition;

/* Presence bits of ModEntityRecord.mask. */
#define MOD_ENTITY_POSITION 0x1u
#define MOD_ENTITY_VELOCITY 0x2u
#define MOD_ENTITY_LOOK 0x4u
#define MOD_ENTITY_BODY 0x8u
#define MOD_ENTITY_HELD 0x10u
#define MOD_ENTITY_KINDS 0x20u
#define MOD_ENTITY_ARMOUR 0x40u
#define MOD_ENTITY_VALUE 0x80u

/* Bits of ModEntityRecord.flags. */
#define MOD_FLAG_PLAYER_B4 0x1u
#define MOD_FLAG_RIDING 0x2u
#define MOD_FLAG_BOOLEAN 0x4u
#define MOD_FLAG_TIMER 0x8u
#define MOD_FLAG_DIGGING 0x10u
#define MOD_FLAG_DYING 0x20u

typedef struct ModEntityRecord {
  uint64_t id;
  uint32_t mask;
  int32_t regionX, regionY, regionZ;
  float x, y, z;
  float vx, vy, vz;
  float yaw, pitch;
  uint16_t bodyKind; /* 1..9; 10 reads as 1; anything else 0 */
  uint16_t heldItem;
  uint16_t kinds[2];
  uint16_t armour[4]; /* helmet, chestplate, leggings, boots */
  uint8_t flags;
  uint8_t padding;
  uint16_t value;
} ModEntityRecord;

typedef struct ModPlayerRecord {
  uint64_t id;
  int32_t regionX, regionY, regionZ;
  float x, y, z;
  float vx, vy, vz;
  float yaw;   /* 0 <= yaw < 360 */
  float pitch;
  int32_t health;
  int32_t maxHealth;
  uint8_t flagB2;
  uint8_t flagB3;
  uint8_t hasFlagB4;
  uint8_t serverPositionKnown;
  uint8_t feetChunkPresent;
} ModPlayerRecord;

typedef struct ModBlockRecord {
  uint8_t present;
  uint16_t id;
  uint8_t skyLight;   /* 0..15 */
  uint8_t blockLight; /* 0..15 */
} ModBlockRecord;

typedef struct ModEvent {
  uint8_t kind;
  uint64_t sequence; /* received packets since the mod started, this one included */
  uint32_t index;    /* position in its batch */
  uint32_t count;    /* events in the batch */
  double time;       /* seconds since the mod started */
  const void* payload;
} ModEvent;

/* Event payloads by kind; strings are (length, pointer) without a promised zero, and
 * every pointer is valid only during the call. */
typedef struct ModString {
  uint64_t length;
  const char* text;
} ModString;

typedef struct ModBlockEvent { /* kind 1 */
  int32_t x, y, z;
  uint16_t block;
} ModBlockEvent;

typedef struct ModEntityIdEvent { /* kinds 2 (removed) and 11 (hurt) */
  uint64_t id;
} ModEntityIdEvent;

typedef struct ModContainerEvent { /* kind 3 */
  uint16_t kind;
  uint32_t split;
  const uint32_t* slots; /* item id + count * 65536, one per slot */
  uint64_t slotCount;    /* at most 1336 */
  uint32_t held;         /* the stack on the pointer, packed the same way */
} ModContainerEvent;

typedef struct ModTimeEvent { /* kind 4 */
  float timeOfDay;
} ModTimeEvent;

typedef struct ModChatEvent { /* kind 5 */
  ModString name;
  ModString text;
  uint8_t kind;
} ModChatEvent;

typedef struct ModChunkBatchEvent { /* kind 6 */
  const int32_t* positions; /* x, y, z of each chunk */
  uint64_t count;
} ModChunkBatchEvent;

/* kind 7: the ModPlayerRecord after the status was applied. */

typedef struct ModAttackEvent { /* kind 8 */
  uint64_t target;
  uint64_t attacker;
  uint32_t amount;
  uint8_t kind;
} ModAttackEvent;

typedef struct ModPlayerListEntry {
  uint64_t id;
  uint64_t nameLength;
  const char* name;
} ModPlayerListEntry;

typedef struct ModPlayerListEvent { /* kind 9 */
  uint8_t mode;
  const ModPlayerListEntry* entries;
  uint64_t count;
} ModPlayerListEvent;

typedef struct ModKickEvent { /* kind 10 */
  ModString reason;
} ModKickEvent;

typedef struct ModEntityDiedEvent { /* kind 12 */
  uint64_t id;
  uint16_t flag;
} ModEntityDiedEvent;

typedef struct ModRidingEvent { /* kind 13 */
  uint64_t vehicle;
  uint16_t seat;
} ModRidingEvent;

typedef struct ModSignEvent { /* kind 15 */
  int32_t x, y, z;
  ModString lines[4];
} ModSignEvent;

typedef struct ModWindEvent { /* kind 16 */
  uint16_t leadingByte; /* always 0 */
} ModWindEvent;

typedef struct ModMetalEntry {
  uint16_t colour;
  uint16_t value;
  uint16_t flag;
} ModMetalEntry;

typedef struct ModMetalListEvent { /* kind 17 */
  uint16_t tag; /* 72 */
  const ModMetalEntry* entries;
  uint64_t count;
} ModMetalListEvent;

typedef struct ModTick {
  uint64_t number; /* 0 for the first tick after the start */
  double length;   /* seconds */
  double time;     /* seconds since the mod started */
} ModTick;

#define MOD_OVERLAY_PRIMITIVES 128
#define MOD_OVERLAY_TEXT_POOL 8192
#define MOD_OVERLAY_TEXT_MAX 256

typedef struct ModOverlayPrimitive {
  uint8_t kind;   /* 0 text, 1 line, 2 filled rectangle */
  uint8_t anchor; /* 0..8; larger skips the primitive */
  uint8_t padding[2];
  float x, y;   /* offset from the anchor in pixels */
  float x2, y2; /* line end or rectangle extent */
  float size;   /* text height or line thickness */
  uint32_t colour; /* 0xAABBGGRR */
  uint32_t textOffset;
  uint32_t textLength; /* 1..256, offset + length <= 8192 */
} ModOverlayPrimitive;

typedef struct ModOverlay {
  uint32_t count; /* at most 128 are drawn */
  uint32_t reserved;
  ModOverlayPrimitive primitives[MOD_OVERLAY_PRIMITIVES];
  char text[MOD_OVERLAY_TEXT_POOL];
  uint8_t tail[64];
} ModOverlay;

typedef struct ModHostApi {
  void* context;
  int (*getLocalPlayer)(void* context, ModPlayerRecord* out);
  int (*getEntity)(void* context, uint64_t id, ModEntityRecord* out);
  /* Nearest first, ties by id; low 32 bits: records filled; bit 32: more were found. */
  uint64_t (*getEntitiesNear)(void* context, const ModPosition* centre, float radius, ModEntityRecord* out,
                              uint32_t capacity);
  int (*getBlock)(void* context, int32_t x, int32_t y, int32_t z, ModBlockRecord* out);
  int (*getWind)(void* context, const ModPosition* at, float out[3]);
  void (*log)(void* context, int length, const char* text);
  /* The host's own bookkeeping; a mod reads it at most. */
  uint64_t tickCounter;
  uint64_t eventSequence;
  double startTime;
} ModHostApi;

/* The five entry points every mod defines. */
void modDescribe(ModDescriptor* out);
void modOnStart(const ModHostApi* api);
void modOnEvent(const ModHostApi* api, const ModEvent* event);
void modOnTick(const ModHostApi* api, const ModTick* tick, ModOverlay* overlay);
void modOnStop(uint32_t reason);

#ifdef __cplusplus
}

static_assert(sizeof(ModEntityRecord) == 80);
static_assert(sizeof(ModOverlayPrimitive) == 36);
static_assert(sizeof(ModOverlay) == 12872);
static_assert(offsetof(ModOverlay, text) == 4616);
static_assert(offsetof(ModOverlay, tail) == 12808);
#endif

#endif
