// The WHATWG basic URL parser, writing the serialised address as it goes.
//
// The state machine keeps the standard's state names. Instead of collecting components in
// separate buffers it appends each component to the output text in serialisation order,
// which the basic parser (no state override) always produces in that order.
#include "platform/url/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/common/utf8.h"
#include "platform/url/encode.h"
#include "platform/url/host.h"
#include "platform/url/scan.h"

namespace plovix::url {

using detail::append_encoded;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

// Sentinel that at() returns for any position outside the input. It can never equal a byte,
// because bytes are returned as 0..255.
constexpr int eof = -1;
// parse_impl checks this limit against the raw input before it trims or cleans anything, and
// rejects anything longer.
constexpr std::size_t max_input = 64u << 20;  // keeps every offset well inside 32 bits

// Bytes that end an authority, the "@" that ends its user info, and the host's ":" and "[".
constexpr unsigned char authority_stop = 1, special_authority_stop = 2, at_sign_mark = 4,
                        colon_mark = 8, bracket_mark = 16;
// The bytes '/', '?' and '#' carry both stop bits. '\' carries only the special one, so the
// authority loop ends at a backslash only when it masks with special_authority_stop. The bytes
// '@', ':' and '[' each get a single mark of their own. Every other byte is 0, which the loop
// treats as ordinary authority text.
constexpr std::array<unsigned char, 256> make_authority_table() {
  std::array<unsigned char, 256> t{};
  for (char ch : {'/', '?', '#'}) t[static_cast<unsigned char>(ch)] = authority_stop | special_authority_stop;
  t['\\'] = special_authority_stop;
  t['@'] = at_sign_mark;
  t[':'] = colon_mark;
  t['['] = bracket_mark;
  return t;
}
constexpr std::array<unsigned char, 256> authority_table = make_authority_table();

// The bytes a scheme may continue with: ASCII letters, digits, '+', '-' and '.'. The scheme_start
// state has already required the first byte to be a letter.
constexpr std::array<bool, 256> make_scheme_table() {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           b == '+' || b == '-' || b == '.';
  }
  return t;
}
constexpr std::array<bool, 256> scheme_table = make_scheme_table();

// Anything up to and including 0x20 is trimmed from both ends of the input by parse_impl.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Default port of a special scheme, -1 for file, -2 for a non-special scheme.
int special_default_port(std::string_view s) {
  switch (s.size()) {
    case 2: return s[0] == 'w' && s[1] == 's' ? 80 : -2;
    case 3:
      if (s[0] == 'f' && s[1] == 't' && s[2] == 'p') return 21;
      return s[0] == 'w' && s[1] == 's' && s[2] == 's' ? 443 : -2;
    case 4:
      if (s[0] == 'h' && s[1] == 't' && s[2] == 't' && s[3] == 'p') return 80;
      return s[0] == 'f' && s[1] == 'i' && s[2] == 'l' && s[3] == 'e' ? -1 : -2;
    case 5: return s[0] == 'h' && s[1] == 't' && s[2] == 't' && s[3] == 'p' && s[4] == 's' ? 443 : -2;
    default: return -2;
  }
}

// Exactly two bytes: a letter followed by ':' or '|'. So "c|" matches, while "c:/" does not,
// because its size is 3.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The first two bytes must form a drive letter, and they must be followed by nothing or by '/',
// '\', '?' or '#'. So "c:/x" and "c:" match, but "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Matches "%2e" or "%2E" at i. The size test comes first, so no byte past the end is read. The
// |0x20 maps 'E' onto 'e'.
bool is_percent_2e(std::string_view s, std::size_t i) {
  return s.size() >= i + 3 && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e';
}
bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && is_percent_2e(s, 0));
}
// Covers "..", ".%2e", "%2e.", "%2e%2e" and their upper-case percent forms. Every other length is
// rejected at once.
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_percent_2e(s, 1)) || (is_percent_2e(s, 0) && s[3] == '.');
    case 6: return is_percent_2e(s, 0) && is_percent_2e(s, 3);
    default: return false;
  }
}

