// minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "platform/common/result.h"

namespace plovix::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Hash = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 hash of the file is signed; "Ed": the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Base64 (with padding) to bytes; an error on any other character or a bad length.
Result<std::string> decode_base64(std::string_view text);

// The key file's text ("untrusted comment: ..." then the Base64 key line).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The key file's text as Base64, as the updater's setting holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// The signature file's four lines.
Result<Signature> parse_signature(std::string_view file_text);

// BLAKE2b-512 over data fed in pieces.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::byte> data);
  Hash finish();

 private:
  crypto_generichash_state state_;
};

// The checks that need no file content: prehashed algorithm, and the key id of `key`.
Result<void> check_algorithm_and_key(const PublicKey& key, const Signature& signature);

// Checks the key id, the algorithm (prehashed only), the signature of `file_hash` and the
// global signature over the signature and the trusted comment.
Result<void> verify_prehashed(const PublicKey& key, const Signature& signature,
                              const Hash& file_hash);

// Streams the file at `path` through the prehash and verifies it; memory does not grow with
// the file.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::string& path);

}  // namespace plovix::minisign
