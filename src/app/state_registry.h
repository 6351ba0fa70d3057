#pragma once

#include "platform/state_registry.h"
