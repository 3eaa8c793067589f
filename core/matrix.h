#pragma once
// 4 × 4 matrices stored as 16 floats, column after column, as the renderer takes them.

namespace core {

// The general inverse by cofactors; a singular matrix gives all zeros, never infinities.
void invertMatrix(float out[16], const float m[16]);

}  // namespace core