// A positive step is the length of a valid sequence, which is copied as it is. A negative step is
// the number of bytes that one U+FFFD replaces.
void append_sanitized_utf8(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    const int step = utf8::step(in, i);
    if (step > 0) {
      out.append(in.data() + i, static_cast<std::size_t>(step));
      i += static_cast<std::size_t>(step);
    } else {
      out += "\xef\xbf\xbd";
      i += static_cast<std::size_t>(-step);
    }
  }
}

// Stops at the first sequence that utf8::step rejects.
bool is_valid_utf8(std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    const int step = utf8::step(in, i);
    if (step < 0) return false;
    i += static_cast<std::size_t>(step);
  }
  return true;
}

// Whether the input holds a tab or newline, and whether it holds a non-ASCII byte; eight
// bytes at a time.
struct InputScan {
  // Set when any '\t', '\n' or '\r' appears anywhere in the input.
  bool tabs;
  // Set when any byte is 0x80 or above. parse_impl runs UTF-8 validation only in that case.
  bool high;
};
// With SSE2, each block is ORed into high_seen, so the top bit of any byte reaches the final
// movemask. For a 20-byte input, the loop covers bytes 0..15, and the tail block rereads bytes
// 4..19. After that i equals the size, so the byte loop below does nothing. Inputs shorter than
// sixteen bytes, and every input without SSE2, go through the byte loop alone.
InputScan scan_input(std::string_view in) {
  std::size_t i = 0;
  bool tabs = false, high = false;
#ifdef __SSE2__
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  __m128i tabs_seen = _mm_setzero_si128(), high_seen = _mm_setzero_si128();
  for (; i + 16 <= in.size(); i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    high_seen = _mm_or_si128(high_seen, w);
    tabs_seen = _mm_or_si128(
        tabs_seen, _mm_or_si128(_mm_cmpeq_epi8(w, tab),
                                _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr))));
  }
  if (i < in.size() && in.size() >= 16) {
    // The last sixteen bytes, overlapping what was already looked at.
    i = in.size();
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i - 16));
    high_seen = _mm_or_si128(high_seen, w);
    tabs_seen = _mm_or_si128(
        tabs_seen, _mm_or_si128(_mm_cmpeq_epi8(w, tab),
                                _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr))));
  }
  tabs = _mm_movemask_epi8(tabs_seen) != 0;
  high = _mm_movemask_epi8(high_seen) != 0;
#endif
  for (; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    high = high || b >= 0x80;
    tabs = tabs || is_tab_or_newline(b);
  }
  return {tabs, high};
}


}  // namespace

// ---- accessors ----------------------------------------------------------------------------

std::string_view ParsedUrl::href() const { return href_; }

// href_ begins with the scheme, and the ':' sits at scheme_end_.
std::string_view ParsedUrl::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

// The +3 skips "://". Without user info, username_end_ equals that position, so the result is
// empty.
std::string_view ParsedUrl::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view ParsedUrl::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> ParsedUrl::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

// A negative port_ means no port was stored. write_authority never stores the scheme's default
// port.
std::optional<std::uint16_t> ParsedUrl::port() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

