// minisign keys and signatures made with libsodium at test time, read and verified the way the
// updater does: the key setting, the signature file, the streamed prehash, the signed comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "tests/updater/base64_text.h"

namespace plovix::minisign {
namespace {

// Each case in the first test builds an Input from one shared World and runs it through
// verify_as_updater, which parses the key, parses the signature file, hashes the package in
// pieces, verifies, and checks the signed comment, stopping at the first failure. Signer holds a
// fresh libsodium key pair and a random key id. SignatureFile keeps every line of a signature file
// as a separate field, so a case can spoil exactly one part before text() writes it out. sign_file
// fills those fields as minisign does. The second test runs the same check on a file on disk.
constexpr std::string_view good_comment = "timestamp:1700000000\tfile:plovix version:1.2.0 target:linux-x86_64";

using plovix::testing::base64;

// Builds the string from an explicit length, so NUL bytes in keys, ids and signatures are kept
// rather than ending the text.
template <std::size_t N>
std::string text_of(const std::array<unsigned char, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// Unkeyed BLAKE2b at its 64-byte maximum output; this digest is what the prehashed ED form signs
// in place of the package.
std::string blake2b_512(std::string_view data) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  return text_of(hash);
}

// Takes the string by value, so the caller's copy stays intact; only the lowest bit of byte `at`
// changes, and `at` must be inside the string.
std::string flip_bit(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// The key id is random and not derived from the key, so release and other have different ids; the
// updater matches a signature to its key by this id.
struct Signer {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  Signer() {
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string id() const { return text_of(key_id); }

  std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return text_of(signature);
  }

  // 2 label bytes + 8 id bytes + 32 key bytes = 42 bytes, which is 56 Base64 characters; the
  // length cases below cut this to 41 or extend it to 43.
  std::string key_payload() const { return "Ed" + id() + text_of(public_key); }
};

std::string key_file(std::string_view payload) {
  return "untrusted comment: minisign public key\n" + base64(payload) + "\n";
}

// The fields of a signature file, each one a case can spoil before writing it out.
struct SignatureFile {
  std::string untrusted = "untrusted comment: signature from minisign secret key";
  std::string algorithm = "ED";
  std::string key_id;
  std::string signature;
  std::string trusted_prefix = "trusted comment: ";
  std::string comment;
  std::string global;

  // The key id and signature are joined and Base64-encoded only here, so a case that changes a
  // field's byte length gets a wrongly sized payload. The signature payload is 2+8+64 = 74 bytes,
  // 100 characters ending in one '='. eol ends every line, so "\r\n" changes all four.
  std::string text(std::string_view eol = "\n") const {
    std::string out;
    for (const auto& line : {untrusted, base64(algorithm + key_id + signature),
                             trusted_prefix + comment, base64(global)}) {
      out += line;
      out += eol;
    }
    return out;
  }
};

// What minisign -S writes (-l for legacy): the signature over the file's BLAKE2b-512 hash (or
// the file itself), and the global signature over that signature and the comment.
SignatureFile sign_file(const Signer& signer, std::string_view data,
                        std::string_view comment = good_comment, bool legacy = false) {
  SignatureFile file;
  file.algorithm = legacy ? "Ed" : "ED";
  file.key_id = signer.id();
  // Legacy signs the raw package bytes; the default signs the 64-byte BLAKE2b digest.
  file.signature = signer.sign(legacy ? std::string(data) : blake2b_512(data));
  file.comment = comment;
  // The global signature covers the 64 signature bytes followed by the comment, so changing either
  // one afterwards breaks it.
  file.global = signer.sign(file.signature + file.comment);
  return file;
}

// Removes the line at a zero-based index by skipping `index` line feeds. For example, "a\nb\nc\n"
// with index 1: start is 2, the next '\n' is at 3, and the result is "a\nc\n".
std::string drop_line(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(0, start) + text.substr(text.find('\n', start) + 1);
}

struct World {
  Signer release, other;
  std::string package, old_package;

  World() {
    // An odd size, bytes of every value (NULs, line feeds): nothing may treat it as text.
    package.resize(70001);
    // Random bytes, so each run signs different data; an odd size of 70001 does not fill a whole
    // number of BLAKE2b blocks.
    randombytes_buf(package.data(), package.size());
    old_package.resize(65536);
    randombytes_buf(old_package.data(), old_package.size());
  }
};

struct Input {
  std::string key_file;
  std::string signature_file;
  std::string package;
};

Input signed_by_release(const World& w, const SignatureFile& file) {
  return {key_file(w.release.key_payload()), file.text(), w.package};
}

// The updater's path: the key as its Base64 setting, the signature file, the package hashed in
// pieces that straddle BLAKE2b's 128-byte blocks, then the authenticated comment's tokens.
Result<void> verify_as_updater(const Input& in) {
  // The whole key file, both lines, is Base64-encoded again, because the updater's setting holds
  // the key file in that form.
  auto key = parse_public_key_base64(base64(in.key_file));
  if (!key) return tl::unexpected(key.error());
  auto signature = parse_signature(in.signature_file);
  if (!signature) return tl::unexpected(signature.error());
  Prehash hash;
  const auto bytes = std::as_bytes(std::span(in.package.data(), in.package.size()));
  // 70001 bytes split into 1000-byte pieces gives 70 whole pieces and a final 1-byte piece. 1000
  // is not a multiple of 128, so most pieces end in the middle of a block.
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    hash.update(bytes.subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
  }
  if (auto verified = verify_prehashed(*key, *signature, hash.finish()); !verified) {
    return verified;
  }
  // The comment's version and target are checked only after the signatures verify, so the token
  // cases below use correctly signed comments.
  return updater::check_trusted_comment(signature->trusted_comment, "1.2.0", "linux-x86_64");
}

// A successful result is mapped to this text when the loop compares outcomes.
constexpr const char* accepted = "";
constexpr const char* not_a_key = "the public key is not a minisign Ed25519 key";
constexpr const char* not_a_key_file = "the public key is not a minisign key file";
constexpr const char* not_a_signature = "the signature is not a minisign signature file";
constexpr const char* bad_global = "the signature's global signature is malformed";
constexpr const char* content = "the package's signature does not match its content";
constexpr const char* another_key = "the package was signed with another key than the updater's";
constexpr const char* legacy = "legacy (not prehashed) minisign signatures are not accepted";
constexpr const char* unsigned_comment =
    "the signature's trusted comment is not signed by the updater's key";

// Every expected error is compared as exact text, so rewording a message in the updater means
// updating the matching constant here.
TEST(Minisign, SignaturesAreAcceptedOnlyWhenEveryPartChecksOut) {
  ASSERT_GE(sodium_init(), 0);
  const World world;
  using Make = std::function<Input(const World&)>;
  const struct {
    const char* why;
    Make make;
    const char* error;
  } cases[] = {
      // Accepted forms.
      {"as minisign -S writes it", [](const World& w) {
         return signed_by_release(w, sign_file(w.release, w.package));
       }, accepted},
      {"CRLF line ends", [](const World& w) {
         // Both files get CRLF line ends; the key file comes from key_file, which always writes
         // "\n".
         return Input{key_file(w.release.key_payload()), sign_file(w.release, w.package).text("\r\n"),
                      w.package};
       }, accepted},
      {"no final line feed", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.signature_file.pop_back();
         in.key_file.pop_back();
         return in;
       }, accepted},

      // The package's bytes.
      {"one bit of the package flipped", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.package = flip_bit(in.package, 40000);
         return in;
       }, content},
      {"package cut by its last byte", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.package.pop_back();
         return in;
       }, content},
      {"one bit of the signature flipped", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.signature = flip_bit(file.signature, 5);
         return signed_by_release(w, file);
       }, content},

