// The basic URL parser of the URL Standard (without state override) and the
// URL serializer.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/url/host.hpp"
#include "platform/url/parse_failure.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/scheme.hpp"
#include "platform/url/url.hpp"
#include "platform/url/utf8.hpp"

namespace orvo::url {
namespace {

constexpr int END_OF_INPUT = -1;
constexpr std::uint32_t MAX_PORT = 65535;
// Offsets into href are 32-bit.
constexpr std::size_t MAX_HREF_BYTES = std::numeric_limits<std::uint32_t>::max() - 1;

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// A URL under construction. The path is kept serialised: each segment preceded
// by "/" (an empty list is the empty text), or the opaque path itself.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
  std::optional<std::uint16_t> port;
  bool has_host = false;
  bool opaque_path = false;
  bool has_query = false;
  bool has_fragment = false;
  bool special = false;

  std::string_view first_segment() const {
    if (path.empty()) return {};
    std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  bool path_has_one_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }

  void shorten_path() {
    if (scheme == "file" && path_has_one_segment() && is_normalized_windows_drive_letter(first_segment())) return;
    std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
  }
};

// Strips leading and trailing C0 controls and spaces, drops tabs and line
// breaks, and replaces invalid UTF-8.
std::string_view preprocess(std::string_view input, std::string& storage) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  bool has_tab_or_newline = false;
  bool ascii = true;
  for (char c : input) {
    has_tab_or_newline = has_tab_or_newline || c == '\t' || c == '\n' || c == '\r';
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  bool valid = ascii || is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return input;
  std::string kept;
  kept.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  }
  storage = valid ? std::move(kept) : replace_invalid_utf8(kept);
  return storage;
}

}  // namespace

class Parser {
 public:
  static Expected<Url, std::string> parse(std::string_view raw_input, const Url* base) {
    std::string storage;
    Parser parser(preprocess(raw_input, storage), base);
    if (auto failure = parser.run()) return unexpected(std::string(describe(*failure)));
    return parser.serialize();
  }

