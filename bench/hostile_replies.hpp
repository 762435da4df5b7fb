#pragma once
// Hostile LMS replies for the whole-process benchmarks: a reply of the
// realistic site with one of its lists filled with small records, as many as
// keep the reply just under the 2 MiB reply limit.
//
//   FilledReply reply = filled_reply(site, "core_calendar_get_action_events_by_timesort", "/events", id_records());
//
// The pointer names the list (JSON pointer; "" is the reply itself). Lists on
// the way keep only the element it goes through, so "/courses/0/assignments"
// leaves one course holding the records; a pointer ending in "/-" keeps the
// list's own elements and adds the records after them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/direct_reader.hpp"
#include "platform/json/writer.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"

namespace orvo::bench {

inline constexpr std::size_t REPLY_LIMIT_BYTES = 2'097'152;

// The text of record number `serial` (from 0), given the nesting `levels` left
// for it (the record itself included) before the reply reaches the deepest
// nesting the JSON reader takes.
using Record = std::function<std::string(std::size_t serial, std::size_t levels)>;

// Records of one fixed text, such as "{}".
inline Record same_records(std::string text) {
  return [text = std::move(text)](std::size_t, std::size_t) { return text; };
}

// {"id":N}, N counting from `first`.
inline Record id_records(std::int64_t first = 1) {
  return [first](std::size_t serial, std::size_t) {
    return "{\"id\":" + std::to_string(first + static_cast<std::int64_t>(serial)) + "}";
  };
}

// An id and the names of events, courses and assignments, each nested in
// arrays as deep as the reader takes: {"id":[[...[N]...]],"name":[[...["n"]...]],...}.
inline Record nested_records() {
  return [](std::size_t serial, std::size_t levels) {
    const std::size_t arrays = levels > 1 ? levels - 1 : 0;
    auto nest = [arrays](const std::string& inner) { return std::string(arrays, '[') + inner + std::string(arrays, ']'); };
    return "{\"id\":" + nest(std::to_string(serial + 1)) + ",\"name\":" + nest("\"n\"") +
           ",\"fullname\":" + nest("\"f\"") + ",\"shortname\":" + nest("\"s\"") + "}";
  };
}

// The arrays and objects open at the end of `text`, a prefix of a JSON text.
inline std::size_t open_containers(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return depth;
}

// The realistic site's reply to `function` (for a per-course, per-forum or
// per-assignment function, its reply for the first of them).
inline Json typical_reply(const test::RealisticSite& site, const std::string& function) {
  test::Exchange exchange;
  exchange.form = {{"wsfunction", function},
                   {"courseid", std::to_string(site.contents.begin()->first)},
                   {"forumid", std::to_string(site.discussions.begin()->first)},
                   {"assignid", std::to_string(site.submission_statuses.begin()->first)}};
  std::optional<Json> reply = reply_for(site, exchange);
  if (!reply) throw std::invalid_argument("the realistic site has no reply to " + function);
  return *reply;
}

struct FilledReply {
  std::string text;
  std::size_t records = 0;
};

// The site's reply to `function` with the list at `pointer` filled with
// `record`s up to just under the reply limit.
inline FilledReply filled_reply(const test::RealisticSite& site, const std::string& function,
                                const std::string& pointer, const Record& record) {
  const std::string MARK = "records go here";
  Json reply = typical_reply(site, function);
  Json* list = &reply;
  std::string_view rest = pointer;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string token(rest.substr(0, rest.find('/')));
    rest.remove_prefix(token.size());
    if (token == "-") {
      list->push_back(MARK);
      list = nullptr;
      break;
    }
    if (list->is_array()) {
      Json kept = std::move(list->at(std::stoul(token)));
      *list = Json::array({std::move(kept)});
      list = &(*list)[0];
    } else {
      list = &(*list)[token];
    }
  }
  if (list) *list = Json::array({MARK});

  const std::string text = json::to_text(reply);
  const std::string quoted_mark = "\"" + MARK + "\"";
  const std::size_t at = text.find(quoted_mark);
  const std::string_view suffix = std::string_view(text).substr(at + quoted_mark.size());
  std::string out = text.substr(0, at);
  const std::size_t levels = json::MAX_JSON_DEPTH - open_containers(out);
  std::size_t serial = 0;
  for (;; ++serial) {
    const std::string next = (serial > 0 ? "," : "") + record(serial, levels);
    if (out.size() + next.size() + suffix.size() >= REPLY_LIMIT_BYTES) break;
    out += next;
  }
  return {out.append(suffix), serial};
}

}  // namespace orvo::bench
