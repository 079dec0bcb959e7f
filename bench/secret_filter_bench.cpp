// The secret filter's look at a module's page, against a case-folded search of the same
// page for the same passphrases: a module's error page may run to megabytes, and every
// line cut from what it says is looked at. Pages of 1 MiB and 8 MiB: plain words and
// tags, dense in named references and ampersands, and dense in numeric references. The
// ratio of the two times is what bench/run reports, with the time of a look at one line.
#include "client/src/xpico/secret_filter.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace omvela {
namespace {

const std::vector<std::string> kPassphrases{"S3cretPassPhrase!", "venue-pass-22"};

enum Page { Plain, AmpersandDense, NumericDense };

// A page of `size` bytes of the kind, made of words a module's error page holds, with
// beginnings of the passphrases too short to count among them, and no passphrase.
std::string page(Page kind, std::size_t size) {
  static const char* words[] = {"Failed", "the",    "module", "could",   "not",  "save",    "network", "Office",
                                "S3c",    "venu",   "secret", "Pass",    "WPA2", "setting", "suite",   "phrase",
                                "key",    "manual", "4.2",    "cut...",  "(S3)", "Saved",   "channel", "6"};
  std::mt19937 random(7);
  std::string out = "<html><body><h1>500 Internal Server Error</h1>\n";
  auto pick = [&] { return std::string(words[random() % std::size(words)]); };
  while (out.size() < size) {
    std::string word = pick();
    switch (kind) {
      case Plain:
        out += word + (random() % 9 == 0 ? "<br>\n" : " ");
        break;
      case AmpersandDense: {
        static const char* refs[] = {"&amp;", "&lt;", "&gt;", "&nbsp;", "&sect;", "&deg;", "&AMP;", "&copy",
                                     "&", "&foo;", "&#38;", "&amp;amp;", "&NewLine;", "&Tab;"};
        out += word + refs[random() % std::size(refs)];
        break;
      }
      case NumericDense:
        for (char c : word) out += random() % 2 ? fmt::format("&#{};", static_cast<int>(c)) : fmt::format("&#x{:X}", static_cast<int>(c));
        out += "&#32;";
        break;
    }
  }
  out.resize(size);
  return out;
}

Page kind_of(const benchmark::State& state) { return static_cast<Page>(state.range(0)); }
std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(1)) << 20; }

// The look: every spelling, cut and beginning of the passphrases found and marked.
void SecretLook(benchmark::State& state) {
  const auto text = page(kind_of(state), size_of(state));
  const xpico::SecretFilter filter(kPassphrases);
  for (auto _ : state) {
    auto hidden = filter.hide(text);
    benchmark::DoNotOptimize(hidden);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

// Whether the page holds one at all: the look that decides whether a line is shown.
void SecretHolds(benchmark::State& state) {
  const auto text = page(kind_of(state), size_of(state));
  const xpico::SecretFilter filter(kPassphrases);
  for (auto _ : state) benchmark::DoNotOptimize(filter.holds_secret(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

// One line of a module's answer, as most lines that are shown are: what a look costs
// besides reading the words.
void SecretHoldsLine(benchmark::State& state) {
  const std::string line = "saved network \"Office\" could not be joined: wrong key &amp; suite (WPA2)";
  const xpico::SecretFilter filter(kPassphrases);
  for (auto _ : state) benchmark::DoNotOptimize(filter.holds_secret(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(line.size() * state.iterations()));
}

// The yardstick: the page's letters in lower case, searched for each passphrase in
// lower case (Boyer-Moore-Horspool).
void CaseFoldedSearch(benchmark::State& state) {
  const auto text = page(kind_of(state), size_of(state));
  auto lower = [](std::string s) {
    for (auto& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    return s;
  };
  std::vector<std::string> wanted;
  for (const auto& p : kPassphrases) wanted.push_back(lower(p));
  for (auto _ : state) {
    const auto folded = lower(text);
    bool found = false;
    for (const auto& w : wanted)
      found |= std::search(folded.begin(), folded.end(), std::boyer_moore_horspool_searcher(w.begin(), w.end())) !=
               folded.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void Pages(benchmark::internal::Benchmark* b) {
  b->ArgNames({"page", "MiB"});
  for (int kind : {Plain, AmpersandDense, NumericDense})
    for (int mib : {1, 8}) b->Args({kind, mib});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(SecretLook)->Apply(Pages);
BENCHMARK(SecretHolds)->Apply(Pages);
BENCHMARK(SecretHoldsLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(CaseFoldedSearch)->Apply(Pages);

}  // namespace
}  // namespace omvela