// The path ends at the '?' if there is one, otherwise at the '#', otherwise at the end of href_.
std::string_view ParsedUrl::path() const {
  const std::uint32_t end = query_start_ != npos      ? query_start_
                            : fragment_start_ != npos ? fragment_start_
                                                      : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

// The +1 skips the '?' that query_start_ points at. The query ends at the fragment or at the end.
std::optional<std::string_view> ParsedUrl::query() const {
  if (query_start_ == npos) return std::nullopt;
  const std::uint32_t end =
      fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> ParsedUrl::fragment() const {
  if (fragment_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

bool ParsedUrl::is_special() const { return special_; }
bool ParsedUrl::has_opaque_path() const { return opaque_path_; }

// ---- the parser ---------------------------------------------------------------------------

class Parser {
 public:
  // Only a view of the input is kept, so the text must outlive run(). parse_impl keeps its cleaned
  // copy alive until run returns.
  Parser(std::string_view input, const ParsedUrl* base) : in_(input), base_(base) {}

  Result<ParsedUrl> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  enum class BaseUpTo { authority, path, query };

  // Accepts negative positions too, since the state machine steps p back before reprocessing.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i])
                                                               : eof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) < in_.size() ? in_.substr(static_cast<std::size_t>(i))
                                                    : std::string_view();
  }
  // A backslash counts as a path separator only for special schemes.
  bool is_slash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }
  // End of an authority or host: EOF, "/", "?", "#" and, for special schemes, "\".
  std::size_t authority_end(std::size_t from) const {
    std::size_t i = from;
    while (i < in_.size()) {
      const char ch = in_[i];
      if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && url_.special_)) break;
      ++i;
    }
    return i;
  }

  void set_scheme(std::string_view scheme);
  std::size_t append_path_segment(std::size_t from);
  void copy_base(BaseUpTo upto);
  void write_host(std::string_view serialized_host);
  Result<void> write_authority(std::string_view user, std::string_view pass, std::string_view host,
                               std::string_view port_text);
  void ensure_path_start();
  void open_segment();
  void close_segment(int c);
  void shorten_path();
  void start_query();
  void start_fragment();
  void finish();
  static tl::unexpected<Error> failure(std::string_view why);

  std::string_view in_;
  const ParsedUrl* base_;
  ParsedUrl url_;
  // Bound to the result's own href_, so every append writes straight into the ParsedUrl that run()
  // returns.
  std::string& out_ = url_.href_;
  // Uses the same codes as special_default_port: -2 for non-special and -1 for file.
  int default_port_ = -2;
  bool is_file_ = false;
  // Whether url_.path_start_ has been recorded. ensure_path_start sets it once, and copy_base sets
  // it when it copies a path.
  bool path_started_ = false;
  // True while a segment's leading '/' has been written but close_segment has not yet judged the
  // segment. The path state opens a new segment only when none is open.
  bool segment_open_ = false;
  // The offset in out_ of the open segment's '/'. close_segment cuts back to it for dot segments.
  std::uint32_t segment_start_ = 0;
};

tl::unexpected<Error> Parser::failure(std::string_view why) {
  std::string text = "invalid URL: ";
  text += why;
  return make_error(std::move(text));
}

// Clears out_ first, so the relative and file states can call it again after the scheme state has
// already written a scheme. Only the scheme bytes are lowered: "HTTP" becomes "http:", default
// port 80, special. url_.scheme() then reads the lowered text back for the port lookup.
void Parser::set_scheme(std::string_view scheme) {
  out_.clear();
  out_.append(scheme);
  out_ += ':';
  detail::ascii_lower_in_place(out_.data(), scheme.size());
  url_.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
  default_port_ = special_default_port(url_.scheme());
  url_.special_ = default_port_ != -2;
  is_file_ = default_port_ == -1;
}

