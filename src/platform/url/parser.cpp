// The basic URL parser of the URL Standard (without state override) and the
// URL serializer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/text.hpp"
#include "platform/url/host.hpp"
#include "platform/url/parse_failure.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/scheme.hpp"
#include "platform/url/url.hpp"
#include "platform/url/utf8.hpp"

namespace orvo::url {
namespace {

// at() yields bytes as 0 to 255, so -1 cannot clash with any byte; each state compares c with it
// to handle the end of the input.
constexpr int END_OF_INPUT = -1;
// The Port state compares against this after every digit, so the value in a uint32 stays below
// 655360 and cannot overflow.
constexpr std::uint32_t MAX_PORT = 65535;
// Offsets into href are 32-bit.
constexpr std::size_t MAX_HREF_BYTES = std::numeric_limits<std::uint32_t>::max() - 1;

// step() dispatches on these states. A state leaves pointer_ on the last byte it consumed, and
// run() then advances by one.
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


// Also matches the percent-encoded form in any case. '%' is not in the Path set, so "%2E" in a
// segment buffer survives the encoding to be seen here.
bool is_single_dot_segment(std::string_view s) { return s == "." || text::equals_ignoring_ascii_case(s, "%2e"); }

// For example ".%2E", "%2e." and "%2E%2e" all count as "..", so each one removes a segment.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::equals_ignoring_ascii_case(s, ".%2e") || text::equals_ignoring_ascii_case(s, "%2e.") ||
         text::equals_ignoring_ascii_case(s, "%2e%2e");
}

// Accepts "|" as well as ":" after the letter. The Path state rewrites "|" to ":" for the first
// segment of a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// A drive letter only counts when it is the whole text or is followed by a slash, backslash, "?"
// or "#". For example "c:x" does not count.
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
  // The query and fragment are the last components, written straight into
  // the serialisation: the query either copied from the base (already
  // encoded) or a run of the input still to be encoded; the fragment always
  // a run of the input.
  std::string_view query;
  // When true, serialize() percent-encodes the query. When false, it was copied from the base and
  // is written as is.
  bool query_from_input = false;
  std::string_view fragment;
  // Empty when no port was given or the given port equals the scheme's default.
  std::optional<std::uint16_t> port;
  // Separates an empty host from no host. File URLs always set it, even with an empty host, and so
  // serialise with "//".
  bool has_host = false;
  // When set, path is the raw opaque text, not "/"-prefixed segments, and serialize() never adds
  // "/." for it.
  bool opaque_path = false;
  bool has_query = false;
  bool has_fragment = false;
  bool special = false;

  // Drops the last segment: "/a/b" becomes "/a", "/a" becomes "", and "" stays "". A file path of
  // exactly "/C:" is kept whole.
  void shorten_path() {
    // A file path that is only a drive letter keeps it.
    if (scheme == "file" && path.size() == 3 && is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
  }
};

// True when every byte is from 0x20 to 0x7F, checked eight bytes at a time:
// then there is no tab, line break or non-ASCII byte to deal with.
bool all_printable_ascii(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t i = 0;
  // A borrow between bytes can only start at a byte below 0x20, which already fails. So a block
  // passes exactly when every byte is in range, whatever the byte order.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, sizeof block);
    // A byte below 0x20 wraps when 0x20 is taken from it; a byte at or above
    // 0x80 has its high bit set already.
    if (((block - 0x20 * ONES) | block) & HIGH_BITS) return false;
  }
  // The tail of fewer than eight bytes is checked one byte at a time.
  for (; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x80) return false;
  }
  return true;
}

// Strips leading and trailing C0 controls and spaces, drops tabs and line
// breaks, and replaces invalid UTF-8.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // Stripping treats every byte up to 0x20 as a control or space, so runs of these are trimmed at
  // both ends.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  // Most inputs take this path and are returned as a view with no copy.
  if (all_printable_ascii(input)) return input;
  unsigned tabs_or_newlines = 0;
  unsigned high_bits = 0;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    // Marks tab, line feed and carriage return without branching. Other C0 controls left in the
    // middle are kept.
    tabs_or_newlines |= static_cast<unsigned>(byte == '\t') | static_cast<unsigned>(byte == '\n') |
                        static_cast<unsigned>(byte == '\r');
    high_bits |= byte;
  }
  bool has_tab_or_newline = tabs_or_newlines != 0;
  // The UTF-8 check only runs when some byte has its high bit set.
  bool valid = (high_bits & 0x80) == 0 || is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return input;
  std::string kept;
  kept.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  }
  // Tabs and line breaks are removed before invalid UTF-8 is replaced, so the replacement sees the
  // joined bytes.
  storage = valid ? std::move(kept) : replace_invalid_utf8(kept);
  // The returned view points into storage, so the caller must keep storage alive for as long as
  // the view is used.
  return storage;
}

}  // namespace