      // Keys and algorithms.
      {"signed by another key, its own key id", [](const World& w) {
         return signed_by_release(w, sign_file(w.other, w.package));
       }, another_key},
      {"signed by another key that claims the updater's key id", [](const World& w) {
         // The id matches the updater's key, so the mismatch surfaces only when the signature
         // bytes are verified.
         auto file = sign_file(w.other, w.package);
         file.key_id = w.release.id();
         return signed_by_release(w, file);
       }, content},
      {"true legacy signature over the whole file", [](const World& w) {
         return signed_by_release(w, sign_file(w.release, w.package, good_comment, true));
       }, legacy},
      {"algorithm relabelled Ed on a good prehashed signature (the label is unsigned)",
       [](const World& w) {
         // The algorithm label is not covered by any signature. A valid prehashed signature
         // relabelled Ed is read as legacy and refused before any hashing comparison.
         auto file = sign_file(w.release, w.package);
         file.algorithm = "Ed";
         return signed_by_release(w, file);
       }, legacy},
      {"unknown algorithm", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.algorithm = "EB";
         return signed_by_release(w, file);
       }, "the signature uses an unknown algorithm"},

      // The global signature binds the comment to this signature.
      {"old release's file relabelled version:1.2.0", [](const World& w) {
         // The global signature was made over the 1.1.9 comment, so the replaced comment no longer
         // matches it.
         auto file = sign_file(w.release, w.package, "version:1.1.9 target:linux-x86_64");
         file.comment = "version:1.2.0 target:linux-x86_64";
         return signed_by_release(w, file);
       }, unsigned_comment},
      {"a space appended to the comment", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.comment += " ";
         return signed_by_release(w, file);
       }, unsigned_comment},
      {"one bit of the global signature flipped", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.global = flip_bit(file.global, 63);
         return signed_by_release(w, file);
       }, unsigned_comment},
      {"global signature by another key", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.global = w.other.sign(file.signature + file.comment);
         return signed_by_release(w, file);
       }, unsigned_comment},
      {"old package's signature under the new file's comment and global signature",
       [](const World& w) {
         // The package signature is valid for old_package, but the global signature was made over
         // the new signature, so the pair no longer binds together.
         auto file = sign_file(w.release, w.package);
         file.signature = sign_file(w.release, w.old_package).signature;
         auto in = signed_by_release(w, file);
         in.package = w.old_package;
         return in;
       }, unsigned_comment},

      // Tokens of a correctly signed comment.
      {"signed for another version", [](const World& w) {
         return signed_by_release(w, sign_file(w.release, w.package, "version:1.1.9 target:linux-x86_64"));
       }, "the package is signed for another version"},
      {"signed for another target", [](const World& w) {
         return signed_by_release(w, sign_file(w.release, w.package, "version:1.2.0 target:linux-aarch64"));
       }, "the package is signed for another target"},
      {"minisign's default comment, no version", [](const World& w) {
         // minisign's own default form, with tab-separated tokens and no version token.
         return signed_by_release(
             w, sign_file(w.release, w.package, "timestamp:1700000000\tfile:plovix\thashed"));
       }, "the package's signed comment names no version"},
      {"empty comment", [](const World& w) {
         return signed_by_release(w, sign_file(w.release, w.package, ""));
       }, "the package's signed comment names no version"},

      // Public key lengths and shape.
      {"key payload one byte short", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         // 41 bytes instead of the 42 the key needs.
         in.key_file = key_file(w.release.key_payload().substr(0, 41));
         return in;
       }, not_a_key},
      {"key payload one byte long", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.key_file = key_file(w.release.key_payload() + "A");
         return in;
       }, not_a_key},
      {"key labelled ED", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.key_file = key_file("ED" + w.release.key_payload().substr(2));
         return in;
       }, not_a_key},
      {"key line cut by four characters", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         // 56 characters cut to 52, which still decodes cleanly, to 39 bytes.
         in.key_file = "untrusted comment: k\n" + base64(w.release.key_payload()).substr(0, 52) + "\n";
         return in;
       }, not_a_key},
      {"key line with a trailing space", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.key_file = "untrusted comment: k\n" + base64(w.release.key_payload()) + " \n";
         return in;
       }, not_a_key},
      {"key's first line not an untrusted comment", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.key_file = "comment: k\n" + base64(w.release.key_payload()) + "\n";
         return in;
       }, not_a_key_file},
      {"key without its comment line", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.key_file = base64(w.release.key_payload()) + "\n";
         return in;
       }, not_a_key_file},

      // Signature file lengths and shape.
      {"signature payload one byte short", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.signature.pop_back();
         return signed_by_release(w, file);
       }, not_a_signature},
      {"signature payload one byte long", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.signature += 'x';
         return signed_by_release(w, file);
       }, not_a_signature},
      {"signature line without its = padding", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         // The first "=\n" is the end of the signature line: 74 bytes leave one '=' of padding,
         // and the comment line before it contains none.
         in.signature_file.erase(in.signature_file.find("=\n"), 1);
         return in;
       }, not_a_signature},
      {"global signature one byte short", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.global.pop_back();
         return signed_by_release(w, file);
       }, bad_global},
      {"global signature one byte long", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.global += 'x';
         return signed_by_release(w, file);
       }, bad_global},
      {"file cut inside the global signature line", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         // Removes the final line feed and the last 8 of the global line's 88 characters, leaving
         // 80.
         in.signature_file.resize(in.signature_file.size() - 9);
         return in;
       }, bad_global},
      {"file cut after the trusted comment", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.signature_file = drop_line(in.signature_file, 3);
         return in;
       }, not_a_signature},
      {"trusted comment line missing", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.signature_file = drop_line(in.signature_file, 2);
         return in;
       }, not_a_signature},
      {"first line not an untrusted comment", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.untrusted = "comment: signature";
         return signed_by_release(w, file);
       }, not_a_signature},
      {"trusted comment prefix without its space", [](const World& w) {
         auto file = sign_file(w.release, w.package);
         file.trusted_prefix = "trusted comment:";
         return signed_by_release(w, file);
       }, not_a_signature},
      {"empty file", [](const World& w) {
         auto in = signed_by_release(w, sign_file(w.release, w.package));
         in.signature_file.clear();
         return in;
       }, not_a_signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto verified = verify_as_updater(c.make(world));
    // A success becomes the accepted text, so a case that should fail but passes shows up as a
    // mismatch with the expected error.
    EXPECT_EQ(verified ? std::string(accepted) : verified.error().text, c.error);
  }
}

