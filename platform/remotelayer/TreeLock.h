// The one lock of every remote layer tree in the process (layer changes and commits are brief).
#pragma once

#include <mutex>

namespace noctivar::platform {
std::mutex& layerTreeLock();
}
