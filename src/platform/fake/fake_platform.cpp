#include "platform/fake/fake_platform.h"

namespace korivane {

FakePlatform::FakePlatform()
{
    auto env = std::make_unique<FakeEnv>();
    auto paths = std::make_unique<FakePaths>();
    auto trash = std::make_unique<FakeTrash>();
    m_env = env.get();
    m_paths = paths.get();
    m_trash = trash.get();
    this->env = std::move(env);
    this->paths = std::move(paths);
    this->trash = std::move(trash);
}

} // namespace korivane