// The same streaming check from a file on disk, as the verify tool runs it; the file is longer
// than one read so that a change past the first read is seen.
TEST(Minisign, FileIsHashedFromDisk) {
  ASSERT_GE(sodium_init(), 0);
  const Signer signer;
  // One MiB plus 4097 bytes, so the file cannot fit in a single read; the later bit flip sits in
  // the last byte.
  std::string package((1 << 20) + 4097, '\0');
  randombytes_buf(package.data(), package.size());
  auto key = parse_public_key(key_file(signer.key_payload()));
  auto signature = parse_signature(sign_file(signer, package).text());
  ASSERT_TRUE(key && signature);

  // mkdtemp replaces the XXXXXX in the string's own buffer, so folder holds the created
  // directory's name afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "minisign-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/package";
  const auto write = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };

  write(package);
  auto verified = verify_file(*key, *signature, path);
  EXPECT_TRUE(verified) << verified.error().text;

  // The signature stays the one made over the original bytes; only the last byte on disk changes.
  write(flip_bit(package, package.size() - 1));
  verified = verify_file(*key, *signature, path);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, content);

  // After the folder is removed, opening fails, and the error text carries the system's message
  // for a missing file.
  std::filesystem::remove_all(folder);
  verified = verify_file(*key, *signature, path);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, "cannot open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace plovix::minisign