// Starts the output as a copy of the base's components up to `upto`, without the base's "/."
// path prefix (finish() adds it again where it is needed).
void Parser::copy_base(BaseUpTo upto) {
  // The base's authority text and offsets are reused unchanged, since the copied prefix is
  // identical. When upto is authority, no path is recorded, and ensure_path_start records it
  // later. The fragment is never copied.
  const ParsedUrl& b = *base_;
  const std::string& h = b.href_;
  const std::uint32_t size = static_cast<std::uint32_t>(h.size());
  // The base's path starts two bytes after its ':' only when finish() inserted "/." there.
  // Checking for no host and no opaque path rules out every other layout.
  const bool dot_prefix = !b.has_host_ && !b.opaque_path_ && b.path_start_ == b.scheme_end_ + 3;
  const std::uint32_t authority_end = b.has_host_ ? b.path_start_ : b.scheme_end_ + 1;
  const std::uint32_t query_end = b.fragment_start_ != ParsedUrl::npos ? b.fragment_start_ : size;
  const std::uint32_t path_end = b.query_start_ != ParsedUrl::npos ? b.query_start_ : query_end;

  // For a base without a host this copies only "scheme:". That leaves out the "/.", and the path
  // copied below starts after it.
  out_.assign(h, 0, authority_end);
  url_.scheme_end_ = b.scheme_end_;
  url_.username_end_ = b.username_end_;
  url_.host_start_ = b.host_start_;
  url_.host_end_ = b.host_end_;
  url_.port_ = b.port_;
  url_.has_host_ = b.has_host_;
  url_.special_ = b.special_;
  default_port_ = special_default_port(b.scheme());
  is_file_ = default_port_ == -1;
  if (upto == BaseUpTo::authority) return;

  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
  url_.opaque_path_ = b.opaque_path_;
  path_started_ = true;
  const std::uint32_t end = upto == BaseUpTo::path ? path_end : query_end;
  out_.append(h, b.path_start_, end - b.path_start_);
  const std::uint32_t shift = dot_prefix ? 2 : 0;
  if (upto != BaseUpTo::path && b.query_start_ != ParsedUrl::npos) {
    url_.query_start_ = b.query_start_ - shift;
  }
}

// Writes an authority with no user info, so username_end_ equals host_start_ and both username()
// and password() are empty. The caller passes text that is already serialised.
void Parser::write_host(std::string_view serialized_host) {
  out_ += "//";
  url_.has_host_ = true;
  url_.username_end_ = url_.host_start_ = static_cast<std::uint32_t>(out_.size());
  out_ += serialized_host;
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());
}

Result<void> Parser::write_authority(std::string_view user, std::string_view pass,
                                     std::string_view host, std::string_view port_text) {
  out_ += "//";
  url_.has_host_ = true;
  if (!user.empty()) append_encoded(out_, user, detail::userinfo_set);
  url_.username_end_ = static_cast<std::uint32_t>(out_.size());
  if (!pass.empty()) {
    out_ += ':';
    append_encoded(out_, pass, detail::userinfo_set);
  }
  if (out_.size() != url_.scheme_end_ + 3u) out_ += '@';
  url_.host_start_ = static_cast<std::uint32_t>(out_.size());
  if (const char* why = detail::parse_host(host, !url_.special_, out_)) return failure(why);
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());

  if (!port_text.empty()) {
    std::uint32_t port = 0;
    for (char ch : port_text) {
      if (!is_ascii_digit(ch)) return failure("invalid port");
      port = port * 10 + static_cast<std::uint32_t>(ch - '0');
      if (port > 65535) return failure("port out of range");
    }
    if (static_cast<int>(port) != default_port_) {
      url_.port_ = static_cast<std::int32_t>(port);
      out_ += ':';
      out_ += std::to_string(port);
    }
  }
  return {};
}

// Appends the input from `from` up to the segment's end, percent-encoded; returns that end.
std::size_t Parser::append_path_segment(std::size_t from) {
  const unsigned char stop = url_.special_ ? detail::special_path_stop : detail::path_stop;
  const unsigned char attention = stop | detail::path_set;
  const char* const data = in_.data();
  const std::size_t size = in_.size();
  std::size_t run = from, i = from;
  for (; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if ((detail::path_table[b] & attention) == 0) continue;
    if ((detail::path_table[b] & stop) != 0) break;
    out_.append(data + run, i - run);
    detail::append_percent_encoded_byte(out_, b);
    run = i + 1;
  }
  out_.append(data + run, i - run);
  return i;
}

