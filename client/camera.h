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

}  // namespace client
