#pragma once

#include <memory>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace korivane {

// One instance of each platform port. The program builds the real one at start-up
// (make_linux_platform, platform/linux/linux_platform.h); tests build a FakePlatform
// (platform/fake/fake_platform.h). A port may refer to another of the same Platform (Paths reads
// Env); the ports live on the heap, so moving the Platform keeps such references valid.
struct Platform {
    std::unique_ptr<Env> env;
    std::unique_ptr<Paths> paths;
    std::unique_ptr<Trash> trash;
};

} // namespace korivane
