#pragma once
// The first-person camera shared by the client logic thread and the main thread: the
// start of the client's Camera type with the look and the viewport it is made with.

#include <algorithm>
#include <cmath>

namespace client {

struct Camera {
  float position[3] = {0, 0, 0};
  int origin[3] = {0, 0, 0};  // render origin, written by the frame
  float forward[3] = {0, 0, 1};
  float up[3] = {0, 1, 0};
  float halfWidth = 0, halfHeight = 0;
  float yaw = 90.0f, pitch = 0.0f;
  float factor = 0.5f;
  bool enabled = false;

  static void init(Camera& c, int width, int height) {
    c.halfWidth = width * 0.5f;
    c.halfHeight = height * 0.5f;
    c.yaw = 90.0f;
    c.pitch = 0.0f;
    c.factor = 0.5f;
    c.enabled = true;
    updateForward(c);
  }

  static void applyMouseLook(Camera& c, float dx, float dy, float sensitivity) {
    c.yaw += dx * sensitivity * 0.0625f;
    c.pitch = std::clamp(c.pitch - dy * sensitivity * 0.0625f, -89.0f, 89.0f);
    updateForward(c);
  }

  static void updateForward(Camera& c) {
    const float y = c.yaw * 3.14159265f / 180.0f, p = c.pitch * 3.14159265f / 180.0f;
    c.forward[0] = std::cos(y) * std::cos(p);
    c.forward[1] = std::sin(p);
    c.forward[2] = std::sin(y) * std::cos(p);
  }
};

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

// Warps the pointer to the window centre (when there is a window) and starts the click guard.
void recentrePointer(RenderBridge& bridge, SDL_Window* window);
// Relative mouse mode on or off, dropping the motion gathered so far; nothing without a window.
void setRelativeMouse(SDL_Window* window, bool on);

}  // namespace client
