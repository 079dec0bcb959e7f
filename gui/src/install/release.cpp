/*
 * Decides which release is newer and whether a package is the one that was signed. JSON from the
 * feed or from a stored record passes through release_from, which checks its form but not its
 * signature. newest_release then picks a candidate, and verify_package ties a file to it by
 * signature, size and SHA-256. Signing and verifying meet in release_statement, whose bytes must
 * be identical on both sides. The functions share no state, and failures come back as text in
 * Checked.
 */
#include "gui/src/install/release.hpp"

#include "client/src/lib/descriptors.hpp"
#include "gui/src/records/json_depth.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <charconv>
#include <memory>

namespace omvela::install {

namespace {

using Json = nlohmann::json;

// With this deleter and the next, unique_ptr frees the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Takes digits of either case and no prefix. Empty text gives an empty vector, not a failure, so
// callers must check the length.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
    // from_chars stops at the first bad character and still succeeds: for "4g" it reads 4 and
    // leaves p one short. Comparing p with the pair's end catches that.
    if (ec != std::errc() || p != hex.data() + 2 * i + 2) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.empty() || text.size() % 4) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here. A 64-byte signature
  // is 88 characters ending in "==", which decode to 66 bytes, less 2.
  std::size_t pad = (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0);
  out.resize(std::size_t(n) - pad);
  return out;
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // Four characters for each group of three bytes, rounded up: 64 bytes give 88. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// Capitals are refused because sha256_file prints lower case and verify_package compares the two
// as text.
bool lower_hex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Fails on the first field that is missing or of the wrong type. The platform may be any text
// here, so a feed can list releases for several; newest_release and verify_package do the
// matching.
Checked<ReleaseRecord> release_from(const Json& j) {
  if (!j.is_object()) return std::unexpected("a release is not a JSON object");
  ReleaseRecord r;
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("version", r.version) || !text("platform", r.platform) || !text("url", r.url) ||
      !text("sha256", r.sha256) || !text("signature", r.signature))
    return std::unexpected("a release lacks one of version, platform, url, sha256, signature");
  auto size = j.find("size");
  // Refuses negative numbers, fractions and numbers written as strings, so -5, 1.5 and "12" all
  // fail.
  if (size == j.end() || !size->is_number_unsigned()) return std::unexpected("a release lacks its size in bytes");
  r.size = size->get<std::uint64_t>();
  if (!parse_version(r.version)) return std::unexpected(fmt::format("release version \"{}\" is not valid", r.version));
  if (r.sha256.size() != 64 || !lower_hex(r.sha256))
    return std::unexpected(fmt::format("release {} has no valid SHA-256", r.version));
  return r;
}

}  // namespace

