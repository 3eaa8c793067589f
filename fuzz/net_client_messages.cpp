// Feeds arbitrary client-to-server bytes (u16 id, then the body) to the server's decoder
// of that id. Besides what the sanitizers catch, it checks that every decoder leaves its
// reader spent, that what it accepts lies within the message's bounds, and that encoding
// an accepted message and decoding it again is accepted and a fixed point.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text_chars.h"
#include "fuzz/message_roundtrip.h"
#include "net/client_messages.h"
#include "net/message_ids.h"

namespace {

using net::Bytes;
using net::ClientMsgId;
using world::ByteReader;

using fuzzcheck::none;
using fuzzcheck::require;
using fuzzcheck::run;

// max counts bytes and is itself allowed; an empty text must have been refused by the decoder.
void checkText(const std::string& s, size_t max) {
  require(!s.empty() && s.size() <= max);
  for (char c : s) require(core::isTextChar(c));
}

// Each line is a 21-byte field: at most 20 characters, then zeros to the end. For "Hi", n stops at
// 2 and bytes 2 to 20 must all be zero, so nothing hides behind the terminator.
void checkSign(const world::SignEdit& e) {
  for (const char* line : e.text.lines) {
    size_t n = 0;
    while (n < 21 && line[n] != '\0') require(core::isTextChar(line[n++]));
    // n reaches 21 only when the line has no terminator at all, which fails here.
    require(n <= 20);
    for (size_t k = n; k < 21; ++k) require(line[k] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  // Takes the id off the reader, so each decoder below starts at the body. run() needs the id
  // again, because the writers put it in front of what they encode and run() checks it there.
  const uint16_t id = net::readMessageId(r);
  if (r.failed()) return 0;
  switch (static_cast<ClientMsgId>(id)) {
    case ClientMsgId::PlayerState:
      // Both low bits of the mask must be set in an accepted state: 7 passes, while 5 fails
      // because 5 & 3 is 1.
      run<world::PlayerState>(r, id, net::readPlayerState,
                              [](const world::PlayerState& s, Bytes& o) { net::writePlayerState(s, o); },
                              [](const world::PlayerState& s) { require((s.mask & 3) == 3); });
      break;
    case ClientMsgId::BreakBlock:
    case ClientMsgId::UseBlock:
      // Two ids share this decoder and the record does not say which one it came from, so the
      // writer captures id to choose. A wrong choice would write the other id and fail the id
      // check in run().
      run<net::BlockEditMessage>(
          r, id, net::readBlockEdit,
          [id](const net::BlockEditMessage& m, Bytes& o) {
            if (id == 2) net::writeBreakBlock(m.position, m.slot, o);
            else net::writeUseBlock(m.position, m.slot, o);
          },
          none);
      break;
    case ClientMsgId::PlaceBlock:
      run<world::PlaceBlock>(r, id, net::readPlaceBlock,
                             [](const world::PlaceBlock& p, Bytes& o) { net::writePlaceBlock(p, o); },
                             [](const world::PlaceBlock& p) {
                               require(p.face <= 5 && p.ignite <= 1 && p.upperHalf <= 1 && p.doorHinge <= 1);
                             });
      break;
    case ClientMsgId::DropItem:
      run<net::DropItemMessage>(
          r, id, net::readDropItem,
          [](const net::DropItemMessage& m, Bytes& o) { net::writeDropItem(m.slot, m.count, m.velocity, o); }, none);
      break;
    case ClientMsgId::SlotClick:
      // Action 8 is the one whose argument is checked: it must be present and at most 8. For the
      // other actions hasArgument is handed to the writer as decoded, so presence has to survive
      // the round trip as well.
      run<net::SlotClickMessage>(
          r, id, net::readSlotClick,
          [](const net::SlotClickMessage& m, Bytes& o) {
            net::writeSlotClick(m.slot, m.action, m.argument, m.hasArgument, o);
          },
          [](const net::SlotClickMessage& m) {
            require(m.action <= 10);
            if (m.action == 8) require(m.hasArgument && m.argument <= 8);
          });
      break;
    case ClientMsgId::ChatMessage:
      run<std::string>(
          r, id, net::readChatMessage, [](const std::string& s, Bytes& o) { net::writeChatMessage(s, o); },
          [](const std::string& s) { checkText(s, 256); });
      break;
    case ClientMsgId::TakeCraftResult:
    case ClientMsgId::SelectHotbarSlot:
      // One byte is the whole body for both ids, and any value may be accepted; only the id tells
      // the writer which message to produce.
      run<uint8_t>(
          r, id, net::readByteMessage,
          [id](uint8_t v, Bytes& o) {
            if (id == 9) net::writeTakeCraftResult(v, o);
            else net::writeSelectHotbarSlot(v, o);
          },
          none);
      break;
    case ClientMsgId::StartDigging:
      run<core::IVec3>(r, id, net::readStartDigging, [](core::IVec3 p, Bytes& o) { net::writeStartDigging(p, o); },
                       none);
      break;
    case ClientMsgId::AttackEntity:
      run<net::AttackEntityMessage>(
          r, id, net::readAttackEntity,
          [](const net::AttackEntityMessage& m, Bytes& o) { net::writeAttackEntity(m.entity, m.regionKey, o); }, none);
      break;
    case ClientMsgId::StartUsingItem:
    case ClientMsgId::EquipArmor:
      run<uint16_t>(
          r, id, net::readSlotMessage,
          [id](uint16_t s, Bytes& o) {
            if (id == 16) net::writeStartUsingItem(s, o);
            else net::writeEquipArmor(s, o);
          },
          none);
      break;
    case ClientMsgId::RideEntity:
      run<uint64_t>(r, id, net::readRideEntity, [](uint64_t e, Bytes& o) { net::writeRideEntity(e, o); }, none);
      break;
    case ClientMsgId::SlotDrag:
      // The writer takes the count apart from the list, so the full size is passed; an accepted
      // drag names 1 to 255 slots.
      run<std::vector<uint16_t>>(
          r, id, net::readSlotDrag,
          [](const std::vector<uint16_t>& s, Bytes& o) { net::writeSlotDrag(s, s.size(), o); },
          [](const std::vector<uint16_t>& s) { require(!s.empty() && s.size() <= 255); });
      break;
    case ClientMsgId::SignEdit:
      run<world::SignEdit>(
          r, id, net::readSignEdit,
          [](const world::SignEdit& e, Bytes& o) { net::writeSignEdit(e.position, e.text, o); }, checkSign);
      break;
    case ClientMsgId::PickMoltenLayer:
      // Zero is accepted here as well as 1 to 10.
      run<uint8_t>(r, id, net::readPickMoltenLayer, [](uint8_t v, Bytes& o) { net::writePickMoltenLayer(v, o); },
                   [](uint8_t v) { require(v <= 10); });
      break;
    case ClientMsgId::CastRequest:
      // The flag is written as exactly 1 or 0. run() compares the two encodings with each other
      // and not with the input, so a body that spelled the flag differently would still pass.
      run<net::CastRequestMessage>(
          r, id, net::readCastRequest,
          [](const net::CastRequestMessage& m, Bytes& o) { net::writeCastRequest(m.flag ? 1 : 0, m.cells, o); },
          [](const net::CastRequestMessage& m) {
            for (uint8_t c : m.cells) require(c <= 10);
          });
      break;
    case ClientMsgId::Dash:
      // No range is checked on the vector. The round trip compares encoded bytes, not floats, so a
      // NaN would not fail merely for being unequal to itself.
      run<core::Vec3>(r, id, net::readDash, [](core::Vec3 d, Bytes& o) { net::writeDash(d, o); }, none);
      break;
    // The body is left unread here, so neither the spent-reader check nor the round trip applies
    // to these ids.
    default:
      break;  // messages without a body, and ids no client sends
  }
  return 0;
}
