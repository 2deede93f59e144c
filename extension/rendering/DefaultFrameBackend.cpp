#include "extension/rendering/FrameBackend.h"

namespace noctivar::extension {

// The process's GPU backend; null while no GPU layer is built in.
FrameBackend* defaultFrameBackend() { return nullptr; }

} // namespace noctivar::extension