// start_query, start_fragment and finish all call this. A URL with no path text therefore still
// gets a valid, empty path() range.
void Parser::ensure_path_start() {
  if (!path_started_) {
    url_.path_start_ = static_cast<std::uint32_t>(out_.size());
    path_started_ = true;
  }
}

// The '/' is written before the segment is known. close_segment takes it back out if the segment
// turns out to be a dot segment.
void Parser::open_segment() {
  ensure_path_start();
  segment_start_ = static_cast<std::uint32_t>(out_.size());
  out_ += '/';
  segment_open_ = true;
}

// Ends the open segment at `c`, which is EOF, a slash, "?" or "#".
void Parser::close_segment(int c) {
  segment_open_ = false;
  const std::string_view segment = std::string_view(out_).substr(segment_start_ + 1);
  const bool slash = is_slash(c);
  if (is_double_dot_segment(segment)) {
    out_.resize(segment_start_);
    shorten_path();
    if (!slash) out_ += '/';
  } else if (is_single_dot_segment(segment)) {
    out_.resize(segment_start_);
    if (!slash) out_ += '/';
  } else if (is_file_ && segment_start_ == url_.path_start_ && is_windows_drive_letter(segment)) {
    out_[segment_start_ + 2] = ':';
  }
}

void Parser::shorten_path() {
  const auto last = out_.rfind('/');
  if (last == std::string::npos || last < url_.path_start_) return;
  if (is_file_ && last == url_.path_start_ &&
      is_normalized_windows_drive_letter(std::string_view(out_).substr(last + 1))) {
    return;
  }
  out_.resize(last);
}

// The '?' is written now, and query() reads from the byte after it.
void Parser::start_query() {
  ensure_path_start();
  url_.query_start_ = static_cast<std::uint32_t>(out_.size());
  out_ += '?';
}

void Parser::start_fragment() {
  ensure_path_start();
  url_.fragment_start_ = static_cast<std::uint32_t>(out_.size());
  out_ += '#';
}

// A path that starts with an empty segment and has no host gets a "/." prefix, so that the
// serialised text does not read as an authority when parsed again.
void Parser::finish() {
  // Inserting "/." moves everything after the path start by two bytes, so the query and fragment
  // offsets are moved with it. For example, a non-special URL with no host and path "//a" is
  // written as "scheme:/.//a".
  ensure_path_start();
  if (url_.has_host_ || url_.opaque_path_) return;
  const std::string_view path = url_.path();
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out_.insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    if (url_.query_start_ != ParsedUrl::npos) url_.query_start_ += 2;
    if (url_.fragment_start_ != ParsedUrl::npos) url_.fragment_start_ += 2;
  }
}

