/*
 * Serves the page's documents from the table in the executable. `serve_document` looks for an
 * exact path match, unpacks that entry with `brotli_decompress` and adds the content type. Nothing
 * unpacked is kept, so each request decompresses its document again.
 */
#include "gui/src/shell/documents.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <memory>

namespace omvela::shell {
namespace {

// No stored document comes near this; a stream that inflates past it is broken.
constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;

}  // namespace

std::string_view content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stream) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("cannot start the Brotli decoder");
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Starts as "needs more output" only so that the loop runs a first time.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // `available_out` is what the decoder left unused, so the difference is the number of bytes it
    // wrote in this pass.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    // The limit is tested after each chunk, so the text passes it by at most 16384 bytes before
    // the loop ends.
    if (out.size() > kMaxDocumentBytes) result = BROTLI_DECODER_RESULT_ERROR;
  }
  // A truncated stream ends the loop asking for more input, and is refused here along with corrupt
  // and oversized ones.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("broken Brotli stream");
  return out;
}

std::expected<ServedDocument, std::string> serve_document(std::string_view path) noexcept {
  // Done before the lookup, so that the content type and `is_page` also follow from "/index.html".
  if (path == "/" || path.empty()) path = "/index.html";
  try {
    for (const auto& doc : stored_documents()) {
      if (doc.path != path) continue;
      auto body = brotli_decompress(doc.brotli);
      if (!body) return std::unexpected(fmt::format("{}: {}", path, body.error()));
      return ServedDocument{std::move(*body), content_type_for(path), path.ends_with(".html")};
    }
    return std::unexpected(fmt::format("no document {}", path));
  } catch (const std::exception&) {
    return std::unexpected("cannot serve the document");
  }
}

}  // namespace omvela::shell
