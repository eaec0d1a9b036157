/*
 * Looks up and edits INI text in place, without building a parsed model. WalkSection is the
 * scanner that both FindIniValue and SetIniValue drive with a callback; it hands out views and
 * offsets into the content, which stay valid only until the content is edited. SetIniValue
 * therefore finishes its walk before it changes the string. The two profile functions wrap these
 * with file access and conversion between wide text and UTF-8.
 */
#include "platform/ini_file.h"

#include "platform/locked_file_update.h"
#include "platform/paths.h"

namespace {

// The carriage return counts as a blank, so lines ending in CR LF parse like those ending in LF
// alone.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Removes one pair of equal quotes. The size check keeps a lone quote character from serving as
// both ends. Callers pass trimmed text, so blanks inside the quotes survive.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// One line of the file: where it starts and ends (without its line feed) in the content.
struct Line {
  size_t begin;
  size_t end;
};

std::optional<Line> NextLine(std::string_view content, size_t from) {
  // Also ends the walk after a final line feed, so "a\n" is one line, not a line and an empty one.
  // A last line without a feed ends at size(), and the caller's end + 1 stops here too.
  if (from >= content.size()) return std::nullopt;
  const size_t feed = content.find('\n', from);
  return Line{from, feed == std::string_view::npos ? content.size() : feed};
}

// The name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  // The length close - 1 leaves out both brackets: in "[ab]" close is 3 and two characters remain.
  // Without a closing bracket the rest of the line is the name; text after the bracket is ignored.
  return Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
  // Only the first '=' splits, so "a=b=c" has the key "a" and the value "b=c".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return std::make_pair(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
}

// Walks the lines of the first section of that name, calling visit(line, key, value) for each
// key line; stops when visit returns true. Returns where the section's last non-blank line ends, or nothing when the
// section is absent.
template <typename Visit>
std::optional<size_t> WalkSection(std::string_view content, std::string_view section, Visit&& visit) {
  section = Trim(section);
  bool inside = false;
  std::optional<size_t> sectionEnd;
  for (auto line = NextLine(content, 0); line; line = NextLine(content, line->end + 1)) {
    const std::string_view text = content.substr(line->begin, line->end - line->begin);
    if (const auto name = SectionName(text)) {
      // The next header ends the walk even if it repeats the same name, so later sections of that
      // name are not seen.
      if (inside) break;
      inside = EqualsNoCase(*name, section);
      if (inside) sectionEnd = line->end;
      continue;
    }
    if (!inside) continue;
    // Blank lines do not move the end, so an added key lands before the blank lines that separate
    // sections. Lines without '=' do move it.
    if (!Trim(text).empty()) sectionEnd = line->end;
    if (const auto kv = KeyValue(text); kv && visit(*line, kv->first, kv->second)) break;
  }
  return sectionEnd;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string> FindIniValue(std::string_view content, std::string_view section, std::string_view key) {
  key = Trim(key);
  std::optional<std::string> found;
  WalkSection(content, section, [&](const Line&, std::string_view name, std::string_view value) {
    if (!EqualsNoCase(name, key)) return false;
    found = std::string(Unquote(value));
    return true;
  });
  return found;
}

// Replaces the first matching key line, or else adds the key to the section, or else adds the
// section as well. Refused input leaves content untouched.
bool SetIniValue(std::string& content, std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (Trim(key).empty() || Trim(section).empty() || key.find('=') != std::string_view::npos ||
      section.find(']') != std::string_view::npos) {
    return false;
  }
  key = Trim(key);
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::optional<Line> existing;
  const auto sectionEnd = WalkSection(content, section, [&](const Line& line, std::string_view name, std::string_view) {
    if (!EqualsNoCase(name, key)) return false;
    existing = line;
    return true;
  });
  if (existing) {
    content.replace(existing->begin, existing->end - existing->begin, entry);
  } else if (sectionEnd) {
    // The position is before the line feed of the section's last line, so the new entry brings its
    // own feed in front. Adding y=2 to "[a]\nx=1\n\n[b]" inserts at offset 7 and gives
    // "[a]\nx=1\ny=2\n\n[b]".
    content.insert(*sectionEnd, "\n" + entry);
  } else {
    // Without this feed the new header would run on from an unterminated last line.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += "[" + std::string(Trim(section)) + "]\n" + entry + "\n";
  }
  return true;
}

WString GetPrivateProfileString(WStringView section, WStringView key, WStringView fallback, WStringView path,
                                size_t maxChars) {
  WString result(fallback);
  if (const auto content = ReadSmallFile(ToFsPath(path), kMaxIniFileBytes)) {
    if (const auto value = FindIniValue(*content, WideToUtf8(section), WideToUtf8(key))) result = Utf8ToWide(*value);
  }
  // Must come before the cut below, where maxChars - 1 would wrap to a huge value. The cut applies
  // to the fallback text as well.
  if (maxChars == 0) return WString();
  if (result.size() > maxChars - 1) result.resize(maxChars - 1);
  return result;
}

bool WritePrivateProfileString(WStringView section, WStringView key, WStringView value, WStringView path) {
  const std::string sectionText = WideToUtf8(section);
  const std::string keyText = WideToUtf8(key);
  const std::string valueText = WideToUtf8(value);
  return UpdateFileLocked(ToFsPath(path), kMaxIniFileBytes,
                          [&](std::string& content) { return SetIniValue(content, sectionText, keyText, valueText); });
}
