#pragma once

#include <chrono>
#include <memory>

#include "platform/secret_store.h"

namespace korivane {

// The Secret Service (GNOME Keyring, KWallet …) through libsecret. Secrets live in the "default"
// collection as items whose attribute "target" holds the target name. Every call first checks that
// the service answers and that the default collection exists and is unlocked, and refuses
// otherwise: unlocking would show a prompt, and with nobody to answer it the call would wait
// forever. Each call is also cancelled once the time limit has passed.
std::unique_ptr<SecretStore>
make_libsecret_store(std::chrono::milliseconds time_limit = std::chrono::seconds(5));

} // namespace korivane
