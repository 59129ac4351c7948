// The engine error type moved to engine/support, the layer every part of the
// engine reaches; this name stays for code that includes it from here.
#pragma once
#include "engine/support/engine_error.h"