 private:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[i])
                                                                     : END_OF_INPUT;
  }
  std::string_view remaining() const {
    std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    std::size_t here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? input_.substr(here) : std::string_view();
  }

  void copy_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    url_.has_host = base_->has_host();
    url_.host = base_->host();
    url_.port = base_->port();
  }
  void copy_base_path_and_query() {
    url_.path = base_->pathname();
    url_.has_query = base_->has_query();
    url_.query = base_->query();
  }
  // Moves to `next`, which then sees the current code point again.
  void reprocess_in(State next) {
    state_ = next;
    --pointer_;
  }
  std::optional<ParseFailure> set_host_from_buffer() {
    auto host = parse_host(buffer_, !url_.special);
    if (!host) return host.error();
    url_.host = std::move(host).value();
    url_.has_host = true;
    buffer_.clear();
    return std::nullopt;
  }
  // Appends the byte at the pointer and those after it up to (not including)
  // the first one for which `stops` holds, encoded with `set` (or as they are
  // when `set` is none), and leaves the pointer on the last byte appended.
  template <class Stops>
  void append_run(std::string& out, Stops stops, std::optional<EncodeSet> set) {
    std::size_t start = static_cast<std::size_t>(pointer_);
    std::size_t end = start + 1;
    while (end < input_.size() && !stops(input_[end])) ++end;
    std::string_view run = input_.substr(start, end - start);
    if (set) {
      append_percent_encoded(out, run, *set);
    } else {
      out.append(run);
    }
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  bool ends_authority(char c) const {
    return c == '/' || c == '?' || c == '#' || (url_.special && c == '\\');
  }
  void drop_query() {
    url_.has_query = false;
    url_.query.clear();
  }
  void begin_query() {
    url_.has_query = true;
    url_.query.clear();
    state_ = State::Query;
  }
  void begin_fragment() {
    url_.has_fragment = true;
    url_.fragment.clear();
    state_ = State::Fragment;
  }

  std::optional<ParseFailure> run();
  std::optional<ParseFailure> step(int c);
  Expected<Url, std::string> serialize() const;

  std::string_view input_;
  const Url* base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<ParseFailure> Parser::run() {
  const auto end = static_cast<std::ptrdiff_t>(input_.size());
  while (true) {
    if (auto failure = step(at(pointer_))) return failure;
    if (pointer_ >= end) return std::nullopt;
    ++pointer_;
  }
}

std::optional<ParseFailure> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(c));
        state_ = State::Scheme;
      } else {
        reprocess_in(State::NoScheme);
      }
      return std::nullopt;

    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(c));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        url_.special = is_special_scheme(url_.scheme);
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (url_.special && base_ != nullptr && base_->scheme() == url_.scheme) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (url_.special) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::PathOrAuthority;
          ++pointer_;
        } else {
          url_.opaque_path = true;
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
      }
      return std::nullopt;

    case State::NoScheme:
      if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
        return ParseFailure::MissingSchemeNonRelativeUrl;
      }
      if (base_->has_opaque_path()) {
        url_.scheme = base_->scheme();
        url_.special = base_->is_special();
        url_.opaque_path = true;
        copy_base_path_and_query();
        begin_fragment();
      } else if (base_->scheme() != "file") {
        reprocess_in(State::Relative);
      } else {
        reprocess_in(State::File);
      }
      return std::nullopt;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        reprocess_in(State::Relative);
      }
      return std::nullopt;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::Relative:
      url_.scheme = base_->scheme();
      url_.special = base_->is_special();
      if (c == '/' || (url_.special && c == '\\')) {
        state_ = State::RelativeSlash;
        return std::nullopt;
      }
      copy_base_authority();
      copy_base_path_and_query();
      if (c == '?') {
        begin_query();
      } else if (c == '#') {
        begin_fragment();
      } else if (c != END_OF_INPUT) {
        drop_query();
        url_.shorten_path();
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::RelativeSlash:
      if (url_.special && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_base_authority();
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        reprocess_in(State::Authority);
      }
      return std::nullopt;

    case State::Authority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_percent_encoded(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                                 EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == END_OF_INPUT || ends_authority(static_cast<char>(c))) {
        if (at_sign_seen_ && buffer_.empty()) return ParseFailure::HostMissing;
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        append_run(buffer_, [this](char b) { return b == '@' || ends_authority(b); }, std::nullopt);
      }
      return std::nullopt;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return ParseFailure::HostMissing;
        if (auto failure = set_host_from_buffer()) return failure;
        state_ = State::Port;
      } else if (c == END_OF_INPUT || ends_authority(static_cast<char>(c))) {
        --pointer_;
        if (url_.special && buffer_.empty()) return ParseFailure::HostMissing;
        if (auto failure = set_host_from_buffer()) return failure;
        state_ = State::PathStart;
      } else if (c == '[' || c == ']') {
        inside_brackets_ = c == '[';
        buffer_.push_back(static_cast<char>(c));
      } else {
        append_run(buffer_, [this](char b) { return b == ':' || b == '[' || b == ']' || ends_authority(b); },
                   std::nullopt);
      }
      return std::nullopt;

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
      } else if (c == END_OF_INPUT || ends_authority(static_cast<char>(c))) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > MAX_PORT) return ParseFailure::PortOutOfRange;
          }
          auto default_port = default_port_of(url_.scheme);
          if (default_port && *default_port == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        reprocess_in(State::PathStart);
      } else {
        return ParseFailure::PortInvalid;
      }
      return std::nullopt;

    case State::File:
      url_.scheme = "file";
      url_.special = true;
      url_.has_host = true;
      url_.host.clear();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ != nullptr && base_->scheme() == "file") {
        url_.host = base_->host();
        copy_base_path_and_query();
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != END_OF_INPUT) {
          drop_query();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            url_.shorten_path();
          } else {
            url_.path.clear();
          }
          reprocess_in(State::Path);
        }
      } else {
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ != nullptr && base_->scheme() == "file") {
          url_.host = base_->host();
          std::string_view base_path = base_->pathname();
          std::size_t end = base_path.find('/', 1);
          std::string_view base_first = base_path.empty() ? std::string_view()
                                                          : base_path.substr(1, end == std::string_view::npos
                                                                                    ? std::string_view::npos
                                                                                    : end - 1);
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_path.empty() &&
              is_normalized_windows_drive_letter(base_first)) {
            url_.path += '/';
            url_.path += base_first;
          }
        }
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::FileHost:
      if (c == END_OF_INPUT || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host.clear();
          state_ = State::PathStart;
        } else {
          if (auto failure = set_host_from_buffer()) return failure;
          if (url_.host == "localhost") url_.host.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return std::nullopt;

    case State::PathStart:
      if (url_.special) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        begin_query();
      } else if (c == '#') {
        begin_fragment();
      } else if (c != END_OF_INPUT) {
        state_ = State::Path;
        if (c != '/') --pointer_;
      }
      return std::nullopt;

    case State::Path: {
      bool slash = c == '/' || (url_.special && c == '\\');
      if (c == END_OF_INPUT || slash || c == '?' || c == '#') {
        if (is_double_dot_segment(buffer_)) {
          url_.shorten_path();
          if (!slash) url_.path += '/';
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) url_.path += '/';
        } else {
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path += '/';
          url_.path += buffer_;
        }
        buffer_.clear();
        if (c == '?') begin_query();
        if (c == '#') begin_fragment();
      } else {
        append_run(buffer_, [this](char b) { return b == '/' || b == '?' || b == '#' || (url_.special && b == '\\'); },
                   EncodeSet::Path);
      }
      return std::nullopt;
    }

    case State::OpaquePath:
      if (c == '?') {
        begin_query();
      } else if (c == '#') {
        begin_fragment();
      } else if (c != END_OF_INPUT) {
        append_run(url_.path, [](char b) { return b == '?' || b == '#'; }, EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query: {
      // The query runs to "#" or the end; it is encoded in one go.
      std::size_t start = static_cast<std::size_t>(pointer_);
      std::size_t end = start <= input_.size() ? input_.find('#', start) : std::string_view::npos;
      if (end == std::string_view::npos) end = input_.size();
      if (start < end) {
        append_percent_encoded(url_.query, input_.substr(start, end - start),
                               url_.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      pointer_ = static_cast<std::ptrdiff_t>(end);
      if (end < input_.size()) begin_fragment();
      return std::nullopt;
    }

    case State::Fragment: {
      std::size_t start = static_cast<std::size_t>(pointer_);
      if (start < input_.size()) append_percent_encoded(url_.fragment, input_.substr(start), EncodeSet::Fragment);
      pointer_ = static_cast<std::ptrdiff_t>(input_.size());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Expected<Url, std::string> Parser::serialize() const {
  constexpr std::uint32_t NONE = Url::NO_OFFSET;
  Url out;
  std::string& h = out.href_;
  h.reserve(url_.scheme.size() + url_.username.size() + url_.password.size() + url_.host.size() +
            url_.path.size() + url_.query.size() + url_.fragment.size() + 16);
  auto here = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h += url_.scheme;
  out.scheme_end_ = here();
  h += ':';
  if (url_.has_host) {
    h += "//";
    out.username_start_ = here();
    h += url_.username;
    out.username_end_ = here();
    if (!url_.password.empty()) h += ':';
    out.password_start_ = here();
    h += url_.password;
    out.password_end_ = here();
    if (!url_.username.empty() || !url_.password.empty()) h += '@';
    out.host_start_ = here();
    h += url_.host;
    out.host_end_ = here();
    if (url_.port) {
      h += ':';
      h += std::to_string(*url_.port);
    }
  } else {
    out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ = here();
    out.host_start_ = out.host_end_ = here();
    if (!url_.opaque_path && url_.path.starts_with("//")) h += "/.";
  }
  out.path_start_ = here();
  h += url_.path;
  out.query_start_ = NONE;
  if (url_.has_query) {
    out.query_start_ = here();
    h += '?';
    h += url_.query;
  }
  out.fragment_start_ = NONE;
  if (url_.has_fragment) {
    out.fragment_start_ = here();
    h += '#';
    h += url_.fragment;
  }
  if (h.size() > MAX_HREF_BYTES) return unexpected(std::string(describe(ParseFailure::TooLong)));
  out.port_ = url_.port;
  out.has_host_ = url_.has_host;
  out.opaque_path_ = url_.opaque_path;
  out.special_ = url_.special;
  return out;
}

Expected<Url, std::string> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

}  // namespace orvo::url
