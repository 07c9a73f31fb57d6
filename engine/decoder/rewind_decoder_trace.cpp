#include "engine/decoder/rewind_decoder_trace.h"

#include "engine/precondition.h"

namespace tamsel::engine {

void RewindDecoderTrace::record(const std::string& key, const mx::array& value) {
  precondition(!arrays.contains(key), "decoder trace: a key was recorded twice");
  arrays.emplace(key, value);
}

}  // namespace tamsel::engine
