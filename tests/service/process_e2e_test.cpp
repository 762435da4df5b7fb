// The orvo-core binary through pipes: reading, limits, ordering and exit.
#include <gtest/gtest.h>

#include "process_runner.hpp"

namespace orvo {
namespace {

using test::ProcessOptions;
using test::run_process;
using test::split_lines;

// A minimal valid hello request, which the tests pad or repeat to probe framing and limits.
const std::string HELLO = R"({"version":4,"id":"h","method":"hello","params":{}})";
const std::string HELLO_RESULT =
    R"({"version":4,"id":"h","result":{"methods":["hello","authenticate_with_password","authenticate_with_token",)"
    R"("discover_capabilities","refresh_dashboard","load_course","resolve_destination"],"min_protocol_version":4,)"
    R"("protocol_version":4,"snapshot_schema":3,"snapshot_version":3,"wire_protocol":4}})";
// The answer to a line over the limit carries an empty id, because that line is never parsed to
// find one.
const std::string OVERSIZE =
    R"({"version":4,"id":"","error":{"code":"invalid_input","message":"request exceeds 2097152 byte limit"}})";

// A hello request padded with spaces to exactly `bytes` bytes (no line feed).
std::string hello_of_size(std::size_t bytes) { return HELLO + std::string(bytes - HELLO.size(), ' '); }

// Matches only the fixed prefix of the parse-error answer, because the rest of its message
// describes the fault and varies with the input.
bool is_unreadable_error(const std::string& line) {
  return line.rfind(R"({"version":4,"id":"","error":{"code":"invalid_input","message":"invalid JSON request: )", 0) == 0;
}

TEST(Process, HonoursTheLineLimitExactly) {
  const std::size_t limit = 2097152;
  // The limit counts the line feed. limit-1 bytes plus LF (limit in total) is served, and limit
  // bytes plus LF is refused. The last limit-byte line, ended by end of input instead of LF, is
  // served.
  auto run = run_process(hello_of_size(limit - 1) + "\n" + hello_of_size(limit) + "\n" + hello_of_size(limit));
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(HELLO_RESULT + "\n" + OVERSIZE + "\n" + HELLO_RESULT + "\n", run.out);
  EXPECT_EQ("", run.err);
}

TEST(Process, ALongLineIsConsumedToItsLineFeed) {
  // Five million bytes exceed the limit, and the reader must skip to the line feed instead of
  // treating the rest as new lines, so exactly one error comes before the hello answer.
  auto run = run_process(std::string(5'000'000, '[') + "\n" + HELLO + "\n");
  EXPECT_EQ(OVERSIZE + "\n" + HELLO_RESULT + "\n", run.out);
}

TEST(Process, AnswersEveryLineInOrder) {
  // A CR before the LF is accepted. An empty line, a wrongly cased or unknown method and 3000 open
  // brackets fail as unreadable JSON. A wrong version or missing params are reported with the
  // request's id, and the last line ends at end of input.
  auto run = run_process(HELLO + "\r\n" + "\n" + R"({"version":4,"id":"m","method":"Hello","params":{}})" + "\n" +
                         R"({"version":4,"id":"m","method":"nope","params":{}})" + "\n" +
                         R"({"version":3,"id":"v","method":"hello","params":{}})" + "\n" +
                         R"({"version":4,"id":"p","method":"hello"})" + "\n" +
                         std::string(3000, '[') + "\n" + HELLO);
  EXPECT_EQ(0, run.status);
  auto lines = split_lines(run.out);
  // Every input line gets one answer, the blank one included, so there are eight.
  ASSERT_EQ(8u, lines.size()) << run.out;
  EXPECT_EQ(HELLO_RESULT, lines[0]);
  EXPECT_TRUE(is_unreadable_error(lines[1])) << lines[1];
  EXPECT_TRUE(is_unreadable_error(lines[2])) << lines[2];
  EXPECT_TRUE(is_unreadable_error(lines[3])) << lines[3];
  EXPECT_EQ(
      R"({"version":4,"id":"v","error":{"code":"invalid_input","message":"invalid request: unsupported protocol version"}})",
      lines[4]);
  EXPECT_EQ(
      R"({"version":4,"id":"p","error":{"code":"invalid_input","message":"invalid request: params must be an object"}})",
      lines[5]);
  EXPECT_TRUE(is_unreadable_error(lines[6])) << lines[6];
  EXPECT_EQ(HELLO_RESULT, lines[7]);
}

TEST(Process, EchoesIdsInTheWritersForm) {
  auto run = run_process(R"({"version":4,"id":"\u0041\/\u00e9\u0001\"\t","method":"resolve_destination","params":{}})"
                         "\n");
  EXPECT_EQ("{\"version\":4,\"id\":\"A/\xc3\xa9\\u0001\\\"\\t\",\"error\":{\"code\":\"invalid_input\","
            "\"message\":\"invalid request: destination is required\"}}\n",
            run.out);
}

