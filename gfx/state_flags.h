#pragma once
// Render state bits of setState(), sampler and texture flags, buffer flags and the
// discard flags of submit().

#include <cstdint>

namespace gfx {

// Writes.
constexpr uint64_t kStateWriteR = 1ull << 0;
constexpr uint64_t kStateWriteG = 1ull << 1;
constexpr uint64_t kStateWriteB = 1ull << 2;
constexpr uint64_t kStateWriteA = 1ull << 3;
constexpr uint64_t kStateWriteRgb = kStateWriteR | kStateWriteG | kStateWriteB;
constexpr uint64_t kStateWriteZ = 1ull << 38;
// Depth test, bits 4..7.
constexpr int kStateDepthTestShift = 4;
constexpr uint64_t kStateDepthTestMask = 0xfull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestLess = 1ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestLequal = 2ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestEqual = 3ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestGequal = 4ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestGreater = 5ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestNotequal = 6ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestNever = 7ull << kStateDepthTestShift;
constexpr uint64_t kStateDepthTestAlways = 8ull << kStateDepthTestShift;
// Blend factors, four 4-bit fields from bit 12: source rgb, destination rgb, source
// alpha, destination alpha. 0 = no blending.
constexpr int kStateBlendShift = 12;
constexpr uint64_t kStateBlendMask = 0xffffull << kStateBlendShift;
constexpr uint64_t kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendInvSrcColor = 4, kBlendSrcAlpha = 5,
                   kBlendInvSrcAlpha = 6, kBlendDstAlpha = 7, kBlendInvDstAlpha = 8, kBlendDstColor = 9,
                   kBlendInvDstColor = 10, kBlendFactor = 12, kBlendInvFactor = 13;
constexpr uint64_t blendFuncSeparate(uint64_t srcRgb, uint64_t dstRgb, uint64_t srcA, uint64_t dstA) {
  return (srcRgb | dstRgb << 4 | srcA << 8 | dstA << 12) << kStateBlendShift;
}
constexpr uint64_t blendFunc(uint64_t src, uint64_t dst) { return blendFuncSeparate(src, dst, src, dst); }
constexpr uint64_t kStateBlendAlpha = blendFunc(kBlendSrcAlpha, kBlendInvSrcAlpha);
constexpr uint64_t kStateBlendAdd = blendFunc(kBlendOne, kBlendOne);
// Blend equation, bits 28..33 (0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max).
constexpr int kStateBlendEquationShift = 28;
constexpr uint64_t kStateBlendEquationMask = 0x3full << kStateBlendEquationShift;
// Blending only on attachment 0; the others write unblended.
constexpr uint64_t kStateBlendIndependent = 1ull << 34;
// Culling, bits 36..37: 1 = cull clockwise faces, 2 = counter-clockwise.
constexpr int kStateCullShift = 36;
constexpr uint64_t kStateCullMask = 3ull << kStateCullShift;
constexpr uint64_t kStateCullCw = 1ull << kStateCullShift;
constexpr uint64_t kStateCullCcw = 2ull << kStateCullShift;
// Primitive, bits 48..50 (0 triangles).
constexpr int kStatePtShift = 48;
constexpr uint64_t kStatePtMask = 7ull << kStatePtShift;
constexpr uint64_t kStatePtTriStrip = 1ull << kStatePtShift;
constexpr uint64_t kStatePtLines = 2ull << kStatePtShift;
constexpr uint64_t kStatePtLineStrip = 3ull << kStatePtShift;
constexpr uint64_t kStatePtPoints = 4ull << kStatePtShift;
constexpr uint64_t kStateMsaa = 1ull << 56;
constexpr uint64_t kStateDefault = kStateWriteRgb | kStateWriteA | kStateWriteZ | kStateDepthTestLess | kStateCullCw | kStateMsaa;

// Sampler flags (low 32 bits of texture flags; also the flags argument of setTexture).
constexpr uint32_t kSamplerUMirror = 1u << 0;
constexpr uint32_t kSamplerUClamp = 2u << 0;
constexpr uint32_t kSamplerUBorder = 3u << 0;
constexpr uint32_t kSamplerUMask = 3u << 0;
constexpr uint32_t kSamplerVMirror = 1u << 2;
constexpr uint32_t kSamplerVClamp = 2u << 2;
constexpr uint32_t kSamplerVBorder = 3u << 2;
constexpr uint32_t kSamplerVMask = 3u << 2;
constexpr uint32_t kSamplerWMirror = 1u << 4;
constexpr uint32_t kSamplerWClamp = 2u << 4;
constexpr uint32_t kSamplerWMask = 3u << 4;
constexpr uint32_t kSamplerMinPoint = 1u << 6;
constexpr uint32_t kSamplerMinAnisotropic = 2u << 6;
constexpr uint32_t kSamplerMagPoint = 1u << 8;
constexpr uint32_t kSamplerMagAnisotropic = 2u << 8;
constexpr uint32_t kSamplerMipPoint = 1u << 10;
constexpr uint32_t kSamplerPoint = kSamplerMinPoint | kSamplerMagPoint | kSamplerMipPoint;
constexpr uint32_t kSamplerUvwClamp = kSamplerUClamp | kSamplerVClamp | kSamplerWClamp;
// Depth comparison, bits 16..19 (1 less, 2 less-or-equal, 3 equal, 4 greater-or-equal,
// 5 greater, 6 not equal, 7 never, 8 always).
constexpr int kSamplerCompareShift = 16;
constexpr uint32_t kSamplerCompareMask = 0xfu << kSamplerCompareShift;
constexpr uint32_t kSamplerCompareLess = 1u << kSamplerCompareShift;
constexpr uint32_t kSamplerCompareLequal = 2u << kSamplerCompareShift;
constexpr uint32_t kSamplerSampleStencil = 1u << 20;
constexpr uint32_t kSamplerBitsMask = 0x001fffffu;
// Texture creation flags (high 32 bits).
constexpr uint64_t kTextureRt = 1ull << 32;
constexpr uint64_t kTextureRtWriteOnly = 1ull << 33;  // depth never sampled
constexpr uint64_t kTextureComputeWrite = 1ull << 34;
constexpr uint64_t kTextureBlitDst = 1ull << 35;
constexpr uint64_t kTextureReadBack = 1ull << 36;
constexpr uint64_t kTextureSrgb = 1ull << 37;

// Buffer flags.
constexpr uint16_t kBufferIndex32 = 1u << 0;
constexpr uint16_t kBufferComputeRead = 1u << 1;
constexpr uint16_t kBufferComputeWrite = 1u << 2;
constexpr uint16_t kBufferAllowResize = 1u << 3;

// What submit() forgets afterwards.
constexpr uint8_t kDiscardNone = 0;
constexpr uint8_t kDiscardBindings = 1u << 0;        // textures and images
constexpr uint8_t kDiscardIndexBuffer = 1u << 1;
constexpr uint8_t kDiscardInstanceData = 1u << 2;
constexpr uint8_t kDiscardState = 1u << 3;           // state, scissor, stencil
constexpr uint8_t kDiscardTransform = 1u << 4;
constexpr uint8_t kDiscardVertexStreams = 1u << 5;
constexpr uint8_t kDiscardAll = 0xff;

}  // namespace gfx
