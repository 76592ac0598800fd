/*
 * Reads minisign public key and signature files and checks prehashed Ed25519 signatures with
 * libsodium. Parsing splits text with lines_of, decodes the Base64 lines with decode_base64 and
 * copies fixed-size fields into PublicKey and Signature. Prehash computes the BLAKE2b hash of
 * content fed to it in pieces; verify_prehashed checks the signature over that hash, then the
 * global signature over the signature and the trusted comment. check_algorithm_and_key is the part
 * that needs no content, and verify_prehashed runs it again; verify_file reads a file on disk
 * through Prehash into verify_prehashed.
 */
#include "platform/updater/minisign.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plovix::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0, or 1 when already done, and -1 on failure; the result is kept for every
  // later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines, dropping a carriage return before each line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", with no empty line after the final line feed; "a\n\nb"
  // gives "a", "" and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return make_error("libsodium cannot be initialised");
  // Each four characters decode to at most three bytes; three spare bytes cover unpadded input.
  // Example: 100 characters give a 78-byte buffer.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignored characters, `end` must reach the text's end, so trailing garbage or a stray
  // newline is refused as invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid Base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
    return make_error("the public key is not a minisign key file");
  }
  auto bytes = decode_base64(lines[1]);
  // 42 bytes: the two algorithm bytes "Ed", an 8-byte key id, then the 32-byte Ed25519 key.
  if (!bytes || bytes->size() != 2 + 8 + 32 || bytes->compare(0, 2, "Ed") != 0) {
    return make_error("the public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file) return make_error("the public key setting is not Base64");
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // Expected lines: untrusted comment, Base64 signature, trusted comment, Base64 global signature;
  // lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return make_error("the signature is not a minisign signature file");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 2 + 8 + 64) {
    return make_error("the signature is not a minisign signature file");
  }
  Signature signature;
  const std::string_view algorithm(bytes->data(), 2);
  // "ED" marks a signature over the content's hash, "Ed" one over the content itself; the latter
  // is parsed here but check_algorithm_and_key refuses it.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return make_error("the signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  // Only the text after the prefix is kept, and that exact text is what the global signature
  // covers.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return make_error("the signature's global signature is malformed");
  }
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Prehash::Prehash() {
  (void)sodium_ready();
  // No key, and the largest output length, 64 bytes.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::byte> data) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
}

Hash Prehash::finish() {
  Hash hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

Result<void> check_algorithm_and_key(const PublicKey& key, const Signature& signature) {
  if (!signature.prehashed) {
    return make_error("legacy (not prehashed) minisign signatures are not accepted");
  }
  // The key ids must match byte for byte; this catches a package signed with another key before
  // any cryptographic work.
  if (signature.key_id != key.key_id) {
    return make_error("the package was signed with another key than the updater's");
  }
  return {};
}

Result<void> verify_prehashed(const PublicKey& key, const Signature& signature,
                              const Hash& file_hash) {
  if (!sodium_ready()) return make_error("libsodium cannot be initialised");
  if (auto checked = check_algorithm_and_key(key, signature); !checked) return checked;
  // For prehashed signatures the Ed25519 message is the content's hash, not the content.
  if (crypto_sign_verify_detached(signature.signature.data(), file_hash.data(), file_hash.size(),
                                  key.key.data()) != 0) {
    return make_error("the package's signature does not match its content");
  }
  // The global signature's message is the 64 signature bytes followed by the trusted comment's
  // bytes.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error("the signature's trusted comment is not signed by the updater's key");
  }
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open " + path + ": " + std::strerror(errno));
  Prehash hash;
  // A 1 MiB buffer bounds memory whatever the file's size.
  std::vector<std::byte> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried; any other failure closes the descriptor, keeping
    // errno first for the message.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return make_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  close(fd);
  // The descriptor is closed before verification; only the hash is needed from here on.
  return verify_prehashed(key, signature, hash.finish());
}

}  // namespace plovix::minisign
