// Which instruction-set extensions the crypto code may use. Each primitive
// keeps its portable code; where the processor offers instructions for it
// (SHA-NI for SHA-1, AES-NI for AES), those run instead. Tests switch the
// instructions off to run the portable code on the same vectors.
#pragma once

namespace korvit {

// What this processor offers (asked once; false on other architectures).
[[nodiscard]] bool cpu_has_sha_instructions();
[[nodiscard]] bool cpu_has_aes_instructions();

// Whether the primitives may use them (default true). Takes effect for
// states and contexts made afterwards and for every later SHA-1 call.
void crypto_allow_cpu_instructions(bool allow);

// What the primitives actually use now.
[[nodiscard]] bool sha1_uses_cpu_instructions();
[[nodiscard]] bool aes_uses_cpu_instructions();

} // namespace korvit