std::string_view platform_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Reads digits separated by dots. An empty part, as in "1." or "1..2", or more parts than
// VersionParts holds gives nothing. Parts left out stay 0, so "1" and "1.0" compare equal. The
// length limit keeps a part at 999999999 or less.
std::optional<VersionParts> parse_version(std::string_view text) {
  VersionParts parts{};
  std::size_t n = 0;
  for (std::size_t from = 0;;) {
    auto dot = text.find('.', from);
    auto part = text.substr(from, dot == std::string_view::npos ? text.npos : dot - from);
    if (n == parts.size() || part.empty() || part.size() > 9 ||
        !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::from_chars(part.data(), part.data() + part.size(), parts[n++]);
    if (dot == std::string_view::npos) return parts;
    from = dot + 1;
  }
}

int compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version(a);
  auto pb = parse_version(b);
  // Text that is not a version sorts below any that is, and two such texts count as equal. An
  // unreadable current version therefore makes every valid release newer.
  if (!pa || !pb) return int(bool(pa)) - int(bool(pb));
  // Compares the parts as numbers, so 1.10.0 comes after 1.9.0, which a text comparison would
  // reverse.
  auto c = *pa <=> *pb;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// These exact bytes are what gets signed, so changing a label, the order or a line end makes
// existing signatures fail. The signature cannot cover itself, and the URL is left out, so a
// package can move without being signed again.
std::string release_statement(const ReleaseRecord& r) {
  return fmt::format("omvela release\nversion: {}\nplatform: {}\nsize: {}\nsha256: {}\n", r.version, r.platform,
                     r.size, r.sha256);
}

Checked<Feed> parse_feed(std::string_view text) {
  // The depth is checked on the raw text, before the parser builds anything from it. The `false`
  // passed to parse makes bad JSON come back as a discarded value instead of an exception.
  if (auto why = json_depth_refusal(text)) return std::unexpected("the release feed is not valid: " + *why);
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected("the release feed is not JSON");
  auto list = j.is_object() ? j.find("releases") : j.end();
  if (list == j.end() || !list->is_array()) return std::unexpected("the release feed has no \"releases\" list");
  Feed out;
  std::size_t n = 0;
  for (const auto& item : *list) {
    // Counted before the entry is read, so the number in a message is its place in the feed
    // starting from 1, skipped entries included.
    ++n;
    auto r = release_from(item);
    if (r) {
      out.releases.push_back(std::move(*r));
    } else {
      out.skipped.push_back(fmt::format("release {} of the feed: {}", n, r.error()));
    }
  }
  return out;
}

// From 1.2.0, a list of 1.1.0, 1.10.0 and 1.9.0 gives 1.10.0. Of two equal versions the first in
// the list stays, since a later one must be strictly newer. Nothing comes back when no release for
// the platform is newer.
std::optional<ReleaseRecord> newest_release(const std::vector<ReleaseRecord>& releases, std::string_view current,
                                            std::string_view platform) {
  const ReleaseRecord* best = nullptr;
  for (const auto& r : releases) {
    if (r.platform != platform || compare_versions(r.version, current) <= 0) continue;
    if (!best || compare_versions(r.version, best->version) > 0) best = &r;
  }
  return best ? std::optional(*best) : std::nullopt;
}

// Writes the keys release_from requires, so release_from_json can read the text back.
std::string release_to_json(const ReleaseRecord& r) {
  nlohmann::ordered_json j{{"version", r.version}, {"platform", r.platform}, {"url", r.url},
                           {"size", r.size},       {"sha256", r.sha256},     {"signature", r.signature}};
  return j.dump(2) + "\n";
}

Checked<ReleaseRecord> release_from_json(std::string_view text) {
  if (auto why = json_depth_refusal(text)) return std::unexpected("the release record is not valid: " + *why);
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected("the release record is not JSON");
  return release_from(j);
}

Checked<void> verify_release_signature(const ReleaseRecord& r, std::string_view public_key_hex) {
  if (public_key_hex.empty()) return std::unexpected("this build carries no release signing key, so it installs no update");
  auto key = from_hex(public_key_hex);
  // An Ed25519 public key is 32 bytes, and its signatures are 64.
  if (!key || key->size() != 32) return std::unexpected("the build's release signing key is not 64 hex digits");
  auto sig = from_base64(r.signature);
  if (!sig || sig->size() != 64) return std::unexpected(fmt::format("release {} is not signed", r.version));
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const std::string statement = release_statement(r);
  // Ed25519 does its own hashing, so no digest is named and the whole statement goes in with one
  // call. Only a result of 1 is success: 0 means a mismatch and a negative value an error, and
  // both are refused.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size()) != 1)
    return std::unexpected(fmt::format("the signature of release {} does not verify", r.version));
  return {};
}

Checked<std::string> sha256_file(const std::filesystem::path& file) {
  auto in = open_file(file, "rb");
  if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected("SHA-256 unavailable");
  std::vector<char> buf(1 << 16);
  // n starts at the buffer size to enter the loop, and a short read ends it. A file of 70000 bytes
  // is read as 65536 and then 4464. Both the end of the file and an error cut a read short, so
  // ferror is asked afterwards.
  for (std::size_t n = buf.size(); n == buf.size();) {
    n = std::fread(buf.data(), 1, buf.size(), in.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  }
  if (std::ferror(in.get())) return std::unexpected(fmt::format("cannot read {}", file.string()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

Checked<void> verify_package(const std::filesystem::path& package, const ReleaseRecord& r,
                             std::string_view public_key_hex) {
  if (r.platform != platform_name())
    return std::unexpected(fmt::format("release {} is for {}, not {}", r.version, r.platform, platform_name()));
  // Comes before the file is looked at, because the size and hash in the record mean something
  // only once the signature covers them. The size is compared next, which spares hashing a file of
  // the wrong length.
  if (auto signed_ok = verify_release_signature(r, public_key_hex); !signed_ok) return signed_ok;
  std::error_code ec;
  auto size = std::filesystem::file_size(package, ec);
  if (ec) return std::unexpected(fmt::format("the package of {} is missing", r.version));
  if (size != r.size)
    return std::unexpected(fmt::format("the package of {} has {} bytes, not the {} it was signed with", r.version,
                                       size, r.size));
  auto hash = sha256_file(package);
  if (!hash) return std::unexpected(hash.error());
  if (*hash != r.sha256)
    return std::unexpected(fmt::format("the package of {} does not match its signed SHA-256", r.version));
  return {};
}

// Returns the base64 text that belongs in the record's signature field; what that field holds now
// plays no part. A private key of the wrong length yields no key object and ends as "signing
// failed".
Checked<std::string> sign_release(const ReleaseRecord& r, std::span<const std::uint8_t> private_key) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), private_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const std::string statement = release_statement(r);
  std::array<std::uint8_t, 64> sig{};
  // Goes in as the room available in sig and comes back as the number of bytes written.
  std::size_t len = sig.size();
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(statement.data()),
                     statement.size()) != 1)
    return std::unexpected("signing failed");
  return to_base64(std::span(sig.data(), len));
}

}  // namespace omvela::install
