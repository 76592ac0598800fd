// Host parsing: domains through UTS #46, IPv4 in its legacy forms, IPv6 and opaque hosts.
#include "platform/url/host.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <unicode/uidna.h>

#include "platform/url/encode.h"
#include "platform/url/scan.h"

namespace plovix::url::detail {
namespace {

// Two bits per byte: forbidden_host refuses a byte in any host, forbidden_domain in domains; every
// host-forbidden byte also carries the domain bit.
constexpr std::uint8_t forbidden_host = 1;
constexpr std::uint8_t forbidden_domain = 2;

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> t{};
  // The explicit length 17 keeps the leading NUL byte, which a conversion from the bare literal
  // would take as the end of the text.
  for (char ch : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    t[static_cast<unsigned char>(ch)] = forbidden_host | forbidden_domain;
  }
  // Domains additionally refuse every C0 control byte, '%' and 0x7f.
  for (int b = 0; b < 0x20; ++b) t[b] |= forbidden_domain;
  t['%'] |= forbidden_domain;
  t[0x7f] |= forbidden_domain;
  return t;
}
constexpr std::array<std::uint8_t, 256> forbidden_table = make_forbidden_table();

bool is_forbidden_host_code_point(unsigned char c) { return forbidden_table[c] & forbidden_host; }
bool is_forbidden_domain_code_point(unsigned char c) {
  return forbidden_table[c] & forbidden_domain;
}

// ---- IDNA -------------------------------------------------------------------------------

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The URL Standard's UTS #46 options: CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, non-transitional processing.
const UIDNA* idna_instance() {
  // Opened once, on first use, with the language guaranteeing a single initialization; if ICU
  // fails to open it the stored pointer is null and each later conversion reports IDNA as
  // unavailable.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
    if (U_FAILURE(status)) idna.reset();
    return idna;
  }();
  return instance.get();
}

// ICU reports these whatever the options; the URL Standard's settings ignore them.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const char* icu_to_ascii(std::string_view domain, std::string& result) {
  const UIDNA* idna = idna_instance();
  if (idna == nullptr) return "IDNA is unavailable";
  // Bounds the input so its length stays within the int32 that ICU takes.
  if (domain.size() > INT32_MAX / 4) return "host too long";
  result.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
        static_cast<std::int32_t>(result.size()), &info, &status);
    // On overflow ICU returns the needed length; the buffer is resized to exactly that and the
    // call repeated once, and a second overflow ends in the failure text below.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return "IDNA conversion failed";
    // Only error bits outside ignored_idna_errors refuse the name, so an empty or overlong label
    // still passes.
    if ((info.errors & ~ignored_idna_errors) != 0) return "invalid international domain name";
    result.resize(static_cast<std::size_t>(length));
    return nullptr;
  }
  return "IDNA conversion failed";
}

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// ---- IPv4 ------------------------------------------------------------------------------

// A number of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x"), saturated at 2^33.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number; a lone "0" has fewer than two bytes and so stays decimal.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // Examples: "0x1A" is 26, "017" is 15, "0x" is 0 with no digits, and "09" fails because 9 is not
  // an octal digit.
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(ch)) {
      digit = hex_value(ch);
    } else if (is_ascii_digit(ch) && ch - '0' < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    // Saturating keeps value * 16 from overflowing on long inputs, and 2^33 still exceeds every
    // range parse_ipv4 allows, so an oversized part is refused there.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Decides whether a domain is parsed as IPv4: true when its last label, after one trailing dot is
// dropped, is all digits or a number parse_ipv4_number accepts, so "example.com" is false while
// "foo.0x1f" and "1.2.3.4." are true.
bool ends_in_a_number(std::string_view domain) {
  // Most domains end in a letter that no number can end in.
  if (!domain.empty() && !is_ascii_hex_digit(domain.back()) && domain.back() != 'x' &&
      domain.back() != 'X' && domain.back() != '.') {
    return false;
  }
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
  // All digits is enough even for an out-of-range value; parse_ipv4 then refuses the host.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

const char* parse_ipv4(std::string_view input, std::uint32_t& address) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // One trailing dot is dropped, so "1.2.3.4." has four parts; an empty part anywhere else fails
  // as a number.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Tested before a fifth part is parsed, so five parts fail here whatever their content.
    if (count == 4) return "IPv4 address with too many parts";
    const auto number = parse_ipv4_number(part);
    if (!number) return "invalid IPv4 address";
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return "IPv4 address part out of range";
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number fills the remaining bytes: below 2^32 with one part, 2^24 with two, 2^16 with
  // three, 256 with four. For "127.1" the parts are 127 and 1, giving 1 + (127 << 24), that is
  // 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return "IPv4 address out of range";
  std::uint64_t value = last;
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(value);
  return nullptr;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift != 0) out += '.';
  }
}

// ---- IPv6 ------------------------------------------------------------------------------

