// The eye of the raycaster, built by its scene every frame.
#pragma once

#include "scenes/shared/RayVector.h"

namespace noctivar::scenes {

struct RayCamera {
  Float2 position;
  float angle = 0; // radians; 0 looks along +x, pi/2 along +y
  float fov = 1;   // horizontal field of view, radians
  float bob = 0;   // horizon offset as a fraction of the view height; positive moves it down
};

} // namespace noctivar::scenes
