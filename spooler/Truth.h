// Truth values passed between the window and the listing module: 16-bit, true is all bits set.
#pragma once

#include <cstdint>

using TruthValue = std::int16_t;

constexpr TruthValue kTruthTrue = -1;
constexpr TruthValue kTruthFalse = 0;