// Each state reads c at p. The ++p at the bottom advances, so "--p" makes the next state see the
// same byte again. States that consume a run leave p on the byte that stopped it, and ++p then
// steps past that byte. The loop ends once p reaches n.
Result<ParsedUrl> Parser::run() {
  out_.reserve(in_.size() + 16);
  State state = State::scheme_start;
  std::ptrdiff_t p = 0;
  const auto n = static_cast<std::ptrdiff_t>(in_.size());

  while (true) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          state = State::scheme;
        } else {
          state = State::no_scheme;
        }
        --p;
        break;

      case State::scheme: {
        // Scan the whole scheme at once; without a ":" the input has no scheme.
        std::ptrdiff_t i = p;
        while (i < n && scheme_table[static_cast<unsigned char>(in_[i])]) ++i;
        // Without a ':' the scheme attempt is undone. p = -1 becomes 0 after ++p, so no_scheme
        // starts again at the first byte. out_ has not been touched at that point.
        if (at(i) != ':') {
          state = State::no_scheme;
          p = -1;
          break;
        }
        set_scheme(in_.substr(0, static_cast<std::size_t>(i)));
        p = i;  // at the ":"
        if (is_file_) {
          state = State::file;
        } else if (url_.special_ && base_ != nullptr && base_->scheme() == url_.scheme()) {
          state = State::special_relative_or_authority;
        } else if (url_.special_) {
          state = State::special_authority_slashes;
        } else if (at(p + 1) == '/') {
          state = State::path_or_authority;
          ++p;
        } else {
          ensure_path_start();
          url_.opaque_path_ = true;
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
          return failure("missing scheme");
        }
        // A base with an opaque path can only take a fragment. Everything except the base's
        // fragment is copied.
        if (base_->opaque_path_ && c == '#') {
          copy_base(BaseUpTo::query);
          start_fragment();
          state = State::fragment;
        } else if (base_->scheme() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // Sets the scheme again, whether out_ is empty (from no_scheme) or already holds the same
        // scheme (from special_relative_or_authority).
        set_scheme(base_->scheme());
        if (c == '/') {
          state = State::relative_slash;
        } else if (url_.special_ && c == '\\') {
          state = State::relative_slash;
        } else if (c == eof) {
          copy_base(BaseUpTo::query);
        } else if (c == '?') {
          copy_base(BaseUpTo::path);
          start_query();
          state = State::query;
        } else if (c == '#') {
          copy_base(BaseUpTo::query);
          start_fragment();
          state = State::fragment;
        } else {
          // A relative path replaces the base's last segment. shorten_path drops that segment
          // before the path state appends the new one.
          copy_base(BaseUpTo::path);
          shorten_path();
          state = State::path;
          --p;
        }
        break;

      case State::relative_slash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // Only the base's authority is kept. The path state then writes the input's path as the
          // whole path.
          copy_base(BaseUpTo::authority);
          state = State::path;
          --p;
        }
        break;

      // Whether or not "//" is present, the next state skips any run of '/' and '\'. So "http:x"
      // and "http:\\x" both reach the authority at 'x'.
      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // Covers the host and port states too. The authority runs to its end; the last "@" in it ends the user info, the first
        // ":" of the user info starts the password, and earlier "@"s are part of it.
        const std::size_t start = static_cast<std::size_t>(p);
        // Chooses the stop bit, so that '\' ends the authority only for special schemes.
        const unsigned char stop = url_.special_ ? special_authority_stop : authority_stop;
        // The first ":" and "[" after the last "@" are noted on the way.
        std::size_t end = start, at_sign = std::string_view::npos;
        std::size_t first_colon = std::string_view::npos, first_bracket = std::string_view::npos;
        const auto next = [this](std::size_t from) {
          return detail::find_attention<'/', '?', '#', '\\', '@', ':', '['>(in_.data(), from,
                                                                           in_.size());
        };
        for (end = next(end); end < in_.size(); end = next(end + 1)) {
          const unsigned char kind = authority_table[static_cast<unsigned char>(in_[end])];
          if ((kind & stop) != 0) break;
          if ((kind & at_sign_mark) != 0) {
            at_sign = end;
            first_colon = first_bracket = std::string_view::npos;
          } else if ((kind & colon_mark) != 0) {
            if (first_colon == std::string_view::npos) first_colon = end;
          } else if ((kind & bracket_mark) != 0) {
            if (first_bracket == std::string_view::npos) first_bracket = end;
          }
        }
        std::string_view user, pass, host_and_port = in_.substr(start, end - start);
        std::size_t host_start = start;
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = in_.substr(start, at_sign - start);
          const auto colon = userinfo.find(':');
          user = userinfo.substr(0, colon);
          if (colon != std::string_view::npos) pass = userinfo.substr(colon + 1);
          host_and_port = in_.substr(at_sign + 1, end - at_sign - 1);
          host_start = at_sign + 1;
          if (host_and_port.empty()) return failure("credentials without a host");
        }
        // host state: a ":" outside brackets starts the port.
        std::size_t colon = first_colon == std::string_view::npos ? first_colon
                                                                  : first_colon - host_start;
        // A '[' before the first ':' means that colon may be inside an IPv6 literal, so the host
        // and port text is rescanned. For "[::1]:8080", the port colon is found at 5 and the host
        // is "[::1]". With no '[', first_bracket is npos and the test fails.
        if (colon != std::string_view::npos && first_bracket < first_colon) {
          bool inside_brackets = false;
          colon = std::string_view::npos;
          for (std::size_t i = 0; i < host_and_port.size(); ++i) {
            const char ch = host_and_port[i];
            if (ch == '[') inside_brackets = true;
            if (ch == ']') inside_brackets = false;
            if (ch == ':' && !inside_brackets) {
              colon = i;
              break;
            }
          }
        }
        const std::string_view host = host_and_port.substr(0, colon);
        std::string_view port_text;
        if (colon != std::string_view::npos) {
          if (host.empty()) return failure("missing host");
          port_text = host_and_port.substr(colon + 1);
        } else if (url_.special_ && host.empty()) {
          return failure("missing host");
        }
        if (auto written = write_authority(user, pass, host, port_text); !written) {
          return tl::unexpected(std::move(written.error()));
        }
        p = static_cast<std::ptrdiff_t>(end);
        state = State::path_start;
        // p is left on the authority's stop byte, or on n, so the path_start state sees that byte.
        --p;
        break;
      }

      case State::file:
        // Either input path, "file:..." or a scheme-less input with a file base, ends up with the
        // scheme "file:".
        set_scheme("file");
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme() == "file") {
          if (c == eof) {
            copy_base(BaseUpTo::query);
          } else if (c == '?') {
            copy_base(BaseUpTo::path);
            start_query();
            state = State::query;
          } else if (c == '#') {
            copy_base(BaseUpTo::query);
            start_fragment();
            state = State::fragment;
          } else {
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              copy_base(BaseUpTo::path);
              shorten_path();
            } else {
              copy_base(BaseUpTo::authority);
            }
            state = State::path;
            --p;
          }
        } else {
          write_host("");
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme() == "file") {
            copy_base(BaseUpTo::authority);
            ensure_path_start();
            const std::string_view base_path = base_->path();
            const std::string_view first =
                base_path.size() >= 3 ? base_path.substr(1, 2) : std::string_view();
            if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                is_normalized_windows_drive_letter(first) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              out_ += '/';
              out_ += first;
            }
          } else {
            write_host("");
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host: {
        const std::size_t start = static_cast<std::size_t>(p);
        const std::size_t end = authority_end(start);
        const std::string_view buffer = in_.substr(start, end - start);
        p = static_cast<std::ptrdiff_t>(end);
        if (is_windows_drive_letter(buffer)) {
          // The drive letter is the first path segment, not a host.
          write_host("");
          open_segment();
          out_ += buffer;
          state = State::path;
          --p;
        } else if (buffer.empty()) {
          write_host("");
          state = State::path_start;
          --p;
        } else {
          std::string host;
          if (const char* why = detail::parse_host(buffer, false, host)) return failure(why);
          if (host == "localhost") host.clear();
          write_host(host);
          state = State::path_start;
          --p;
        }
        break;
      }

      case State::path_start:
        ensure_path_start();
        if (url_.special_) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::query;
        } else if (c == '#') {
          start_fragment();
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        // Segment after segment until the path ends.
        if (!segment_open_) {
          open_segment();
          if (url_.special_ && !is_file_) {
            // A path with nothing to encode, no backslash and no segment that could be a
            // dot segment is copied as it is.
            const std::size_t from = static_cast<std::size_t>(p);
            const std::size_t end = detail::find_plain_path_end(in_.data(), from, in_.size());
            // The raw copy is used only when the scan reached the end, '?' or '#'. If it stopped
            // at a byte that needs encoding or at a '\', or it reported a possible dot segment,
            // the segment-by-segment loop below takes over. That loop uses the segment already
            // opened. No segment stays open after the copy, so nothing is closed.
            if (end != detail::plain_path_npos &&
                (end == in_.size() || in_[end] == '?' || in_[end] == '#')) {
              out_.append(in_.data() + from, end - from);
              segment_open_ = false;
              p = static_cast<std::ptrdiff_t>(end);
              if (at(p) == '?') {
                start_query();
                state = State::query;
              } else if (at(p) == '#') {
                start_fragment();
                state = State::fragment;
              }
              break;
            }
          }
        }
        int d;
        // Each segment is appended and then closed. A slash opens the next segment, and any other
        // byte, or EOF, ends the path.
        while (true) {
          p = static_cast<std::ptrdiff_t>(append_path_segment(static_cast<std::size_t>(p)));
          d = at(p);
          close_segment(d);
          if (!is_slash(d)) break;
          ++p;
          open_segment();
        }
        if (d == '?') {
          start_query();
          state = State::query;
        } else if (d == '#') {
          start_fragment();
          state = State::fragment;
        }
        break;
      }

      case State::opaque_path: {
        std::size_t end = static_cast<std::size_t>(p);
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
        std::string_view text = in_.substr(static_cast<std::size_t>(p), end - p);
        // A space right before the query or fragment is encoded so that it survives.
        const bool encode_last_space = end < in_.size() && !text.empty() && text.back() == ' ';
        if (encode_last_space) text.remove_suffix(1);
        append_encoded(out_, text, detail::c0_control_set);
        if (encode_last_space) out_ += "%20";
        p = static_cast<std::ptrdiff_t>(end);
        if (at(p) == '?') {
          start_query();
          state = State::query;
        } else if (at(p) == '#') {
          start_fragment();
          state = State::fragment;
        }
        break;
      }

      case State::query: {
        // find returns npos when there is no '#', and min turns that into the input's end.
        const std::size_t end = std::min(in_.find('#', static_cast<std::size_t>(p)), in_.size());
        append_encoded(out_, in_.substr(static_cast<std::size_t>(p), end - p),
                       url_.special_ ? detail::special_query_set : detail::query_set);
        p = static_cast<std::ptrdiff_t>(end);
        if (at(p) == '#') {
          start_fragment();
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        append_encoded(out_, remaining_from(p), detail::fragment_set);
        // The fragment takes the rest of the input, so setting p to n ends the loop.
        p = n;
        break;
    }
    if (p >= n) break;
    ++p;
  }
  finish();
  // out_ refers to url_.href_, so the moved result carries the whole serialised text.
  return std::move(url_);
}

