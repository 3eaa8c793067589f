/*
 * Turns pointer motion into a view direction, holds the eye position, and moves or captures the
 * mouse pointer. Mouse look changes yaw and pitch and then rebuilds the forward vector from them.
 * The eye coordinates pass between threads as shared values, and a mouse mode change raises a flag
 * that is handed out once.
 */
#include "client/camera.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "client/render_bridge.h"

namespace client {

core::Vec3 cameraForward(float yawDegrees, float pitchDegrees) {
  const float yaw = yawDegrees * 0.017453292f;
  const float pitch = pitchDegrees * 0.017453292f;
  const float x = static_cast<float>(std::cos(double{pitch}) * std::cos(double{yaw}));
  const float y = static_cast<float>(std::sin(double{pitch}));
  const float z = static_cast<float>(std::cos(double{pitch}) * std::sin(double{yaw}));
  // Rounding to float can leave the length slightly off one, so the vector is scaled back to unit
  // length.
  const float scale = 1.0f / std::sqrt(x * x + y * y + z * z);
  return {x * scale, y * scale, z * scale};
}

void Camera::init(float width, float height) {
  setPosition({0, 1, 0});
  renderOrigin = {0, 0, 0};
  forward = {0, 0, 1};
  up = {0, 1, 0};
  halfWidth = width * 0.5f;
  halfHeight = height * 0.5f;
  yaw = 90;
  pitch = 0;
}

void Camera::applyMouseLook(float dx, float dy, float sensitivity) {
  const float k = sensitivity * 0.0625f;
  yaw += dx * k;
  // Stopping at 89 degrees keeps the look vector from lining up with the up vector.
  pitch = std::max(std::min(pitch - dy * k, 89.0f), -89.0f);
  forward = cameraForward(yaw, pitch);
}

void Camera::setPosition(core::Vec3 p) {
  x_.set(p.x);
  y_.set(p.y);
  z_.set(p.z);
}

core::Vec3 Camera::position() const { return {x_.get(), y_.get(), z_.get()}; }

void warpPointerToCentre(SDL_Window* window) {
  if (!window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_WarpMouseInWindow(window, w / 2, h / 2);
}

void recentrePointer(RenderBridge& bridge, SDL_Window* window) {
  warpPointerToCentre(window);
  bridge.uiClickGuard.set(0.2f);
}

namespace {
std::atomic<bool> g_discardMotion{false};
}

void setRelativeMouse(SDL_Window* window, bool on) {
  if (!window) return;
  SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
  g_discardMotion.store(true);
}

// Reads and clears in one atomic step, so a request raised in between cannot be lost.
bool takeMouseDiscardRequest() { return g_discardMotion.exchange(false); }

}  // namespace client
