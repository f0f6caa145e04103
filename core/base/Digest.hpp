// Content digests for names and proofs (not for secrets).
#pragma once

#include <string>
#include <string_view>

namespace vellorin {

// The SHA-256 of `bytes` in lower-case hexadecimal; empty when the digest fails.
std::string sha256Hex(std::string_view bytes);

} // namespace vellorin
