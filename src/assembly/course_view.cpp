// The course view: one enrolled course with its assignments, grades,
// announcements and resources. Its calls run one after another, except in the
// submission-status stage.

#include "assembly/course_view.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembly/grades.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/payload_fitting.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/view_common.hpp"
#include "assembly/dashboard_stages.hpp"
#include "assembly/site_context.hpp"
#include "protocol/protocol.hpp"

namespace orvo {
namespace {

constexpr std::size_t COURSE_VIEW_ATTEMPTS = 12;
constexpr std::chrono::seconds COURSE_VIEW_BUDGET_DURATION{30};
constexpr std::string_view COURSE_PAGE_PATH = "/course/view.php?id=";

struct SupportFlags {
  bool assignments = false;
  bool grades = false;
  bool submission_status = false;
  bool announcements = false;
  bool resources = false;

  std::array<std::pair<Section, bool>, 5> by_section() const {
    return {{{Section::assignments, assignments},
             {Section::grades, grades},
             {Section::submission_status, submission_status},
             {Section::announcements, announcements},
             {Section::resources, resources}}};
  }
};

// Submission statuses are read only for the assignments the view has read.
SupportFlags support_flags(const std::set<std::string>& offered) {
  SupportFlags flags;
  flags.assignments = section_supported(offered, Section::assignments);
  flags.grades = section_supported(offered, Section::grades);
  flags.submission_status = flags.assignments && section_supported(offered, Section::submission_status);
  flags.announcements = section_supported(offered, Section::announcements);
  flags.resources = section_supported(offered, Section::resources);
  return flags;
}

}  // namespace

boost::asio::awaitable<Result<Json>> load_course(MoodleClient& client, std::string token, std::int64_t course_id) {
  if (course_id <= 0) co_return unexpected(CoreError::invalid_input("course_id must be positive"));
  client.begin_budget(COURSE_VIEW_ATTEMPTS, COURSE_VIEW_BUDGET_DURATION);
  auto context_result = co_await context(client, token);
  if (!context_result) co_return unexpected(std::move(context_result).error());
  SiteContext site = std::move(context_result).value();
  const std::optional<std::int64_t> userid = integer_field(site.site_info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));
  const std::set<std::string> offered = capabilities(site.site_info);
  const SupportFlags flags = support_flags(offered);
  std::optional<Json> enrolled;
  for (const Json& candidate : site.courses) {
    if (integer_field(candidate, "id") == course_id) {
      enrolled = candidate;
      break;
    }
  }
  if (!enrolled) co_return unexpected(CoreError::invalid_input("course is not enrolled for this account"));
  Json course = std::move(*enrolled);
  std::vector<std::string> failure_lines;

  std::vector<Json> assignments;
  if (flags.assignments) {
    Json params = Json::object();
    params["courseids"] = Json::array({course_id});
    Result<Json> reply = co_await client.call(token, std::string(FN_ASSIGNMENTS), std::move(params));
    if (reply) {
      assignments = assignment_items(*reply);
    } else {
      failure_lines.push_back(section_failure(LABEL_ASSIGNMENTS, reply.error()));
    }
  }
  backfill_course_names(assignments, std::vector<Json>{course});
  if (flags.submission_status) co_await apply_submission_statuses(client, token, assignments, failure_lines);

  ListedGradeRecords grade_records;
  if (flags.grades) {
    Json params = Json::object();
    params["courseid"] = course_id;
    params["userid"] = *userid;
    Result<Json> reply = co_await client.call(token, std::string(FN_GRADE_ITEMS), std::move(params), grade_reply_parts());
    if (reply) {
      grade_records = listed_course_grade_items(*reply, course);
    } else {
      failure_lines.push_back(section_failure(LABEL_GRADES, reply.error()));
    }
  }
  if (const std::optional<Json>& total = grade_records.first_total) {
    auto published = total->find("published_grade");
    if (published != total->end()) {
      if (!course.is_object()) invariant_failure("course object");
      course["published_total"] = *published;
    }
  }

  std::optional<Json> contents;
  if (flags.resources) {
    Json params = Json::object();
    params["courseid"] = course_id;
    Result<Json> reply = co_await client.call(token, std::string(FN_COURSE_CONTENTS), std::move(params));
    if (reply) {
      contents = std::move(reply).value();
    } else {
      failure_lines.push_back(section_failure(LABEL_COURSE_CONTENT, reply.error()));
    }
  }
  std::vector<Json> announcements;
  std::vector<Json> resources;
  if (contents && flags.announcements) {
    announcements = co_await announcements_from_contents(client, token, course, *contents, *forum_discussions_function(offered),
                                                         failure_lines);
  }
  if (contents && flags.resources) {
    resources = resource_items(*contents, course);
    if (resources.size() > MAX_RESOURCES) resources.resize(MAX_RESOURCES);
  }
  contents.reset();

  std::vector<std::string> failures = aggregate_failures(std::move(failure_lines));
  Json section_results =
      build_course_section_results(flags.assignments, flags.grades, flags.announcements, flags.resources, failures);
  const std::size_t calls = client.lms_call_count();
  const std::size_t retries = client.retry_count();

  Json payload = Json::object();
  payload["version"] = SNAPSHOT_VERSION;
  payload["course"] = std::move(course);
  payload["assignments"] = json_list(std::move(assignments));
  payload["grades"] = grade_records.listed.take_list();
  payload["announcements"] = json_list(std::move(announcements));
  payload["resources"] = json_list(std::move(resources));
  Json& supported = payload["supported"] = Json::object();
  for (const auto& [section, flag] : flags.by_section()) supported[std::string(section_name(section))] = flag;
  payload["section_results"] = std::move(section_results);
  Json& diagnostics = payload["diagnostics"] = Json::object();
  diagnostics["lms_call_count"] = calls;
  diagnostics["retry_count"] = retries;
  diagnostics["protocol_version"] = PROTOCOL_VERSION;
  payload["destination"] = std::string(COURSE_PAGE_PATH) + std::to_string(course_id);
  payload["failures"] = Json(failures);
  fit_course_payload(payload, grade_records.listed.omitted());
  co_return payload;
}

}  // namespace orvo
