#pragma once

// The application handle is declared beside the other ports so that the guidance flows, below the
// command surface, can take it too.
#include "platform/app_handle.h"