TEST(Process, MasksCredentialWordsInParameterErrors) {
  auto run = run_process(R"({"version":4,"id":"t","method":"load_course","params":{"token":"","course_id":0}})"
                         "\n"
                         R"({"version":4,"id":"p","method":"authenticate_with_password","params":{"username":"u"}})"
                         "\n");
  auto lines = split_lines(run.out);
  ASSERT_EQ(2u, lines.size());
  // An empty token fails the required check, and the error text's credential word is masked even
  // though no secret value was sent.
  EXPECT_EQ(R"({"version":4,"id":"t","error":{"code":"invalid_input","message":"invalid request: [REDACTED] is required"}})",
            lines[0]);
  // A missing password is reported the same way, with the word password masked.
  EXPECT_EQ(R"({"version":4,"id":"p","error":{"code":"invalid_input","message":"invalid request: [REDACTED] is required"}})",
            lines[1]);
}

TEST(Process, EndsQuietlyOnEmptyInput) {
  // With no input at all, the loop ends at once with status 0 and writes nothing.
  auto run = run_process("");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("", run.err);
}

// The reader stops taking output after one line in the first run and has stdout closed from the
// start in the second, so writes fail. The process must still exit with status 0 and no signal
// instead of dying on a broken pipe.
TEST(Process, KeepsServingWhenItsOutputGoesAway) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += HELLO + "\n";
  ProcessOptions early_close;
  // The reader keeps exactly one answer line and then closes its end while 19,999 requests remain.
  early_close.stdout_read_limit = HELLO_RESULT.size() + 1;
  auto run = run_process(input, early_close);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(0, run.signal);
  EXPECT_EQ(HELLO_RESULT + "\n", run.out);

  ProcessOptions closed;
  closed.stdout_closed_at_start = true;
  auto closed_run = run_process(input, closed);
  EXPECT_EQ(0, closed_run.status);
  EXPECT_EQ(0, closed_run.signal);
  EXPECT_EQ("", closed_run.err);
}

TEST(Process, RefusesToStartWithANonCanonicalOrigin) {
  // Each of these binaries is built with a malformed origin, and start-up rejects it with status 2
  // before any input is answered.
  for (const char* binary : {ORVO_BAD_ORIGIN_upper_host, ORVO_BAD_ORIGIN_port_443, ORVO_BAD_ORIGIN_trailing_slash,
                             ORVO_BAD_ORIGIN_plain_http}) {
    ProcessOptions options;
    options.binary = binary;
    auto run = run_process(HELLO + "\n", options);
    EXPECT_EQ(2, run.status) << binary;
    EXPECT_EQ("", run.out) << binary;
    EXPECT_EQ("orvo-core configuration error: destination is outside the Quorin LMS origin\n", run.err) << binary;
  }
}

}  // namespace
}  // namespace orvo
