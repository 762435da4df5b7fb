// Differential test of the URL parser against Node.js's URL class: a corpus of
// hand-picked tricky links and generated mutations of them, each parsed alone
// and against two bases on the LMS origin. href, origin, pathname and search
// must agree, and a link Node refuses must be refused here too (and the reverse).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/url/url.hpp"
#include "support/process_runner.hpp"

namespace orvo {
namespace {

const std::string ORIGIN = ORVO_LMS_ORIGIN_TEXT;

std::vector<std::string> hand_picked_links() {
  const std::string o = ORIGIN;
  return {
      // Typical LMS links and case.
      o + "/mod/assign/view.php?id=7", o + "/course/view.php?id=2#section-3", o + "/pluginfile.php/12/mod_resource/content/1/Week%201.pdf",
      "HTTPS://LMS.Quorin.Example/Mod/Assign/View.php?ID=7", "HtTpS://lms.quorin.example", o, o + "/",
      "/mod/assign/view.php?id=7", "mod/forum/view.php?id=3", "?id=9", "#frag", "", "   ", ".", "..", "./a/../b",
      // Ports.
      o + ":443/x", o + ":0443/x", o + ":8443/x", o + ":/x", o + ":65535", o + ":65536", o + ":99999999999999999999",
      o + ":-1", o + ":8a", "http://lms.quorin.example:80/", "ws://a:80/", "wss://a:443/", "ftp://a:21/", "ftp://a:22/",
      "sc://a:0/", "http://a:0/", "https://a:443abc/",
      // Dot segments.
      o + "/a/../b", o + "/a/./b/../../c", o + "/../../x", o + "/a/%2e/b", o + "/a/%2E%2e/b", o + "/a/.%2e/b",
      o + "/a/%2e./b", o + "/a/..", o + "/a/.", o + "/a/%2e", o + "/a/..%2f", o + "/a/...", "../../../x", "a/./././b",
      "sc://a/b/../c", "sc:/a/../../b", "sc:a/../b", o + "/a/.b/../c", "sc://h/a/..", "sc://h/..",
      "sc:///..", "fil:///C:/../..", "file:///c:x/../../b", "file:///C:x:../..",
      // Backslashes.
      "https:\\\\lms.quorin.example\\a\\b", "\\\\lms.quorin.example\\x", "\\x\\y", "sc:\\a\\..\\b", "sc://a\\b/c",
      o + "\\a\\..\\b?x\\y#z\\w",
      // Scheme-relative and scheme-only references.
      "//lms.quorin.example/x", "//evil.example/x", "///x", "////x", "https:/x", "https:x", "https:", "http:x",
      "https:///lms.quorin.example/", "//lms.quorin.example:443", "//@lms.quorin.example", "//:@lms.quorin.example",
      // User info.
      "https://user@lms.quorin.example/", "https://user:pass@lms.quorin.example/x", "https://:pass@lms.quorin.example/",
      "https://user:@lms.quorin.example/", "https://a@b@lms.quorin.example/", "https://a:b:c@lms.quorin.example/",
      "https://us er:p^ss@lms.quorin.example/", "https://@/x", "https://a@/x", "https://user@evil.example@lms.quorin.example/",
      "https://lms.quorin.example@evil.example/", "https://lms.quorin.example:443@evil.example/", "sc://a:b@/",
      "sc://@host/", "https://%40@lms.quorin.example/", "https://\xC3\xA9:\xC3\xA9@lms.quorin.example/",
      // IDNA.
      "https://faß.example/", "https://ÉXAMPLE.com/", "https://xn--fa-hia.example/", "https://xn--a.example/",
      "https://xn--/", "https://a.xn--zca/", "https://bücher.example/", "https://例え.テスト/", "https://a\xE3\x80\x82" "b/",
      "https://a\xEF\xBC\x8E" "b/", "https://\xC2\xAD/", "https://a\xC2\xAD" "b/", "https://x\xE2\x80\x8D.com/",
      "https://a\xEF\xBB\xBF/", "https://%C3%A9.example/", "https://%ff.example/",
      "https://%zz.example/", "https://a%2Eb/", "https://a%2Fb/", "https://a%25b/", "https://-a-.example/",
      "https://ab--cd.example/", "https://a_b.example/", "https://a*b/", "https://a..b/", "https://a./", "https://./",
      "https://../", "https://\xEF\xBC\x8F/", "https://\xE2\x84\xAA.example/", "https://\xF0\x9F\x92\xA9.la/",
      "https://a b/", "https://a<b/", "https://a^b/", "https://a|b/", "https://a%00b/", "https://a\x7F" "b/",
      // IPv4.
      "http://127.0.0.1/", "http://0x7f.1/", "http://0177.0.0.1/", "http://2130706433/", "http://0x7F000001/",
      "http://127.1/", "http://127.0.1/", "http://1.2.3.4.5/", "http://1.2.3.4./", "http://1.2.3.4../",
      "http://256.0.0.1/", "http://1.256/", "http://1.65536/", "http://1.16777216/", "http://4294967295/",
      "http://4294967296/", "http://0xffffffff/", "http://0x100000000/", "http://09.1.2.3/", "http://08/", "http://0x/",
      "http://0X/", "http://1.0x/", "http://foo.09/", "http://foo.0x4/", "http://foo.1.2/", "http://0x.0x.0/",
      "http://1..2/", "http://.1.2/", "http://a.b.c.0x/", "http://%30x7f.1/", "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/",
      "sc://127.0.0.1/", "sc://0x7f.1/", "http://999999999999999999999/", "http://0.0.0.0/",
      // IPv6.
      "http://[::1]/", "http://[::]/", "http://[0:0:0:0:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0::]/",
      "http://[::ffff:1.2.3.4]/", "http://[::1.2.3.4]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/",
      "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/", "http://[::256.2.3.4]/", "http://[:1]/",
      "http://[1:]/", "http://[1::2::3]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2:3:4:5:6:7]/", "http://[12345::]/",
      "http://[ABCD::EF]/", "http://[::1]:8080/", "http://[::1/", "http://::1]/", "http://[]/", "http://[/", "http://[g::]/",
      "http://[::1]x/", "sc://[::1]/", "sc://[::1/", "http://[0:1:0:0:1:0:0:0]/", "http://[1:0:0:0:1:0:0:1]/",
      // Percent-encoding and sets.
      o + "/a b/c\"d<e>f`g{h}i|j^k", o + "/?a b\"c<d>e`f{g}h|i'j", o + "/#a b\"c<d>e`f{g}h|i'j",
      "sc://h/?a'b", "sc://h/#a'b", o + "/%", o + "/%2", o + "/%zz", o + "/%2f%5C", o + "/\xC3\xA9?\xC3\xA9#\xC3\xA9",
      o + "/\xF0\x9F\x98\x80", o + "/\x01\x1F\x7F", o + "/?\x01#\x01", "sc://h/\x01 \x7F", o + "/a%00b",
      // Opaque schemes.
      "javascript:alert(1)", "JavaScript:alert(1)", "javascript://lms.quorin.example/%0aalert(1)", "mailto:a@b.example",
      "mailto:a@b.example?subject=x y", "data:text/html,<b>x</b>", "data:a b  ?x", "data:a b #x", "tel:+123",
      "urn:isbn:123", "about:blank", "sc:", "sc:?", "sc:#", "sc: a", "sc:\\\\x", "a:b:c", "a1+-.:x", "1a:x", "+a:x",
      "view-source:https://lms.quorin.example/",
      // blob:.
      "blob:https://lms.quorin.example/uuid", "blob:https://LMS.quorin.example:443/x", "blob:http://lms.quorin.example/x",
      "blob:ftp://a/x", "blob:blob:https://lms.quorin.example/x", "blob:/x", "blob:", "blob:https://evil.example/x",
      "blob:file:///x", "blob:https:/lms.quorin.example/x", "blob:lms.quorin.example",
      // file:.
      "file:///C:/x", "file:///C|/x", "file://C|/x", "file:C|/a", "file:/C|/a/..", "file:///C:/../..", "file://host/C:/x",
      "file://localhost/x", "file://LOCALHOST/x", "file:///x/../..", "file:x", "file:", "file://", "file:///",
      "file:\\\\server\\share", "file:?q", "file:#f", "file://[::1]/x", "file://a:80/", "file://a@b/", "file:..",
      "C:/x", "C|/x", "/C:/x", "//C:/x", "file:///C:", "file:///c:/a/../../b",
      // Whitespace and control characters.
      "  " + o + "/x  ", "\t\n" + o + "/x\r\n", o + "/a\tb\nc\rd", "ht\ttps://lms.quorin.example/", "\x01" + o + "\x1F",
      o + "/\x0C" "x", "\x7F" + o, " /mod/x", "\t", "\x00" + o,
      // Special and non-special host edge cases.
      "http://", "http:///", "http://a:b@", "sc://", "sc:///", "sc://a b/", "sc://%/", "sc://\xC3\xB1/", "sc://a:80",
      "sc://:80/", "sc://a?b", "sc://a#b", "sc://a/b?c#d", "sc:/.//x", "sc:/..//x", "sc://h/.//x", "sc:.//x",
      "web+demo:/.//not-a-host/", "http://a/b?c#d?e#f", "http://a#b?c", "http://a/?#", "http://a?", "http://a#",
  };
}

// Pieces inserted by the mutations: structure characters, dot segments,
// percent-encodings, case, numbers and non-ASCII text that IDNA maps or refuses.
const std::vector<std::string>& mutation_pieces() {
  static const std::vector<std::string> pieces = {
      "/", "\\", ".", "..", "%2e", "%2E", "%", "%41", "%zz", "%00", ":", "@", "?", "#", "[", "]", " ", "\t", "\n",
      "A", "Z", "x", "0", "9", "0x", "08", "255", "256", "65536", "::", "//", "'", "\"", "<", "`", "{", "^", "|",
      "\x01", "\x7F", "localhost", "C:", "C|", "xn--", "\xC3\xA9", "\xC3\x9F", "\xE3\x80\x82", "\xEF\xBC\x8E",
      "\xE2\x80\x8D", "\xC2\xAD", "\xF0\x9F\x98\x80", "\xE2\x84\xAA", "lms.quorin.example", "https:",
      "file:", "blob:", "//lms.quorin.example", ":443", ":80",
  };
  return pieces;
}

// Byte offsets that start a code point, so mutations keep the text valid UTF-8.
std::vector<std::size_t> boundaries(const std::string& text) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  return out;
}

std::string mutate(const std::string& seed, std::mt19937_64& rng) {
  const auto& pieces = mutation_pieces();
  std::string text = seed;
  const std::size_t edits = 1 + rng() % 3;
  for (std::size_t e = 0; e < edits; ++e) {
    auto cuts = boundaries(text);
    std::size_t at = cuts[rng() % cuts.size()];
    std::size_t next = at;
    for (std::size_t cut : cuts) {
      if (cut > at) {
        next = cut;
        break;
      }
    }
    switch (rng() % 5) {
      case 0:  // insert
        text.insert(at, pieces[rng() % pieces.size()]);
        break;
      case 1:  // delete one code point
        text.erase(at, next - at);
        break;
      case 2:  // replace one code point
        text.replace(at, next - at, pieces[rng() % pieces.size()]);
        break;
      case 3: {  // repeat a span
        std::size_t end = cuts[rng() % cuts.size()];
        if (end > at) text.insert(end, text.substr(at, end - at));
        break;
      }
      default:  // flip ASCII case of a span
        for (std::size_t i = at; i < text.size() && i < at + 8; ++i) {
          char& c = text[i];
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
          else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
    }
  }
  return text;
}

constexpr std::uint64_t MUTATION_SEED = 0x5eed'0f'a11'0ddULL;
constexpr std::size_t MUTANTS_PER_LINK = 12;

// Each link seeds its own mutations, so adding a link leaves the others' alone.
std::uint64_t seed_for(const std::string& link) {
  std::uint64_t hash = MUTATION_SEED;
  for (unsigned char c : link) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_single_dot(const std::string& s) { return s == "." || lower(s) == "%2e"; }

bool is_double_dot(const std::string& s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Node leaves dot segments in a path once an earlier segment starts with "."
// and goes on with other characters ("/a/.b/../c"). Every other part of its
// answer is right, so the expected answer is Node's with the dot segments
// removed as the Standard's path state removes them.
void remove_node_dot_segments(Json& answer) {
  if (!answer.is_array()) return;
  std::string href = answer[0].get<std::string>();
  std::string pathname = answer[2].get<std::string>();
  if (pathname.empty() || pathname[0] != '/') return;
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = pathname.find('/', start);
    segments.push_back(pathname.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  bool has_dot_segment = false;
  for (const auto& s : segments) has_dot_segment = has_dot_segment || is_single_dot(s) || is_double_dot(s);
  if (!has_dot_segment) return;
  const bool file = href.starts_with("file:");
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      bool drive_only = file && kept.size() == 1 && kept[0].size() == 2 && std::isalpha(static_cast<unsigned char>(kept[0][0])) &&
                        kept[0][1] == ':';
      if (!kept.empty() && !drive_only) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string normalised;
  for (const auto& s : kept) normalised += "/" + s;
  // The path starts after "scheme://authority" (which holds no "/"), or after "scheme:".
  std::size_t colon = href.find(':');
  std::size_t at = href.compare(colon, 3, "://") == 0 ? href.find('/', colon + 3) : colon + 1;
  if (at == std::string::npos || href.compare(at, pathname.size(), pathname) != 0) return;
  href.replace(at, pathname.size(), normalised);
  answer[0] = href;
  answer[2] = normalised;
}

bool has_double_dot_segment(const std::string& input) {
  std::string text = lower(input);
  for (std::string_view dots : {"/..", "/.%2e", "/%2e.", "/%2e%2e", "\\..", "\\.%2e", "\\%2e"}) {
    if (text.find(dots) != std::string::npos) return true;
  }
  return false;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Node drops the empty segment that a final ".." leaves in the path of a
// non-special URL with a host ("sc://h/.." is "sc://h/"); puts it back.
void restore_node_final_empty_segment(Json& answer, const std::string& input) {
  if (!answer.is_array() || answer[2] != "" || !has_double_dot_segment(input)) return;
  std::string href = answer[0].get<std::string>();
  std::size_t colon = href.find(':');
  if (is_special_scheme(href.substr(0, colon)) || href.compare(colon, 3, "://") != 0) return;
  std::size_t at = href.find_first_of("?#", colon + 3);
  href.insert(at == std::string::npos ? href.size() : at, "/");
  answer[0] = href;
  answer[2] = "/";
}

// Node treats a file path's first segment as a drive letter that ".." keeps
// whenever it starts with one ("/c:x/../../b" keeps "c:x"). Such answers are
// compared on acceptance and origin only; the unit tests hold the right paths.
bool node_misreads_drive_letter(const Json& answer, const std::string& input) {
  if (!answer.is_array() || !has_double_dot_segment(input)) return false;
  const std::string href = answer[0].get<std::string>();
  const std::string pathname = answer[2].get<std::string>();
  return href.starts_with("file:") && pathname.size() > 3 && std::isalpha(static_cast<unsigned char>(pathname[1])) &&
         (pathname[2] == ':' || pathname[2] == '|') && pathname[3] != '/';
}

std::vector<std::string> corpus() {
  std::vector<std::string> links = hand_picked_links();
  const std::size_t picked = links.size();
  for (std::size_t i = 0; i < picked; ++i) {
    std::mt19937_64 rng(seed_for(links[i]));
    for (std::size_t m = 0; m < MUTANTS_PER_LINK; ++m) links.push_back(mutate(links[i], rng));
  }
  return links;
}

std::vector<std::string> bases() { return {"", ORIGIN + "/", ORIGIN + "/mod/forum/discuss.php?d=5#p1"}; }

constexpr std::string_view NODE_PROGRAM = R"(
const out = [];
for (const input of cases) {
  const row = [];
  for (const base of bases) {
    try {
      const u = base === "" ? new URL(input) : new URL(input, base);
      row.push([u.href, u.origin, u.pathname, u.search]);
    } catch (e) {
      row.push(null);
    }
  }
  out.push(row);
}
process.stdout.write(JSON.stringify(out));
)";

std::string find_node() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/usr/local/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

Json our_answer(const std::string& input, const std::string& base_text) {
  Expected<url::Url, std::string> parsed = unexpected(std::string());
  if (base_text.empty()) {
    parsed = url::Url::parse(input);
  } else {
    auto base = url::Url::parse(base_text);
    if (!base) return "base does not parse";
    parsed = url::Url::parse(input, &*base);
  }
  if (!parsed) return nullptr;
  return Json::array({parsed->href(), parsed->origin().serialize(), std::string(parsed->pathname()),
                      std::string(parsed->search())});
}

std::string escaped(const std::string& text) { return json::to_text(Json(text)); }

TEST(UrlDifferential, AgreesWithNodeOnTrickyLinksAndTheirMutations) {
  const std::string node = find_node();
  ASSERT_FALSE(node.empty()) << "node is not on PATH (scripts/setup.sh installs it)";
  const std::vector<std::string> cases = corpus();
  const std::vector<std::string> base_texts = bases();
  Json cases_json = Json::array();
  for (const auto& c : cases) cases_json.push_back(c);
  Json bases_json = Json::array();
  for (const auto& b : base_texts) bases_json.push_back(b);
  std::string program = "const cases = " + json::to_text(cases_json) + ";\nconst bases = " + json::to_text(bases_json) +
                        ";\n" + std::string(NODE_PROGRAM);

  test::ProcessOptions options;
  options.binary = node;
  auto run = test::run_process(program, options);
  ASSERT_EQ(0, run.status) << run.err;
  auto answers = json::read(run.out);
  ASSERT_TRUE(answers.has_value()) << answers.error();
  ASSERT_EQ(cases.size(), answers->size());

  std::size_t disagreements = 0;
  std::size_t refused_by_node = 0;
  std::size_t drive_letter_cases = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t b = 0; b < base_texts.size(); ++b) {
      const Json& node_answer = (*answers)[i][b];
      Json ours = our_answer(cases[i], base_texts[b]);
      if (node_answer.is_null()) ++refused_by_node;
      Json expected = node_answer;
      bool agree = false;
      if (node_misreads_drive_letter(node_answer, cases[i])) {
        ++drive_letter_cases;
        agree = ours.is_array() && ours[1] == node_answer[1];
      } else {
        remove_node_dot_segments(expected);
        restore_node_final_empty_segment(expected, cases[i]);
        agree = ours == expected;
      }
      if (!agree) {
        ++disagreements;
        ADD_FAILURE() << "input " << escaped(cases[i]) << " base " << escaped(base_texts[b])
                      << "\n  node:     " << json::to_text(node_answer) << "\n  expected: "
                      << json::to_text(expected) << "\n  ours:     " << json::to_text(ours);
      }
    }
  }
  EXPECT_LT(drive_letter_cases, cases.size() / 50);
  EXPECT_EQ(0u, disagreements) << "of " << cases.size() * base_texts.size() << " parses";
  // The corpus exercises both outcomes.
  EXPECT_GT(refused_by_node, cases.size() / 20);
  EXPECT_LT(refused_by_node, cases.size() * base_texts.size() / 2);
}

}  // namespace
}  // namespace orvo