const char* parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading colon is only allowed as "::", which starts compression at piece 1.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return "invalid IPv6 address";
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return "IPv6 address with too many pieces";
    if (at(pointer) == ':') {
      if (compress) return "IPv6 address compressed twice";
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit is then neither ':' nor the end and fails
    // below.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // A '.' after the digits means an embedded IPv4 tail: the digits just read as hex are rewound
    // and read again as decimal. It needs two pieces, so it cannot start after piece 6.
    if (at(pointer) == '.') {
      if (length == 0) return "invalid IPv4 part of IPv6 address";
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return "invalid IPv4 part of IPv6 address";
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return "invalid IPv4 part of IPv6 address";
          }
        }
        if (!is_ascii_digit(at(pointer))) return "invalid IPv4 part of IPv6 address";
        while (is_ascii_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          // A number with a leading zero such as "01" is refused, while "0" alone is allowed; each
          // must be at most 255.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return "invalid IPv4 part of IPv6 address";
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return "invalid IPv4 part of IPv6 address";
          ++pointer;
        }
        // Two numbers fill one 16-bit piece, the first as its high byte: "1.2" gives 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return "invalid IPv4 part of IPv6 address";
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the very end is refused.
      if (at(pointer) == -1) return "invalid IPv6 address";
    } else if (at(pointer) != -1) {
      return "invalid IPv6 address";
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // The pieces written after the "::" are swapped to the end, leaving zeros in their place. For
    // "1::2", compress is 2 and piece_index 3, so the 2 at index 2 moves to index 7, giving
    // 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return "IPv6 address too short";
  }
  return nullptr;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // A run must be strictly longer than `best` to win; [0,0,1,0,0,0,1,0] picks the run at index 3
  // of length 3, giving "[0:0:1::1:0]".
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  constexpr char hex[] = "0123456789abcdef";
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The previous piece already wrote its ':', so one more makes "::"; at index 0 both colons
      // are needed.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 15;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints "0".
      if (digit != 0 || started || shift == 0) {
        out += hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- opaque hosts ------------------------------------------------------------------------

const char* parse_opaque_host(std::string_view input, std::string& out) {
  // Every byte is checked before anything is appended, so a refused host leaves `out` untouched;
  // the accepted text then has its control bytes and bytes from 0x7f up percent-encoded.
  for (char ch : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
      return "forbidden character in host";
    }
  }
  append_encoded(out, input, c0_control_set);
  return nullptr;
}

// A '%' not followed by two hex digits is copied as it stands: "%41" gives "A", while "%4" and
// "%zz" stay.
void percent_decode(std::string_view input, std::string& out) {
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
}

}  // namespace

const char* domain_to_ascii(std::string_view domain, std::string& result) {
  result.clear();
  if (is_ascii(domain)) {
    // ASCII domains are only lower-cased, "xn--" labels included: ICU is not consulted.
    result.reserve(domain.size());
    for (char ch : domain) result += ascii_lower(ch);
  } else if (const char* why = icu_to_ascii(domain, result)) {
    return why;
  }
  if (result.empty()) return "empty host";
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return "forbidden character in host";
    }
  }
  return nullptr;
}

// Appends the serialized host to `out`: bracketed input is IPv6, `opaque` selects an opaque host,
// anything else is a domain that may turn out to be IPv4. On every failure `out` ends as it was
// before the call.
const char* parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "unclosed IPv6 address";
    std::array<std::uint16_t, 8> address;
    if (const char* why = parse_ipv6(input.substr(1, input.size() - 2), address)) return why;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (opaque) return parse_opaque_host(input, out);

  // Plain ASCII with nothing to decode or refuse: the domain is its lower-case form, and
  // neither ICU nor a copy of the host is needed.
  const std::size_t start = out.size();
  // `stop` is where the scan finds the first HostMarks byte; reaching the end takes the direct
  // path.
  const std::size_t stop = find_marked<HostMarks>(input.data(), 0, input.size());
  if (stop == input.size()) {
    out.append(input);
    ascii_lower_in_place(out.data() + start, input.size());
  } else {
    std::string decoded;
    std::string_view domain = input;
    // Decoding happens only when a '%' is present, so other hosts need no decoded copy.
    if (input.find('%') != std::string_view::npos) {
      percent_decode(input, decoded);
      domain = decoded;
    }
    std::string ascii;
    if (const char* why = domain_to_ascii(domain, ascii)) return why;
    out += ascii;
  }
  // `ascii` views only the text this call appended, which is also what `out` is cut back to on
  // failure.
  const std::string_view ascii = std::string_view(out).substr(start);
  if (ascii.empty()) {
    out.resize(start);
    return "empty host";
  }
  if (ends_in_a_number(ascii)) {
    std::uint32_t address = 0;
    if (const char* why = parse_ipv4(ascii, address)) {
      out.resize(start);
      return why;
    }
    out.resize(start);
    serialize_ipv4(address, out);
  }
  return nullptr;
}

}  // namespace plovix::url::detail
