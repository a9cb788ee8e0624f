/*
 * Turns user-supplied text into raw 32-byte Ed25519 public keys and keeps them as Base64 files,
 * one per identifier, in a single directory. Each FileKeyStore method first maps the identifier to
 * a file through fileOf, so an identifier that is not one plain file name is refused before any
 * file access. AddKey checks the length and writes atomically. GetKey decodes the file and checks
 * the length again. ListKeys derives identifiers back from file names ending in ".pub".
 */
#include "plugin/verifier/keystore.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plugin/digest.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace pvx::plugin::verifier {

namespace fs = std::filesystem;
using util::Error;

namespace {

constexpr std::string_view kSuffix = ".pub";

// "  abc\n" becomes "abc", and text that is all blanks becomes empty.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The raw key of a PEM PUBLIC KEY block, when it is an Ed25519 key.
util::Result<std::string> fromPEM(std::string_view pem) {
  // A read-only memory BIO over the caller's text. The size is narrowed to int for the API.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Reads the first PUBLIC KEY block. The BIO is freed at once because the key does not depend on
  // it, and BIO_free accepts null.
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) return Error::New("not a readable PEM PUBLIC KEY block");
  std::string raw(kPublicKeySize, '\0');
  size_t len = raw.size();
  // All three must hold: the key type is Ed25519, the raw export succeeds, and it yields exactly
  // 32 bytes.
  const bool ok =
      EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 &&
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) == 1 &&
      len == kPublicKeySize;
  EVP_PKEY_free(key);
  if (!ok) return Error::New("the PEM block holds a key of another kind than Ed25519");
  return raw;
}

// One plain file name: the identifier becomes a path inside the key directory.
bool isPlainName(std::string_view id) {
  // The three-byte view includes NUL, which a plain literal would end at. "demo-key" passes, while
  // "", "../x" and "a\\b" are refused.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string keyIDFor(std::string_view pluginName) {
  // "demo" gives "demo-key".
  return std::string(pluginName) + "-key";
}

util::Result<std::string> parsePublicKey(std::string_view text) {
  text = trim(text);
  if (text.starts_with("-----BEGIN PUBLIC KEY-----")) {
    // A failed PEM parse keeps its reason: "not an Ed25519 public key: not a readable PEM PUBLIC
    // KEY block".
    auto raw = fromPEM(text);
    if (!raw) return util::wrap("not an Ed25519 public key", raw.error());
    return raw;
  }
  // 32 bytes are 44 Base64 characters ending in one "=". Valid Base64 of any other length, such as
  // a 64-byte signature, falls through to the error below.
  if (auto raw = util::decodeBase64(text); raw && raw->size() == kPublicKeySize) return raw;
  return Error::New(
      "not an Ed25519 public key: expected a PEM PUBLIC KEY block or 32 bytes in Base64");
}

std::string keyFingerprint(std::string_view publicKey) {
  // 16 hex digits cover the first 8 bytes of the digest, so the whole fingerprint is 23
  // characters.
  return "SHA256:" + sha256Hex(publicKey).substr(0, 16);
}

util::Result<fs::path> FileKeyStore::fileOf(std::string_view keyID) const {
  if (!isPlainName(keyID)) return Error::New("invalid key identifier");
  // A plain join is enough here because isPlainName has already ruled out separators. "demo-key"
  // becomes <dir>/demo-key.pub.
  return dir_ / (std::string(keyID) + std::string(kSuffix));
}

Error FileKeyStore::AddKey(std::string_view keyID, std::string publicKey) {
  auto file = fileOf(keyID);
  if (!file) return file.error();
  // The identifier is checked before the length, so a bad identifier is the error reported when
  // both are wrong.
  if (publicKey.size() != kPublicKeySize) {
    return Error::New("invalid public key length: got " + std::to_string(publicKey.size()) +
                      ", expected " + std::to_string(kPublicKeySize));
  }
  // The directory first appears when the first key is added. Before that, GetKey reports "no key"
  // and ListKeys is empty.
  if (auto err = util::ensureDir(dir_, 0700)) return err;
  // For a 32-byte key the file is 44 characters plus "\n".
  return util::writeFileAtomic(*file, util::encodeBase64(publicKey) + "\n", 0600);
}

util::Result<std::string> FileKeyStore::GetKey(std::string_view keyID) {
  auto file = fileOf(keyID);
  if (!file) return file.error();
  auto text = util::readFile(*file);
  if (!text) {
    // Only a missing file becomes "no key <id>". Other read errors pass through unchanged.
    if (util::isNotExist(text.error())) return Error::New("no key " + std::string(keyID));
    return text.error();
  }
  auto key = util::decodeBase64(trim(*text));
  // Catches a file edited by hand or truncated, naming the file rather than the identifier.
  if (!key || key->size() != kPublicKeySize) {
    return Error::New("damaged key file " + file->string());
  }
  return key;
}

util::Result<std::vector<std::string>> FileKeyStore::ListKeys() {
  std::vector<std::string> ids;
  std::error_code ec;
  // The error_code form lets a missing directory be told apart and returned as an empty list.
  fs::directory_iterator it(dir_, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return ids;
    return Error::New("read " + dir_.string() + ": " + ec.message());
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // "a.pub" gives "a". A file named just ".pub" gives no identifier.
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
      ids.push_back(name.substr(0, name.size() - kSuffix.size()));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Error FileKeyStore::RemoveKey(std::string_view keyID) {
  auto file = fileOf(keyID);
  if (!file) return file.error();
  if (::unlink(file->c_str()) != 0) {
    // Same wording as GetKey for a missing key, so callers see one message for both.
    if (errno == ENOENT) return Error::New("no key " + std::string(keyID));
    return util::errnoError("remove " + file->string());
  }
  return {};
}

std::shared_ptr<FileKeyStore> newFileKeyStore(fs::path dir) {
  // Shared ownership, so the same store can be passed to newEd25519Verifier, which takes a
  // shared_ptr.
  return std::make_shared<FileKeyStore>(std::move(dir));
}

}  // namespace pvx::plugin::verifier
