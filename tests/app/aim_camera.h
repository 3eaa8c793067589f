#pragma once
// A camera of a picture's size put at an eye and turned, for the frame tests and benchmarks.

#include "client/camera.h"

namespace apptest {

inline void aimCamera(client::Camera& camera, int w, int h, core::Vec3 eye, float yaw, float pitch) {
  camera.init(float(w), float(h));
  camera.setPosition(eye);
  camera.yaw = yaw;
  camera.pitch = pitch;
  camera.forward = client::cameraForward(camera.yaw, camera.pitch);
}

}  // namespace apptest