// Runs the state machine over the preprocessed input into a Record, then writes the Record out as
// one href with component offsets. Some Record fields are views into the input, so serialize()
// must run before the input storage is released.
class Parser {
 public:
  static Expected<Url, std::string> parse(std::string_view raw_input, const Url* base) {
    std::string storage;
    // storage lives until parse returns. serialize() copies the query and fragment views, which
    // may point into it, before that.
    Parser parser(preprocess(raw_input, storage), base);
    if (auto failure = parser.run()) return unexpected(std::string(describe(*failure)));
    return parser.serialize();
  }

 private:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  // Any index before 0 or from the size onward reads as END_OF_INPUT. This is why pointer_ may sit
  // at -1 or at the size.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[i])
                                                                     : END_OF_INPUT;
  }
  // The bytes after the pointer, used to look ahead for a second slash.
  std::string_view remaining() const {
    std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  // The bytes from the pointer on, used to test for a drive letter at the current byte.
  std::string_view from_pointer() const {
    std::size_t here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? input_.substr(here) : std::string_view();
  }

  // Copies the base's serialised, already encoded credentials and host. The base must not be null.
  void copy_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    url_.has_host = base_->has_host();
    url_.host = base_->host();
    url_.port = base_->port();
  }
  // The base's query is already encoded, so query_from_input is cleared to keep serialize() from
  // encoding it again.
  void copy_base_path_and_query() {
    url_.path = base_->pathname();
    url_.has_query = base_->has_query();
    url_.query = base_->query();
    url_.query_from_input = false;
  }
  // Moves to `next`, which then sees the current code point again.
  void reprocess_in(State next) {
    state_ = next;
    --pointer_;
  }
  // Moves the pointer over the bytes after it up to (not including) the
  // first one for which `stops` holds.
  template <class Stops>
  void skip_run(Stops stops) {
    // Leaves pointer_ on the last byte before the stop byte, so the increment in run() lands on
    // it. For "abc/d" with pointer_ at 0, end is 3 and pointer_ becomes 2.
    std::size_t end = static_cast<std::size_t>(pointer_) + 1;
    while (end < input_.size() && !stops(input_[end])) ++end;
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  // Appends the byte at the pointer and those that skip_run passes over,
  // encoded with `set`.
  template <class Stops>
  void append_run(std::string& out, Stops stops, EncodeSet set) {
    // Encodes a whole run in one call rather than one call per byte.
    const auto start = static_cast<std::size_t>(pointer_);
    skip_run(stops);
    append_percent_encoded(out, input_.substr(start, static_cast<std::size_t>(pointer_) + 1 - start), set);
  }
  std::optional<ParseFailure> set_host(std::string_view text) {
    // The host text is still raw input here. parse_host gets it along with whether the scheme is
    // not special.
    auto host = parse_host(text, !url_.special);
    if (!host) return host.error();
    url_.host = std::move(host).value();
    url_.has_host = true;
    return std::nullopt;
  }
  // A backslash ends the authority only for special schemes.
  bool ends_authority(char c) const {
    return c == '/' || c == '?' || c == '#' || (url_.special && c == '\\');
  }
  void drop_query() {
    url_.has_query = false;
    url_.query = {};
  }
  // Takes the query from the input, replacing any query copied from the base.
  void begin_query() {
    url_.has_query = true;
    url_.query = {};
    url_.query_from_input = true;
    state_ = State::Query;
  }
  void begin_fragment() {
    url_.has_fragment = true;
    url_.fragment = {};
    state_ = State::Fragment;
  }

  std::optional<ParseFailure> run();
  std::optional<ParseFailure> step(int c);
  Expected<Url, std::string> serialize() const;

  std::string_view input_;
  const Url* base_;
  Record url_;
  State state_ = State::SchemeStart;
  // Shared scratch for the scheme, port digits, file host and the current path segment. Each user
  // clears it when done.
  std::string buffer_;
  // Signed because the Scheme state restarts the parse by setting it to -1.
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  // While inside "[...]", a ":" belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Once set, text before a later "@" goes to the password.
  bool password_token_seen_ = false;
  // npos until the Authority state first runs. After each "@" it moves past that "@".
  std::size_t authority_start_ = std::string_view::npos;
  std::size_t host_start_ = std::string_view::npos;
};

// Calls step once with END_OF_INPUT when pointer_ reaches the size. A state that then backs the
// pointer up lets the next state see the end as well.
std::optional<ParseFailure> Parser::run() {
  const auto end = static_cast<std::ptrdiff_t>(input_.size());
  while (true) {
    if (auto failure = step(at(pointer_))) return failure;
    // Stops after END_OF_INPUT has been handled and the pointer was not moved back.
    if (pointer_ >= end) return std::nullopt;
    ++pointer_;
  }
}

