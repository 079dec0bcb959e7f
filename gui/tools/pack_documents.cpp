// Build step: compresses the page's documents with Brotli and writes them as a C++
// table, so the executable carries its own page and needs no files at run time.
//   pack_documents OUT.cpp /index.html ui/index.html /app.js ui/app.js ...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each input is read whole, compressed and appended as a byte array to C++ source built up in
// memory, followed by a table that pairs each key with its array and a function that returns the
// table. The output file is opened only after every input has been packed, so an unreadable or
// incompressible one leaves an earlier output as it was.
bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool compress(const std::string& in, std::vector<unsigned char>& out) {
  // The encoder takes the buffer's capacity in `size` and puts the compressed length back there,
  // hence the second resize: `sizeof` in the generated table must count compressed bytes only.
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()))
    return false;
  out.resize(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Pairs after the program name and OUT make argc even: one document gives 4, two give 6.
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: pack_documents OUT.cpp (KEY FILE)...\n");
    return 2;
  }
  std::ostringstream code;
  code << "// Generated at build time from gui/ui: the page's documents, Brotli-compressed.\n"
          "#include \"gui/src/shell/documents.hpp\"\n\nnamespace omvela::shell {\nnamespace {\n";
  std::vector<std::string> keys;
  for (int i = 2; i < argc; i += 2) {
    std::string text;
    std::vector<unsigned char> packed;
    if (!read_file(argv[i + 1], text)) {
      std::fprintf(stderr, "pack_documents: cannot read %s\n", argv[i + 1]);
      return 1;
    }
    if (!compress(text, packed)) {
      std::fprintf(stderr, "pack_documents: cannot compress %s\n", argv[i + 1]);
      return 1;
    }
    // The key is pushed only after its array is written, so the first document is doc0 and the
    // table loop's index finds the same name.
    code << "const unsigned char doc" << keys.size() << "[] = {";
    // Without the cast to int the stream would write raw characters instead of numbers.
    for (std::size_t b = 0; b < packed.size(); ++b) code << (b % 24 == 0 ? "\n  " : "") << int(packed[b]) << ',';
    code << "\n};\n";
    keys.push_back(argv[i]);
  }
  code << "const StoredDocument table[] = {\n";
  for (std::size_t k = 0; k < keys.size(); ++k)
    code << "  {\"" << keys[k] << "\", {doc" << k << ", sizeof doc" << k << "}},\n";
  code << "};\n}  // namespace\n\nstd::span<const StoredDocument> stored_documents() { return table; }\n\n"
          "}  // namespace omvela::shell\n";
  std::ofstream out(argv[1], std::ios::binary);
  out << code.str();
  return out ? 0 : 1;
}
