/*
 * Turns a grade report reply (the items under usergrades[0].gradeitems) into grade records of two
 * shapes: course grade records with a report link, and published grade items built with item().
 * Hidden items are skipped. read_grade_item gathers each item's time, plain feedback, display
 * grade and id, which a per-course builder then shapes into a record. The full-list functions
 * build every record and then drop repeated entity keys. The listed functions drop repeats by key
 * before building, keep only the first total, and fill a BoundedItemList that may carry on from
 * earlier courses. The JsonParts tables name the reply fields that are read.
 */
#include "assembly/grades.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <unordered_set>

#include "assembly/item_fields.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"

namespace orvo {
namespace {

// The course's integer id is appended to this, so course 42 links to "...index.php?id=42".
constexpr std::string_view GRADE_REPORT_LINK = "/grade/report/user/index.php?id=";
// Used when itemname is absent, and in published items also when it is blank.
constexpr std::string_view DEFAULT_GRADE_TITLE = "Published grade";

using Parts = json::JsonParts;
// The fields read from each grade item (read_grade_item, is_hidden, the titles).
const Parts GRADE_ITEM_PARTS{Parts::Kind::Object,
                             {{"feedback", &json::WHOLE_JSON},
                              {"gradedategraded", &json::WHOLE_JSON},
                              {"gradeformatted", &json::WHOLE_JSON},
                              {"grademax", &json::WHOLE_JSON},
                              {"graderaw", &json::WHOLE_JSON},
                              {"hidden", &json::WHOLE_JSON},
                              {"id", &json::WHOLE_JSON},
                              {"itemname", &json::WHOLE_JSON},
                              {"itemtype", &json::WHOLE_JSON},
                              {"percentageformatted", &json::WHOLE_JSON}}};
// Nesting, from the outside in: reply object, then the usergrades array, then each user's object,
// then its gradeitems array, then each grade item object with the fields above.
const Parts GRADE_ITEMS_PARTS{Parts::Kind::Array, {}, &GRADE_ITEM_PARTS};
const Parts USER_GRADES_PARTS{Parts::Kind::Object, {{"gradeitems", &GRADE_ITEMS_PARTS}}};
// Only the first user's grades are read (grade_items_of).
const Parts USERS_PARTS{Parts::Kind::Array, {}, &USER_GRADES_PARTS, true};
const Parts GRADE_REPLY_PARTS{Parts::Kind::Object, {{"usergrades", &USERS_PARTS}}};

// The grade items: reply.usergrades[0].gradeitems, or none.
const Json* grade_items_of(const Json& reply) {
  const Json* users = fields::array_field(reply, "usergrades");
  // An empty usergrades array gives no items, so front() is never read on an empty array.
  if (!users || users->empty()) return nullptr;
  return fields::array_field(users->front(), "gradeitems");
}

// Only an integer hidden flag that is non-zero hides an item; a missing or non-integer flag counts
// as visible.
bool is_hidden(const Json& grade_item) {
  const auto flag = fields::integer_field(grade_item, "hidden");
  return flag && *flag != 0;
}

// Only an itemtype of exactly "course" marks the course total.
bool is_total_item(const Json& grade_item) {
  const std::string* type = fields::string_field(grade_item, "itemtype");
  return type && *type == "course";
}

// What both record shapes read from one visible grade item.
struct GradeValues {
  // time is null without gradedategraded, feedback is null unless plain_feedback gives text, and
  // grade may be null when no display text can be formed.
  bool is_total = false;
  Json time;
  Json feedback;
  Json grade;
  Json id;
};

GradeValues read_grade_item(const Json& grade_item) {
  GradeValues values;
  values.is_total = is_total_item(grade_item);
  const Json* graded = fields::find(grade_item, "gradedategraded");
  values.time = graded ? timestamp_value(*graded) : Json(nullptr);
  const std::string* feedback = fields::string_field(grade_item, "feedback");
  auto plain = feedback ? plain_feedback(*feedback) : std::nullopt;
  values.feedback = plain ? Json(*plain) : Json(nullptr);
  values.grade = normalized_grade_display(grade_item);
  values.id = fields::copy_or(grade_item, "id");
  return values;
}

// Builds one record per visible grade item and drops repeated keys.
template <class Build>
std::vector<Json> grade_records(const Json& reply, Build build) {
  // Every visible item is built first; deduplicate_grade_records then keeps the first record of
  // each entity key.
  std::vector<Json> records;
  const Json* items = grade_items_of(reply);
  if (!items) return records;
  for (const Json& grade_item : *items) {
    if (is_hidden(grade_item)) continue;
    records.push_back(build(grade_item, read_grade_item(grade_item)));
  }
  return deduplicate_grade_records(std::move(records));
}

// The same walk, building only the records that can be used: the first total
// and the listed records that fit. Every record of kind "grade" has the key
// `key_prefix` (the entity key up to the item id) and the item id's identifier,
// so repeated keys are dropped before anything is built.
template <class Build>
ListedGradeRecords listed_grade_records(const Json& reply, const std::string& key_prefix, Build build,
                                       BoundedItemList listed = BoundedItemList()) {
  ListedGradeRecords records;
  records.listed = std::move(listed);
  const Json* items = grade_items_of(reply);
  if (!items) return records;
  std::unordered_set<std::string> seen;
  std::string key = key_prefix;
  for (const Json& grade_item : *items) {
    if (is_hidden(grade_item)) continue;
    const Json* id = fields::find(grade_item, "id");
    // One key string is reused: it is cut back to the prefix and the item's identifier is appended
    // each time.
    key.resize(key_prefix.size());
    key += id ? value_identifier(*id) : value_identifier(Json(nullptr));
    // A repeated key is skipped before it is built, so it is neither listed nor passed to omit().
    if (!seen.insert(key).second) continue;
    // Totals never enter the list; only the first one is built, and later totals are dropped.
    if (is_total_item(grade_item)) {
      if (!records.first_total) records.first_total = build(grade_item, read_grade_item(grade_item));
    } else if (records.listed.full()) {
      records.listed.omit();
    } else {
      records.listed.push_back(build(grade_item, read_grade_item(grade_item)));
    }
  }
  return records;
}

// The entity key of a grade record up to the item id's identifier.
std::string grade_key_prefix(const Json& course_id) { return "grade:" + value_identifier(course_id) + ":"; }

// Builders of the two record shapes for one course.
auto course_grade_record_builder(const Json& course) {
  // A course without an integer id gets 0, so its link ends in "id=0".
  const std::int64_t number = fields::int_or_zero(fields::find(course, "id"));
  std::string link = std::string(GRADE_REPORT_LINK) + std::to_string(number);
  Json instructor = fields::copy_or(course, "instructor");
  // The captures are copies, so the builder does not refer back to `course` after it is made.
  return [number, link = std::move(link), instructor = std::move(instructor)](const Json& grade_item,
                                                                              GradeValues values) {
    Json record = Json::object();
    record["destination"] = link;
    record["entity_key"] = entity_key("grade", values.id, Json(number), link);
    record["feedback"] = std::move(values.feedback);
    record["id"] = std::move(values.id);
    record["instructor"] = instructor;
    record["is_total"] = values.is_total;
    record["published_grade"] = std::move(values.grade);
    record["timestamp"] = std::move(values.time);
    record["title"] = fields::copy_or(grade_item, "itemname", DEFAULT_GRADE_TITLE);
    return record;
  };
}

// The course's id, name and instructor are copied into the builder, each null when the course
// lacks it.
auto published_grade_item_builder(const Json& course) {
  return [course_id = fields::copy_or(course, "id"), course_name = fields::copy_or(course, "name"),
          instructor = fields::copy_or(course, "instructor")](const Json& grade_item, GradeValues values) {
    const std::string* name = fields::string_field(grade_item, "itemname");
    Json title = name && !text::is_blank(*name) ? Json(*name) : Json(DEFAULT_GRADE_TITLE);
    Json record = item(std::move(values.id), "grade", std::move(title), course_id, course_name,
                       std::move(values.time), "");
    // The grade is copied into detail before it is moved into published_total, so this order keeps
    // both set.
    record["detail"] = values.grade;
    record["excerpt"] = std::move(values.feedback);
    record["instructor"] = instructor;
    record["is_total"] = values.is_total;
    record["published_total"] = std::move(values.grade);
    return record;
  };
}

// The text is already trimmed. It matches empty, "-", "na" or "n/a" in any case, and the two dash
// characters.
bool is_placeholder(std::string_view trimmed) {
  const std::string lower = text::ascii_lower(trimmed);
  return lower.empty() || lower == "-" || lower == "na" || lower == "n/a" || lower == "\u2013" || lower == "\u2014";
}

// A formatted grade text when it is a string that is not a placeholder.
std::optional<std::string> formatted_text(const Json& grade_item, std::string_view key) {
  // A non-string field gives nothing; otherwise the text is trimmed, so " 85.00 " gives "85.00"
  // and " N/A " gives nothing.
  const std::string* text = fields::string_field(grade_item, key);
  if (!text) return std::nullopt;
  std::string_view trimmed = text::trim(*text);
  if (is_placeholder(trimmed)) return std::nullopt;
  return std::string(trimmed);
}


// Whether `text` is a decimal floating-point number: [sign] digits with at
// most one point and at least one digit, then an optional exponent.
bool is_decimal_number(std::string_view text) {
  // Examples: "+1.5e-3", "5." and ".5" pass. "." has no digit and "1e" has no exponent digit.
  // "1.2.3" stops at its second point, so the text is not used up.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text::is_ascii_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < text.size() && text::is_ascii_digit(text[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// Whether a decimal number (checked by is_decimal_number) has a finite double value.
bool is_finite_decimal(std::string_view text) {
  // std::from_chars takes no leading '+', so it is removed here; is_decimal_number allowed it.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc()) return std::isfinite(value);
  // Any error other than out of range counts as not finite.
  if (error != std::errc::result_out_of_range) return false;
  // Out of range is either an overflow (not finite) or an underflow towards
  // zero (finite): tell them apart by the decimal magnitude of the number.
  std::size_t e = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp_text = digits.substr(e + 1);
    bool negative = !exp_text.empty() && exp_text.front() == '-';
    if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+')) exp_text.remove_prefix(1);
    // The exponent is capped at 1e9 so that it cannot overflow while digits are added.
    for (char c : exp_text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // Position of the first significant digit relative to the decimal point.
  long long magnitude = 0;
  std::size_t point = mantissa.find('.');
  std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa without a non-zero digit is zero whatever its exponent, so it is finite.
  if (first == std::string_view::npos) return true;
  magnitude = first < integer_digits ? static_cast<long long>(integer_digits - first)
                                     : -static_cast<long long>(first - integer_digits - 1);
  return magnitude + exponent <= 0;
}

}  // namespace

// Passed to the client with FN_GRADE_ITEMS calls, so that only the fields in these tables are read
// from the reply.
const json::JsonParts& grade_reply_parts() { return GRADE_REPLY_PARTS; }

std::vector<Json> course_grade_items(const Json& reply, const Json& course) {
  return grade_records(reply, course_grade_record_builder(course));
}

std::vector<Json> published_grade_items(const Json& reply, const Json& course) {
  return grade_records(reply, published_grade_item_builder(course));
}

// The key prefix uses the course's integer id (0 without one), while listed_published_grade_items
// below uses the id value as it stands.
ListedGradeRecords listed_course_grade_items(const Json& reply, const Json& course) {
  const Json number(fields::int_or_zero(fields::find(course, "id")));
  return listed_grade_records(reply, grade_key_prefix(number), course_grade_record_builder(course));
}

// `listed` may already hold records of earlier courses, so one bounded list can be filled across
// courses in order.
ListedGradeRecords listed_published_grade_items(const Json& reply, const Json& course, BoundedItemList listed) {
  return listed_grade_records(reply, grade_key_prefix(fields::copy_or(course, "id")),
                              published_grade_item_builder(course), std::move(listed));
}

// Order is kept. Records whose entity_key is missing, not a string or empty are always kept; of
// each repeated key, only the first is kept.
std::vector<Json> deduplicate_grade_records(std::vector<Json> records) {
  std::set<std::string, std::less<>> seen;
  std::vector<Json> kept;
  kept.reserve(records.size());
  for (Json& record : records) {
    const std::string* key = fields::string_field(record, "entity_key");
    if (key && !key->empty() && !seen.insert(*key).second) continue;
    kept.push_back(std::move(record));
  }
  return kept;
}

// The first usable source wins: gradeformatted, then percentageformatted, then the raw grade. For
// example, a raw "8" with max "10" gives "8 / 10", a raw grade alone gives "8", and no usable
// source gives null.
Json normalized_grade_display(const Json& grade_item) {
  if (auto text = formatted_text(grade_item, "gradeformatted")) return *text;
  if (auto text = formatted_text(grade_item, "percentageformatted")) return *text;
  auto raw = numeric_grade_text(fields::find(grade_item, "graderaw"));
  if (!raw) return nullptr;
  auto max = numeric_grade_text(fields::find(grade_item, "grademax"));
  if (!max) return *raw;
  return *raw + " / " + *max;
}

std::optional<std::string> numeric_grade_text(const Json* value) {
  if (!value) return std::nullopt;
  // A Json float can hold NaN or infinity; such a value gives no text.
  if (value->is_number_float() && !std::isfinite(value->get<double>())) return std::nullopt;
  if (value->is_number()) return json::to_text(*value);
  if (!value->is_string()) return std::nullopt;
  // Strings are trimmed and must be finite decimals, so " 7.5 " gives "7.5", while "1e999" and
  // "abc" give nothing; other types give nothing too.
  std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
  if (!is_decimal_number(trimmed) || !is_finite_decimal(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace orvo
