#pragma once
// The tag in the source user-data field of the synthetic Return key events that the application
// posts for a dictation's route: the dictation-key tap lets a tagged key-down pass untouched.
#include <cstdint>

#include "platform/os/uuid.h"

namespace tamsel::common {

// Bits 63-40: 0x424545; 39-32: zero; 31-0: the operation's first four bytes, byte 0 lowest.
std::int64_t tamselRouteBoundReturnEventUserData(const platform::Uuid& operationID);
// True when the value, read as unsigned, carries 0x424545 in its top 24 bits.
bool tamselIsRouteBoundReturnEventUserData(std::int64_t userData);

}  // namespace tamsel::common
