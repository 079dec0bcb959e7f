#pragma once
// Releases as the feed lists them, and the checks that stand between a download and
// running it: each release is signed with the publisher's Ed25519 key over its
// version, platform, size and SHA-256, and a package is installed only when its
// bytes match a signed statement.
#include "gui/src/updater/framework.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::install {

using app::ReleaseRecord;
template <class T>
using Checked = std::expected<T, std::string>;

// "linux-x86_64": the platform word of the releases this build can run.
std::string_view platform_name();

// Release versions are one to four dot-separated numbers ("0.2.0"). Nothing else is
// accepted: the text also names a folder of the install.
using VersionParts = std::array<std::uint32_t, 4>;
std::optional<VersionParts> parse_version(std::string_view text);
// Negative, zero, positive; an unreadable version sorts below every readable one.
int compare_versions(std::string_view a, std::string_view b);

// The signed text: the four facts of a release, one a line.
std::string release_statement(const ReleaseRecord& r);

// The feed: {"releases": [{"version", "platform", "url", "size", "sha256", "signature"}]}.
// A release that cannot be read (a field missing, a version that is none) is skipped
// and the rest are used: one bad entry, perhaps one this version does not know yet,
// must not keep every copy from updating. `skipped` says why, one text each.
struct Feed {
  std::vector<ReleaseRecord> releases;
  std::vector<std::string> skipped;
};
Checked<Feed> parse_feed(std::string_view json);
// The highest release for this platform strictly newer than `current`.
std::optional<ReleaseRecord> newest_release(const std::vector<ReleaseRecord>& releases, std::string_view current,
                                            std::string_view platform);

std::string release_to_json(const ReleaseRecord& r);
Checked<ReleaseRecord> release_from_json(std::string_view json);

// Ed25519 over the statement, with the raw public key as 64 hex digits.
Checked<void> verify_release_signature(const ReleaseRecord& r, std::string_view public_key_hex);
// Signature, then size and SHA-256 of the file. Every error names what failed.
Checked<void> verify_package(const std::filesystem::path& package, const ReleaseRecord& r,
                             std::string_view public_key_hex);

// Lower-case hex SHA-256 of a file.
Checked<std::string> sha256_file(const std::filesystem::path& file);

// For publishing and tests: a signature (base64) with a raw 32-byte private key.
Checked<std::string> sign_release(const ReleaseRecord& r, std::span<const std::uint8_t> private_key);

}  // namespace omvela::install
