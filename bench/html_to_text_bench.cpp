// HTML to plain text of a 100 KB discussion message, and of hostile markup of
// the same size (deep nesting, mis-nested formatting elements); then of 2 MiB
// texts (the longest LMS reply) built to find every cost of the HTML parser
// and the renderer that grows faster than the input. Each must stay well under
// a second of CPU.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include <gumbo.h>

#include "assembly/item_fields.hpp"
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
// The same without the markup guard: what the guard costs on ordinary markup.
void BM_DiscussionMessageUnguarded(benchmark::State& state) {
  const std::string html = discussion_message();
  for (auto _ : state) {
    auto text = orvo::html::html_to_text_unguarded(html);
    benchmark::DoNotOptimize(text);
  }
}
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

constexpr std::size_t HOSTILE_BYTES = 2 * 1024 * 1024;

std::string times(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// HOSTILE_BYTES of markup: `head`, pieces (given their index), `tail`.
std::string hostile(const std::string& head, const std::function<std::string(std::size_t)>& piece,
                    const std::string& tail = "") {
  std::string html = head;
  for (std::size_t i = 0; html.size() < HOSTILE_BYTES - tail.size(); ++i) html += piece(i);
  html.resize(HOSTILE_BYTES - tail.size());
  return html + tail;
}

std::string n(std::size_t i) { return std::to_string(i); }

struct HostileCase {
  const char* name;
  std::function<std::string()> make;
};

std::string tag_with_32_attributes() {
  std::string tag = "<p";
  for (int i = 0; i < 32; ++i) tag += " a" + n(i) + "=\">\"";
  return tag + ">x";
}

std::string misnested_formatting() {
  std::string html;
  for (std::size_t i = 0; html.size() < HOSTILE_BYTES / 2; ++i) html += "<p><b id=" + n(i) + ">";
  return hostile(html, [](auto) { return "</p><div>x</div>"; });
}

const std::vector<HostileCase>& hostile_cases() {
  static const std::vector<HostileCase> cases = {
      // One p element with about 290,000 distinct attributes.
      {"Attributes", [] { return hostile("<p", [](auto i) { return " a" + n(i); }, " >x"); }},
      // Tags of 32 attributes each, quoted values holding ">".
      {"AttributesInEveryTag", [] { return hostile("", [tag = tag_with_32_attributes()](auto) { return tag; }); }},
      // Every html start tag adds its attributes to the one root element.
      {"RootAttributes", [] { return hostile("", [](auto i) { return "<html a" + n(i) + ">"; }); }},
      // A tag hidden from a reader that ignores raw text.
      {"AttributesBehindStyle",
       [] { return hostile("<style><p title=\"</style><p", [](auto i) { return " a" + n(i); }, " >\">x"); }},
      {"LongAttributeValue", [] { return hostile("<p title=\"", [](auto) { return "x"; }, "\">x"); }},
      {"DeepNesting", [] { return hostile("", [](auto) { return "<div>"; }); }},
      {"DeepDistinctTags", [] { return hostile("", [](auto i) { return "<t" + n(i) + ">"; }); }},
      {"MisnestedFormatting", misnested_formatting},
      {"MisnestedLinks", [] { return hostile("", [](auto) { return "<a><p>x</a>"; }); }},
      {"TableInFormatting", [] { return hostile("", [](auto) { return "<b><table><i>"; }); }},
      {"ListItems", [] { return hostile("<ul>", [](auto) { return "<li>x"; }); }},
      {"NestedLists", [] { return hostile("", [](auto) { return "<ul><li>x"; }); }},
      {"LineBreaks", [] { return hostile("", [](auto) { return "<br>"; }); }},
      // Every line break starts a line under 250 quotation prefixes.
      {"LineBreaksInQuotes", [] { return hostile(times("<blockquote>", 250), [](auto) { return "x<br>"; }); }},
      {"Options", [] { return hostile("<select>", [](auto) { return "<option>"; }); }},
      {"UnclosedSelect", [] { return hostile("<select>", [](auto) { return "<div>x"; }); }},
      {"TableRows", [] { return hostile("<table>", [](auto) { return "<tr><td>x"; }); }},
      {"Paragraphs", [] { return hostile("", [](auto) { return "<p>"; }); }},
      // Each end tag searches a stack of 250 open elements and matches none.
      {"StrayEndTagsOnADeepStack", [] { return hostile(times("<span>", 250), [](auto) { return "</x>"; }); }},
      {"StrayParagraphEnds", [] { return hostile(times("<div>", 250), [](auto) { return "</p>"; }); }},
      {"Comments", [] { return hostile("", [](auto) { return "<!--x-->"; }); }},
      {"CharacterReferences", [] { return hostile("", [](auto) { return "&amp;&notit"; }); }},
      {"Templates", [] { return hostile("<template>", [](auto) { return "<td>x"; }); }},
      {"ForeignContent", [] { return hostile("<svg>", [](auto) { return "<g><path d=x/><math><mi>x"; }); }},
      {"InvalidUtf8", [] { return hostile("<p>", [](auto) { return std::string("\xff"); }); }},
      // Raw text and CDATA reach the parser with a space after each "<" that could open markup.
      {"ScriptText", [] { return hostile("<script>", [](auto) { return "<a"; }); }},
      {"CDataText", [] { return hostile("<svg><![CDATA[", [](auto) { return "<a"; }); }},
      {"Words", [] { return hostile("<p>", [](auto i) { return "word" + n(i % 10) + " "; }); }},
  };
  return cases;
}

// Each hostile case runs as BM_Hostile/<name>.
const bool hostile_registered = [] {
  for (const HostileCase& c : hostile_cases()) {
    benchmark::RegisterBenchmark((std::string("BM_Hostile/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { run(state, c.make()); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK(BM_DiscussionMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscussionMessageUnguarded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnlyOfMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFeedbackOfMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MisnestedFormatting)->Unit(benchmark::kMillisecond);

