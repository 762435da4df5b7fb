// HTML to plain text of a 100 KB discussion message, and of hostile markup of
// the same size (deep nesting, mis-nested formatting elements).
#include <benchmark/benchmark.h>

#include <string>

#include <gumbo.h>

#include "assembly/items.hpp"
#include "platform/html/html_to_text.hpp"

namespace {

constexpr std::size_t MESSAGE_BYTES = 100 * 1024;

std::string discussion_message() {
  const std::string paragraph =
      "<p>Dear class, thank you for the <strong>thoughtful</strong> replies to last week&rsquo;s prompt. Please "
      "review the <a href=\"https://lms.quorin.example/mod/page/view.php?id=12\">reading notes</a> before Friday, "
      "and remember that the lab report is due on <em>Monday at 9:00</em>. Several of you asked about citations "
      "&amp; formatting; the guide is attached below.</p>\n<ul><li>Chapter 3, sections 1&ndash;4</li><li>Problem "
      "set 5 (odd numbers only)</li><li>Optional: the video on <code>recursion</code></li></ul>\n";
  std::string message;
  while (message.size() < MESSAGE_BYTES) message += paragraph;
  return message;
}

std::string repeated(const std::string& piece) {
  std::string out;
  while (out.size() < MESSAGE_BYTES) out += piece;
  return out;
}

void run(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    auto text = orvo::html::html_to_text(html);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_DiscussionMessage(benchmark::State& state) { run(state, discussion_message()); }
// The HTML5 parse alone, for comparison: the floor under BM_DiscussionMessage.
void BM_ParseOnlyOfMessage(benchmark::State& state) {
  const std::string html = discussion_message();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&options, output);
  }
}
void BM_PlainFeedbackOfMessage(benchmark::State& state) {
  const std::string html = discussion_message();
  for (auto _ : state) benchmark::DoNotOptimize(orvo::plain_feedback(html));
}
void BM_DeepNesting(benchmark::State& state) { run(state, repeated("<div>")); }
void BM_MisnestedFormatting(benchmark::State& state) {
  std::string html;
  for (int i = 0; html.size() < MESSAGE_BYTES / 2; ++i) html += "<p><b id=" + std::to_string(i) + ">";
  while (html.size() < MESSAGE_BYTES) html += "</p><div>x</div>";
  run(state, html);
}

}  // namespace

BENCHMARK(BM_DiscussionMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnlyOfMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFeedbackOfMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MisnestedFormatting)->Unit(benchmark::kMillisecond);
