#pragma once
// The shape helper moved down to Utils so that lower layers can use it;
// this header keeps the old include path working.
#include "Utils/NdArrayBase.h"
