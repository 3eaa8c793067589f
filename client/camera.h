#pragma once
// The client's viewpoint. The main thread turns it with the mouse and draws from it;
// the client logic thread places its eye at the local player.

#include <cstdint>

#include "client/shared_value.h"
#include "core/vec.h"

struct SDL_Window;

namespace client {

class RenderBridge;

// Unit look vector of yaw and pitch in degrees.
core::Vec3 cameraForward(float yawDegrees, float pitchDegrees);

class Camera {
 public:
  void init(float width, float height);
  // Pointer motion turns the camera: 16 units at sensitivity 1 are one degree.
  void applyMouseLook(float dx, float dy, float sensitivity);

  // Written by the logic thread, read by the main thread once at the start of a frame.
  void setPosition(core::Vec3 p);
  core::Vec3 position() const;

  core::IVec3 renderOrigin{};
  core::Vec3 forward{0, 0, 1};
  core::Vec3 up{0, 1, 0};
  float halfWidth = 0, halfHeight = 0;
  float yaw = 90, pitch = 0;

 private:
  SharedValue<float> x_{0}, y_{1}, z_{0};
};

// Warps the pointer to the window centre; nothing without a window.
void warpPointerToCentre(SDL_Window* window);
// Warps the pointer to the window centre (when there is a window) and starts the click guard.
void recentrePointer(RenderBridge& bridge, SDL_Window* window);
// Relative mouse mode on or off, dropping the motion gathered so far; nothing without a
// window. Either thread may call it: the main thread drops its gathered motion at its
// next frame (takeMouseDiscardRequest).
void setRelativeMouse(SDL_Window* window, bool on);
bool takeMouseDiscardRequest();

}  // namespace client
