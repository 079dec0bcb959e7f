#pragma once
// The page's documents stored in the executable, Brotli-compressed, and how a request
// path is served from them. Only the paths of the table exist; nothing is read from disk.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace omvela::shell {

struct StoredDocument {
  std::string_view path;  // the request path, "/index.html"
  std::span<const unsigned char> brotli;
};

// The fixed table, generated at build time.
std::span<const StoredDocument> stored_documents();

// By the path's extension: page, script or style sheet.
std::string_view content_type_for(std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stream);

struct ServedDocument {
  std::string body;
  std::string_view content_type;
  bool is_page = false;  // a page gets the content security policy with it
};

// The document at `path` ("/index.html"; "/" means the page), or why there is none.
std::expected<ServedDocument, std::string> serve_document(std::string_view path) noexcept;

}  // namespace omvela::shell
