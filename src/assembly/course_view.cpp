// The course view: one enrolled course with its assignments, grades,
// announcements and resources. Its calls run one after another, except in the
// submission-status stage.

#include "assembly/course_view.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembly/dashboard_stages.hpp"
#include "assembly/grades.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/payload_fitting.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/site_context.hpp"
#include "assembly/view_common.hpp"
#include "platform/json/fields.hpp"
#include "protocol/protocol.hpp"

namespace orvo {
namespace {

// At most this many attempts may be made against the site within the 30-second budget of one
// course view.
constexpr std::size_t COURSE_VIEW_ATTEMPTS = 12;
constexpr std::chrono::seconds COURSE_VIEW_BUDGET_DURATION{30};
// The course id is appended to this path to build the payload's destination.
constexpr std::string_view COURSE_PAGE_PATH = "/course/view.php?id=";

struct SupportFlags {
  bool assignments = false;
  bool grades = false;
  bool submission_status = false;
  bool announcements = false;
  bool resources = false;

  // Gives the same order in which the payload's `supported` object is filled.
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
  // Statuses are asked only for the assignments the view reads, so this flag stays false without
  // assignment support even when the site offers it.
  flags.submission_status = flags.assignments && section_supported(offered, Section::submission_status);
  flags.announcements = section_supported(offered, Section::announcements);
  flags.resources = section_supported(offered, Section::resources);
  return flags;
}

// What one course view knows once the site context is read, and the failure
// lines its calls gather.
struct CourseView {
  std::int64_t course_id = 0;
  std::int64_t userid = 0;
  std::set<std::string> offered;
  SupportFlags flags;
  Json course;
  // Each section call appends here instead of failing the view; the lines are aggregated only when
  // the payload is built.
  std::vector<std::string> failure_lines;
};

// The site context, what the site offers and the enrolled course `course_id`.
boost::asio::awaitable<Result<CourseView>> start_course_view(MoodleClient& client, const std::string& token,
                                                             std::int64_t course_id) {
  auto context_result = co_await context(client, token);
  if (!context_result) co_return unexpected(std::move(context_result).error());
  SiteContext site = std::move(context_result).value();
  // The userid is required because the grades call below asks for this user's items.
  const std::optional<std::int64_t> userid = fields::integer_field(*site.site_info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));
  CourseView view;
  view.course_id = course_id;
  view.userid = *userid;
  view.offered = capabilities(*site.site_info);
  view.flags = support_flags(view.offered);
  // A positive id that is not among this account's enrolled courses is refused as invalid input
  // instead of being fetched.
  const std::optional<std::size_t> enrolled = site.courses->find(course_id);
  if (!enrolled) co_return unexpected(CoreError::invalid_input("course is not enrolled for this account"));
  // Later stages copy and extend this summary, and the grades stage adds published_total to it.
  view.course = site.courses->summary(*enrolled);
  co_return view;
}

// The course's assignments with their submission statuses, as far as fitting
// can keep them. The reply is read twice, record by record: for the
// actionable assignments, and once their statuses are known, for the items.
boost::asio::awaitable<BoundedItemList> course_assignments(MoodleClient& client, const std::string& token,
                                                           CourseView& view) {
  // The text stays empty when assignments are unsupported or the call failed, so both passes below
  // read no records.
  std::string reply_text;
  if (view.flags.assignments) {
    Json params = Json::object();
    params["courseids"] = Json::array({view.course_id});
    Result<std::string> reply = co_await client.call_text(token, std::string(FN_ASSIGNMENTS), std::move(params));
    if (reply) {
      reply_text = std::move(reply).value();
    } else {
      view.failure_lines.push_back(section_failure(LABEL_ASSIGNMENTS, reply.error()));
    }
  }
  SubmissionStatuses statuses;
  if (view.flags.submission_status) {
    // The current time decides which assignments count as actionable.
    ActionableAssignments actionable(std::chrono::system_clock::now());
    for_each_assignment_item(reply_text, [&](const Json& item) { actionable.offer(item); });
    // Status failures join the view's failure lines; the assignments are still listed without
    // statuses.
    statuses = co_await fetch_submission_statuses(client, token, actionable.take(), view.failure_lines);
  }
  // A one-course list lets backfill_course_name fill in the name for items that lack it.
  CourseList course;
  course.push_back(view.course);
  BoundedItemList assignments = BoundedItemList::measuring_omitted();
  for_each_assignment_item(reply_text, [&](Json item) {
    backfill_course_name(item, course);
    // The status is set before the item goes into the list, so fitting measures and cuts the item
    // with its status included.
    apply_submission_status(item, statuses);
    assignments.push_back(std::move(item));
  });
  co_return assignments;
}

// The course's grade records; the course takes the published grade of its first total.
boost::asio::awaitable<ListedGradeRecords> course_grades(MoodleClient& client, const std::string& token,
                                                         CourseView& view) {
  ListedGradeRecords grade_records;
  if (view.flags.grades) {
    Json params = Json::object();
    params["courseid"] = view.course_id;
    params["userid"] = view.userid;
    Result<Json> reply =
        co_await client.call(token, std::string(FN_GRADE_ITEMS), std::move(params), grade_reply_parts());
    if (reply) {
      // Failure leaves the records empty, so no published total is set below.
      grade_records = listed_course_grade_items(*reply, view.course);
    } else {
      view.failure_lines.push_back(section_failure(LABEL_GRADES, reply.error()));
    }
  }
  if (const std::optional<Json>& total = grade_records.first_total) {
    if (const Json* published = fields::find(*total, "published_grade")) {
      // The summary is built as an object, so a non-object here breaks an invariant.
      if (!view.course.is_object()) invariant_failure("course object");
      view.course["published_total"] = *published;
    }
  }
  co_return grade_records;
}

// The course's announcements, built only as far as fitting can keep them (the
// others measured), and at most MAX_RESOURCES resources.
struct CourseContent {
  BoundedItemList announcements = BoundedItemList::measuring_omitted();
  std::vector<Json> resources;
};

// The course's announcements and resources, from one course-contents reply.
boost::asio::awaitable<CourseContent> course_content(MoodleClient& client, const std::string& token,
                                                     CourseView& view) {
  std::optional<std::string> contents;
  // The contents call runs only under the resources flag, and the announcements below also need
  // its reply.
  if (view.flags.resources) {
    Json params = Json::object();
    params["courseid"] = view.course_id;
    Result<std::string> reply = co_await client.call_text(token, std::string(FN_COURSE_CONTENTS), std::move(params));
    if (reply) {
      contents = std::move(reply).value();
    } else {
      view.failure_lines.push_back(section_failure(LABEL_COURSE_CONTENT, reply.error()));
    }
  }
  CourseContent content;
  if (contents && view.flags.announcements) {
    co_await announcements_from_contents(client, token, *contents, *forum_discussions_function(view.offered),
                                         view.failure_lines, [&](std::string_view discussion, const Json& forum) {
                                           content.announcements.push_back(
                                               announcement_item(discussion_record(discussion), view.course, forum));
                                         });
  }
  // At most MAX_RESOURCES resources are kept, read from the same reply text as the announcements.
  if (contents && view.flags.resources) content.resources = resource_items(*contents, view.course, MAX_RESOURCES);
  co_return content;
}

// The payload, fitted to its size limit.
Json course_payload(const MoodleClient& client, CourseView& view, BoundedItemList assignments,
                    ListedGradeRecords grade_records, CourseContent content) {
  std::vector<std::string> failures = aggregate_failures(std::move(view.failure_lines));
  const SupportFlags& flags = view.flags;
  // Submission status gets no result entry of its own; its failures reach the aggregated failure
  // lines.
  Json section_results =
      build_course_section_results(flags.assignments, flags.grades, flags.announcements, flags.resources, failures);
  Json payload = Json::object();
  payload["version"] = SNAPSHOT_VERSION;
  payload["course"] = std::move(view.course);
  // The omitted counts and bytes are captured before the lists are taken out of their
  // BoundedItemLists.
  const OmittedCourseItems omitted_lists = {
      {std::string(section_name(Section::assignments)), {assignments.omitted(), assignments.omitted_bytes()}},
      {std::string(section_name(Section::announcements)),
       {content.announcements.omitted(), content.announcements.omitted_bytes()}}};
  payload["assignments"] = assignments.take_list();
  payload["grades"] = grade_records.listed.take_list();
  payload["announcements"] = content.announcements.take_list();
  payload["resources"] = json_list(std::move(content.resources));
  Json& supported = payload["supported"] = Json::object();
  // Each of the five sections gets a boolean, including the ones that made no call.
  for (const auto& [section, flag] : flags.by_section()) supported[std::string(section_name(section))] = flag;
  payload["section_results"] = std::move(section_results);
  Json& diagnostics = payload["diagnostics"] = Json::object();
  diagnostics["lms_call_count"] = client.lms_call_count();
  diagnostics["retry_count"] = client.retry_count();
  diagnostics["protocol_version"] = PROTOCOL_VERSION;
  // For course 42 this gives "/course/view.php?id=42".
  payload["destination"] = std::string(COURSE_PAGE_PATH) + std::to_string(view.course_id);
  payload["failures"] = Json(failures);
  // The grades' omitted count is passed apart from the two measured lists, which also carry
  // omitted bytes.
  fit_course_payload(payload, grade_records.listed.omitted(), omitted_lists);
  return payload;
}

}  // namespace

boost::asio::awaitable<Result<Json>> load_course(MoodleClient& client, std::string token, std::int64_t course_id) {
  // Zero and negative ids are refused before the budget starts or any call is made.
  if (course_id <= 0) co_return unexpected(CoreError::invalid_input("course_id must be positive"));
  // The budget starts before the site context is read, so those calls count against the 12
  // attempts.
  client.begin_budget(COURSE_VIEW_ATTEMPTS, COURSE_VIEW_BUDGET_DURATION);
  Result<CourseView> started = co_await start_course_view(client, token, course_id);
  if (!started) co_return unexpected(std::move(started).error());
  CourseView& view = *started;
  BoundedItemList assignments = co_await course_assignments(client, token, view);
  // Grades run before content and payload so that published_total is already in view.course when
  // they copy it.
  ListedGradeRecords grade_records = co_await course_grades(client, token, view);
  CourseContent content = co_await course_content(client, token, view);
  // The view is passed by reference because the payload moves its course and failure lines out of
  // it.
  co_return course_payload(client, view, std::move(assignments), std::move(grade_records), std::move(content));
}

}  // namespace orvo