std::optional<ParseFailure> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      // The scheme is lower-cased as it is collected, so "HTTP:" gives "http".
      if (text::is_ascii_alpha(c)) {
        buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
        state_ = State::Scheme;
      } else {
        reprocess_in(State::NoScheme);
      }
      return std::nullopt;

    case State::Scheme:
      if (text::is_ascii_alpha(c) || text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        url_.special = is_special_scheme(url_.scheme);
        // A file URL goes to File whatever the base. A special scheme equal to the base's scheme
        // may still be relative, as in "http:x" against an http base.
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
          // With no slash after the colon, as in "mailto:a", everything up to "?" or "#" is the
          // path text.
          url_.opaque_path = true;
          state_ = State::OpaquePath;
        }
      } else {
        // A byte outside the scheme grammar, or the end, means there was no scheme. Parsing
        // restarts at byte 0, since run() increments -1 to 0.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
      }
      return std::nullopt;

    case State::NoScheme:
      // Without a scheme, a base is needed. A base with an opaque path only accepts a lone
      // fragment such as "#x".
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
      // The authority is not copied yet, since a following "//" replaces it.
      url_.scheme = base_->scheme();
      url_.special = base_->is_special();
      if (c == '/' || (url_.special && c == '\\')) {
        state_ = State::RelativeSlash;
        return std::nullopt;
      }
      copy_base_authority();
      copy_base_path_and_query();
      // A "#" keeps the base query. END_OF_INPUT keeps the base path and query unchanged.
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
        // One leading slash: the base authority is kept, the path starts empty, and Path rebuilds
        // it from this byte.
        copy_base_authority();
        reprocess_in(State::Path);
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      // With "//" the pointer moves onto the second slash. Otherwise it steps back so the next
      // state re-reads c.
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      // Any number of slashes and backslashes before the authority are skipped.
      if (c != '/' && c != '\\') {
        reprocess_in(State::Authority);
      }
      return std::nullopt;

    case State::Authority: {
      // The text since the last "@" (or the authority's start) is a run of the input.
      if (authority_start_ == std::string_view::npos) authority_start_ = static_cast<std::size_t>(pointer_);
      const auto here = std::min(static_cast<std::size_t>(pointer_), input_.size());
      const std::string_view text = input_.substr(authority_start_, here - authority_start_);
      if (c == '@') {
        // An earlier "@" belongs to the user info, encoded.
        if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username) += "%40";
        at_sign_seen_ = true;
        std::string_view rest = text;
        if (!password_token_seen_) {
          // Only the first ":" of the first chunk splits the username from the password. Later
          // colons are encoded into the password.
          std::size_t colon = rest.find(':');
          append_percent_encoded(url_.username, rest.substr(0, colon), EncodeSet::Userinfo);
          rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
          password_token_seen_ = colon != std::string_view::npos;
        }
        append_percent_encoded(url_.password, rest, EncodeSet::Userinfo);
        authority_start_ = here + 1;
      } else if (c == END_OF_INPUT || ends_authority(static_cast<char>(c))) {
        if (at_sign_seen_ && text.empty()) return ParseFailure::HostMissing;
        // Rewinds to just after the last "@" (or the authority's start), so the Host state rescans
        // only the host and port.
        pointer_ = static_cast<std::ptrdiff_t>(authority_start_) - 1;
        state_ = State::Host;
      } else {
        skip_run([this](char b) { return b == '@' || ends_authority(b); });
      }
      return std::nullopt;
    }

    case State::Host: {
      // The host is the run of input from the first byte this state sees.
      if (host_start_ == std::string_view::npos) host_start_ = static_cast<std::size_t>(pointer_);
      const auto host_end = std::min(static_cast<std::size_t>(pointer_), input_.size());
      const std::string_view host = input_.substr(host_start_, host_end - host_start_);
      if (c == ':' && !inside_brackets_) {
        if (host.empty()) return ParseFailure::HostMissing;
        if (auto failure = set_host(host)) return failure;
        state_ = State::Port;
      } else if (c == END_OF_INPUT || ends_authority(static_cast<char>(c))) {
        // Steps back so PathStart sees the delimiter. A non-special URL may have an empty host,
        // which is passed to set_host as is.
        --pointer_;
        if (url_.special && host.empty()) return ParseFailure::HostMissing;
        if (auto failure = set_host(host)) return failure;
        state_ = State::PathStart;
      } else if (c == '[' || c == ']') {
        // Tracked only to decide whether ":" starts the port.
        inside_brackets_ = c == '[';
      } else {
        // The run stops at every byte this state treats specially.
        skip_run([this](char b) { return b == ':' || b == '[' || b == ']' || ends_authority(b); });
      }
      return std::nullopt;
    }

    case State::Port:
      if (text::is_ascii_digit(c)) {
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
        // Any byte other than a digit or a delimiter fails, so "h:8a" is rejected.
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
          // Input that starts with its own drive letter replaces the base path. Any other input
          // shortens the base path like a relative reference.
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
          // base_first is the base's first path segment, without its leading "/".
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
        // Steps back so the next state re-reads the delimiter.
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host.clear();
          state_ = State::PathStart;
        } else {
          if (auto failure = set_host(buffer_)) return failure;
          buffer_.clear();
          // The host "localhost" is stored as empty.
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
        // A non-special URL keeps one leading "/" as the segment separator, without adding an
        // empty segment.
        if (c != '/') --pointer_;
      }
      return std::nullopt;

    case State::Path: {
      bool slash = c == '/' || (url_.special && c == '\\');
      if (c == END_OF_INPUT || slash || c == '?' || c == '#') {
        // For "/a/b/..", END_OF_INPUT shortens to "/a" and then adds "/", giving "/a/". A "?" or
        // "#" after ".." does the same.
        if (is_double_dot_segment(buffer_)) {
          url_.shorten_path();
          if (!slash) url_.path += '/';
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) url_.path += '/';
        } else {
          // The first segment of a file path turns "c|" into "c:".
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path += '/';
          url_.path += buffer_;
        }
        buffer_.clear();
        // The segment is flushed before the query or fragment starts, so both "?" and "#" end it.
        if (c == '?') begin_query();
        if (c == '#') begin_fragment();
      } else {
        // Collects the whole segment, encoded, in one call. The stop set matches the delimiters
        // tested above.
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
        // Opaque text is only encoded for C0 controls and non-ASCII bytes.
        append_run(url_.path, [](char b) { return b == '?' || b == '#'; }, EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query: {
      // The query runs to "#" or the end of the input.
      std::size_t start = static_cast<std::size_t>(pointer_);
      // Only the first "#" ends the query. A query of "?" alone is kept as present and empty.
      std::size_t end = start < input_.size() ? input_.find('#', start) : std::string_view::npos;
      if (end == std::string_view::npos) end = input_.size();
      if (start < end) url_.query = input_.substr(start, end - start);
      // Sets pointer_ on the "#", so run() then moves into the fragment, or on the size, which
      // ends the loop.
      pointer_ = static_cast<std::ptrdiff_t>(end);
      if (end < input_.size()) begin_fragment();
      return std::nullopt;
    }

    case State::Fragment: {
      std::size_t start = static_cast<std::size_t>(pointer_);
      // The fragment is the rest of the input, including any further "#".
      if (start < input_.size()) url_.fragment = input_.substr(start);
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
  // The extra 32 bytes leave room for delimiters and the port digits.
  h.reserve(url_.scheme.size() + url_.username.size() + url_.password.size() + url_.host.size() +
            url_.path.size() + url_.query.size() + url_.fragment.size() + 32);
  auto here = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h += url_.scheme;
  out.scheme_end_ = here();
  h += ':';
  if (url_.has_host) {
    h += "//";
    out.username_start_ = here();
    h += url_.username;
    out.username_end_ = here();
    // ":" is written only for a non-empty password, so password_start_ equals username_end_ when
    // there is none.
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
    // Without a host, a path starting with "//" would read as an authority, so "/." goes before
    // it. path_start_ is set after it, so pathname() gives back "//x" for "foo:/.//x".
    if (!url_.opaque_path && url_.path.starts_with("//")) h += "/.";
  }
  out.path_start_ = here();
  h += url_.path;
  out.query_start_ = NONE;
  if (url_.has_query) {
    out.query_start_ = here();
    h += '?';
    // Input queries are encoded here, with "'" also encoded for special schemes. Base queries are
    // already encoded and are copied as they are.
    if (url_.query_from_input) {
      append_percent_encoded(h, url_.query, url_.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    } else {
      h += url_.query;
    }
  }
  out.fragment_start_ = NONE;
  if (url_.has_fragment) {
    out.fragment_start_ = here();
    h += '#';
    append_percent_encoded(h, url_.fragment, EncodeSet::Fragment);
  }
  // Offsets are 32-bit and NO_OFFSET is the largest value, so an href of this size or more is
  // rejected. The offsets recorded above are then discarded.
  if (h.size() > MAX_HREF_BYTES) return unexpected(std::string(describe(ParseFailure::TooLong)));
  out.port_ = url_.port;
  out.has_host_ = url_.has_host;
  out.opaque_path_ = url_.opaque_path;
  out.special_ = url_.special;
  return out;
}

// Every URL is built through Parser, which fills the href and offsets that the accessors read.
Expected<Url, std::string> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

}  // namespace orvo::url