Result<ParsedUrl> parse_impl(std::string_view input, const ParsedUrl* base) noexcept {
  try {
    // noexcept, with allocation failures and any other exception turned into errors. The length is
    // checked before trimming, on the input exactly as given.
    if (input.size() > max_input) return make_error("invalid URL: too long");
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) {
      input.remove_suffix(1);
    }
    const auto [tabs, high] = scan_input(input);
    std::string cleaned;
    // A copy is made only when tabs or newlines must be removed, or when non-ASCII bytes fail
    // validation. Each invalid sequence becomes U+FFFD. input then views cleaned, which lives
    // until run returns.
    if (tabs || (high && !is_valid_utf8(input))) {
      std::string stripped;
      stripped.reserve(input.size());
      for (char ch : input) {
        if (!is_tab_or_newline(static_cast<unsigned char>(ch))) stripped += ch;
      }
      append_sanitized_utf8(cleaned, stripped);
      input = cleaned;
    }
    // A base whose href is empty is treated as no base at all.
    if (base != nullptr && base->href().empty()) base = nullptr;
    return Parser(input, base).run();
  } catch (const std::bad_alloc&) {
    return make_error("invalid URL: out of memory");
  } catch (...) {
    return make_error("invalid URL: internal error");
  }
}

Result<ParsedUrl> parse_url(std::string_view input) { return parse_impl(input, nullptr); }

Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl& base) {
  return parse_impl(input, &base);
}

}  // namespace plovix::url
