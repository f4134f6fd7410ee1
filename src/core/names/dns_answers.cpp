/*
 * Reads names for addresses out of a DNS response. A bounds-checked Reader follows labels and
 * compression pointers. ParseDnsAnswers skips the question section, keeping the first question's
 * name, then walks each answer record. CNAME answers whose owner matches a name already collected
 * add their target to that list. Later A and AAAA answers owned by any listed name are reported
 * under the first question's name. Every offset is checked with Has before it is read, and a
 * failed read ends the walk with whatever was found so far.
 */
#include "core/names/dns_answers.h"

#include <algorithm>
#include <optional>

#include "core/byte_reader.h"

namespace lumacap {

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxJumps = 64;
constexpr std::size_t kMaxRecords = 256;
constexpr std::size_t kMaxAliases = 16;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kClassIn = 1;
// Multicast DNS sets the top bit of the class ("cache flush").
constexpr std::uint16_t kClassMask = 0x7FFF;

class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // This is at + count <= size written so it cannot overflow: with size 12, at 10 and count 4 it
  // tests 4 <= 2, which is false.
  bool Has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
  std::uint16_t U16(std::size_t at) const { return read_be16(bytes_, at); }

  // The name at `at`, and where the record goes on after it (`next`).
  std::optional<std::string> Name(std::size_t at, std::size_t& next) const {
    std::string name;
    std::size_t wire = 0;
    std::size_t jumps = 0;
    bool jumped = false;
    // Every pointer must point before the place it stands, so a chain of
    // them ends.
    std::size_t limit = at;
    for (;;) {
      if (!Has(at, 1)) return std::nullopt;
      const std::uint8_t length = bytes_[at];
      if ((length & 0xC0) == 0xC0) {
        if (!Has(at, 2) || ++jumps > kMaxJumps) return std::nullopt;
        const std::size_t target = U16(at) & 0x3FFF;
        // Only the first pointer, or the terminating zero when there was no pointer, sets next;
        // later hops never move it.
        if (!jumped) next = at + 2;
        jumped = true;
        // A target at or after the name's start or an earlier hop fails: a name at 40 pointing to
        // 12, whose label there points to 30, fails because 30 >= 12.
        if (target >= limit) return std::nullopt;
        limit = target;
        at = target;
        continue;
      }
      if ((length & 0xC0) != 0) return std::nullopt;  // reserved label kinds
      if (length == 0) {
        if (!jumped) next = at + 1;
        return name;
      }
      wire += length + 1u;
      // wire counts each label with its length byte, and the +1 reserves the final zero byte, so a
      // name longer than 255 wire bytes fails.
      if (wire + 1 > kMaxName || !Has(at + 1, length)) return std::nullopt;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(bytes_ + at + 1), length);
      at += 1u + length;
      // Labels read before any jump lie behind later pointers, so limit grows with them: labels
      // from 12 ending at 20 let a pointer there target 12 to 19.
      if (!jumped) limit = std::max(limit, at);
    }
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
};

// The comparison ignores case for ASCII letters only, and names of different lengths are unequal.
bool SameName(const std::string& x, const std::string& y) {
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

std::vector<DnsName> ParseDnsAnswers(const std::uint8_t* message, std::size_t size) {
  std::vector<DnsName> out;
  if (message == nullptr || size < kHeader) return out;
  const Reader r(message, size);
  // This is the QR bit of the flags; a query returns nothing.
  const bool response = (message[2] & 0x80) != 0;
  if (!response) return out;
  const std::size_t questions = r.U16(4);
  // Counts above 256 are cut to 256, and a record running past the message's end stops the walk
  // earlier.
  const std::size_t answers = std::min<std::size_t>(r.U16(6), kMaxRecords);

  std::size_t at = kHeader;
  // The name asked for, and the names its CNAME answers lead to.
  std::vector<std::string> asked;
  for (std::size_t q = 0; q < questions && q < kMaxRecords; ++q) {
    std::size_t next = at;
    std::optional<std::string> name = r.Name(at, next);
    if (!name || !r.Has(next, 4)) return out;
    // Only the first question's name starts the chain; each question is skipped along with its
    // four bytes of type and class.
    if (q == 0 && !name->empty()) asked.push_back(std::move(*name));
    at = next + 4;
  }
  for (std::size_t a = 0; a < answers; ++a) {
    std::size_t next = at;
    std::optional<std::string> owner = r.Name(at, next);
    // Ten fixed bytes follow the owner name: type, class, TTL, and then the data length at offset
    // 8.
    if (!owner || !r.Has(next, 10)) return out;
    const std::uint16_t type = r.U16(next);
    const std::uint16_t klass = r.U16(next + 2) & kClassMask;
    const std::size_t data_length = r.U16(next + 8);
    const std::size_t data = next + 10;
    if (!r.Has(data, data_length)) return out;
    at = data + data_length;
    // at already points past this record, so skipping a non-IN class keeps the walk aligned.
    if (klass != kClassIn) continue;
    const bool follows = std::any_of(asked.begin(), asked.end(),
                                     [&](const std::string& n) { return SameName(n, *owner); });
    if (type == kTypeCname) {
      std::size_t ignored = 0;
      std::optional<std::string> target = r.Name(data, ignored);
      // A CNAME extends the chain only when its owner is already in it, and the chain stops
      // growing at 16 names.
      if (follows && target && asked.size() < kMaxAliases) asked.push_back(std::move(*target));
      continue;
    }
    const std::size_t address_size = type == kTypeA ? 4 : type == kTypeAaaa ? 16 : 0;
    if (address_size == 0 || data_length != address_size || owner->empty()) continue;
    DnsName found;
    found.address.version = type == kTypeA ? 4 : 6;
    std::copy_n(message + data, address_size, found.address.bytes.begin());
    // An address reached through the chain takes the first question's name; any other keeps its
    // own owner name.
    found.name = follows ? asked.front() : std::move(*owner);
    out.push_back(std::move(found));
  }
  return out;
}

}  // namespace lumacap
