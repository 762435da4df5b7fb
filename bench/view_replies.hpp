#pragma once
// Heavier variants of the realistic site for the CPU and memory benchmarks,
// and the reply bodies the test LMS sent for the exchanges of one run.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"
#include "support/realistic_site.hpp"

namespace orvo::bench {

// Grows every reply of the site by copying its records (grade items, files of
// a submission, course modules, forum discussions) and lengthening its texts,
// until each reply is about `reply_bytes` long (never beyond it by more than
// one record). Keys and record shapes stay those of a real site.
inline void inflate_site(test::RealisticSite& site, std::size_t reply_bytes) {
  auto grow = [reply_bytes](Json& list, const Json& reply, auto make) {
    const Json seed = list.back();
    std::size_t size = json::size(reply);
    for (std::size_t i = 0;; ++i) {
      Json next = make(seed, i);
      const std::size_t added = json::size(next) + 1;  // the record and its comma
      if (size + added > reply_bytes) return;
      list.push_back(std::move(next));
      size += added;
    }
  };
  for (auto& [course, reply] : site.grades) {
    Json& items = reply["usergrades"][0]["gradeitems"];
    grow(items, reply, [&](Json item, std::size_t i) {
      item["id"] = course * 100'000 + 1'000 + static_cast<std::int64_t>(i);
      item["itemtype"] = "mod";
      item["itemname"] = "Weekly quiz " + std::to_string(i);
      item["feedback"] = "<p>Good work on question " + std::to_string(i) + ".</p>";
      return item;
    });
  }
  for (auto& [id, reply] : site.submission_statuses) {
    Json& plugins = reply["lastattempt"]["submission"]["plugins"];
    if (!plugins.is_array() || plugins.empty() || !plugins[0].contains("fileareas")) {
      plugins = test::sample_reply("mod_assign_get_submission_status")["lastattempt"]["submission"]["plugins"];
    }
    Json& files = plugins[0]["fileareas"][0]["files"];
    grow(files, reply, [](Json file, std::size_t i) {
      file["filename"] = "draft-" + std::to_string(i) + ".pdf";
      return file;
    });
  }
  for (auto& [course, reply] : site.contents) {
    Json& modules = reply.back()["modules"];
    grow(modules, reply, [&](Json module, std::size_t i) {
      const std::int64_t id = course * 100'000 + 5'000 + static_cast<std::int64_t>(i);
      module["id"] = id;
      module["modname"] = "page";
      module["url"] = "https://lms.quorin.example/mod/page/view.php?id=" + std::to_string(id);
      module["name"] = "Reading " + std::to_string(i);
      return module;
    });
  }
  for (auto& [forum, reply] : site.discussions) {
    Json& discussions = reply["discussions"];
    grow(discussions, reply, [&](Json discussion, std::size_t i) {
      discussion["id"] = forum * 10'000 + static_cast<std::int64_t>(i);
      return discussion;
    });
  }
  // Records whose text field (present in every record) grows to fill the reply.
  auto lengthen = [reply_bytes](std::vector<Json*> records, const char* key, const Json& reply) {
    if (records.empty()) return;
    const std::size_t room = reply_bytes > json::size(reply) ? reply_bytes - json::size(reply) : 0;
    const std::size_t each = room / records.size();
    const std::size_t text = each > 64 ? each - 64 : 0;
    for (Json* record : records) (*record)[key] = "<p>" + std::string(text, 'a') + "</p>";
  };
  auto pointers = [](Json& list) {
    std::vector<Json*> records;
    for (Json& record : list) records.push_back(&record);
    return records;
  };
  std::vector<Json*> assignments;
  for (Json& course : site.assignments["courses"]) {
    for (Json& assignment : course["assignments"]) assignments.push_back(&assignment);
  }
  lengthen(assignments, "intro", site.assignments);
  lengthen(pointers(site.calendar["events"]), "description", site.calendar);
  lengthen(pointers(site.notifications["notifications"]), "fullmessagehtml", site.notifications);
  lengthen(pointers(site.conversations["conversations"]), "subname", site.conversations);
  lengthen(pointers(site.courses), "summary", site.courses);
  Json& features = site.site_info["advancedfeatures"];
  grow(features, site.site_info, [](Json feature, std::size_t i) {
    feature["name"] = "feature" + std::to_string(i);
    return feature;
  });
}

// Replaces the grade items of every course's report by items holding only an
// `id`, as many as fit in about `reply_bytes` (the smallest records a grade
// report can carry, so the most of them).
inline void fill_grade_reports_with_tiny_items(test::RealisticSite& site, std::size_t reply_bytes) {
  for (auto& entry : site.grades) {
    Json& items = entry.second["usergrades"][0]["gradeitems"];
    items = Json::array();
    std::size_t size = json::size(entry.second);
    for (std::int64_t id = 1;; ++id) {
      Json item = {{"id", id}};
      const std::size_t added = json::size(item) + (items.empty() ? 0 : 1);
      if (size + added > reply_bytes) break;
      items.push_back(std::move(item));
      size += added;
    }
  }
}

// The reply the realistic site gives for one exchange, or none.
inline std::optional<Json> reply_for(const test::RealisticSite& site, const test::Exchange& exchange) {
  const std::string function = exchange.function();
  auto integer = [&exchange](const char* name) { return std::stoll(exchange.param(name).value_or("0")); };
  auto lookup = [](const auto& map, std::int64_t key) -> std::optional<Json> {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
  };
  if (function == "core_webservice_get_site_info") return site.site_info;
  if (function == "core_enrol_get_users_courses") return site.courses;
  if (function == "mod_assign_get_assignments") return site.assignments;
  if (function == "core_calendar_get_action_events_by_timesort") return site.calendar;
  if (function == "message_popup_get_popup_notifications") return site.notifications;
  if (function == "core_message_get_conversations") return site.conversations;
  if (function == "gradereport_user_get_grade_items") return lookup(site.grades, integer("courseid"));
  if (function == "core_course_get_contents") return lookup(site.contents, integer("courseid"));
  if (function == "mod_forum_get_forum_discussions_paginated") return lookup(site.discussions, integer("forumid"));
  if (function == "mod_assign_get_submission_status") return lookup(site.submission_statuses, integer("assignid"));
  return std::nullopt;
}

// The compact texts of the replies the LMS sent in the exchanges it logged.
inline std::vector<std::string> replies_sent(const test::RealisticSite& site, const test::TestLms& lms) {
  std::vector<std::string> texts;
  for (const test::Exchange& exchange : lms.exchanges()) {
    if (auto reply = reply_for(site, exchange)) texts.push_back(json::to_text(*reply));
  }
  return texts;
}

}  // namespace orvo::bench
