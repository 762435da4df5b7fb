// Parsing and serialising typical LMS links.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/url/url.hpp"

namespace {

// Parses one absolute link that has a path, a query and a fragment. `value()` assumes the parse
// succeeds, and `DoNotOptimize` on the href's data keeps each iteration's parse from being
// optimised away.
void BM_ParseAbsoluteLmsLink(benchmark::State& state) {
  const std::string link = "https://lms.quorin.example/mod/assign/view.php?id=4711&action=grading#page-content";
  for (auto _ : state) {
    auto url = orvo::url::Url::parse(link);
    benchmark::DoNotOptimize(url.value().href().data());
  }
}
BENCHMARK(BM_ParseAbsoluteLmsLink);

void BM_ResolveRelativeLinkAgainstOrigin(benchmark::State& state) {
  // The base is parsed once, outside the timed loop, so only the resolution against it is
  // measured; the link's path carries literal spaces.
  const auto base = orvo::url::Url::parse("https://lms.quorin.example").value();
  const std::string link = "/pluginfile.php/1234/mod_resource/content/3/Week 1 slides.pdf?forcedownload=1";
  for (auto _ : state) {
    auto url = orvo::url::Url::parse(link, &base);
    benchmark::DoNotOptimize(url.value().href().data());
  }
}
BENCHMARK(BM_ResolveRelativeLinkAgainstOrigin);

void BM_ParseInternationalisedHost(benchmark::State& state) {
  // The literal is split after the escape so that "c" is not read as more hex digits of `\xBC`;
  // the two escaped bytes put a non-ASCII character in the host.
  const std::string link = "https://b\xC3\xBC" "cher.example/kurs/view.php?id=7";
  for (auto _ : state) {
    auto url = orvo::url::Url::parse(link);
    benchmark::DoNotOptimize(url.value().href().data());
  }
}
BENCHMARK(BM_ParseInternationalisedHost);

}  // namespace
