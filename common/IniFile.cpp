// Kelvora: a small reader of settings files ("[section]" headers and "key=value" lines).
#include "IniFile.h"

#include "TextFunctions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace kelvora
{
namespace
{
// Reads a settings file line by line into one flat map and answers lookups from it. Storing and
// finding build their map key through this same function, so letter case and outer white space
// make no difference on either side. The line feed between section and key cannot occur in a line
// read by getline, so section "a" with key "bc" stays apart from "ab" with "c". Loading empties
// the map before it opens the file, so a failed load leaves no old values behind.
std::string makeKey(const std::string& section, const std::string& key)
{
  return lowerCase(trimmed(section)) + "\n" + lowerCase(trimmed(key));
}
} // namespace

bool IniFile::load(const std::string& path)
{
  values_.clear();
  std::ifstream file(path);
  if (!file)
  {
    return false;
  }
  std::string section;
  std::string line;
  while (std::getline(file, line))
  {
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#')
    {
      continue;
    }
    if (line.front() == '[')
    {
      const auto close = line.find(']');
      // For "[Main]" the bracket is at index 5, so 4 characters from index 1 give "Main"; without
      // a "]" the rest of the line is the name.
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    // The first '=' splits the line, so a value may contain more of them: "a=b=c" stores "b=c"
    // under "a".
    const auto equals = line.find('=');
    if (equals == std::string::npos)
    {
      continue;
    }
    // The first occurrence of a key counts, as with the system's profile functions.
    values_.emplace(makeKey(section, line.substr(0, equals)), trimmed(line.substr(equals + 1)));
  }
  return true;
}

const std::string* IniFile::find(const std::string& section, const std::string& key) const
{
  const auto found = values_.find(makeKey(section, key));
  return found == values_.end() ? nullptr : &found->second;
}

int IniFile::getInt(const std::string& section, const std::string& key, int fallback) const
{
  const std::string* value = find(section, key);
  if (!value)
  {
    return fallback;
  }
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value->c_str(), &end, 10);
  if (end == value->c_str())
  {
    return 0;
  }
  // Where long is wider than int, 3000000000 becomes INT_MAX here instead of wrapping to a
  // negative number.
  return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

std::string IniFile::getString(const std::string& section, const std::string& key,
  const std::string& fallback, std::size_t maximumLength) const
{
  const std::string* value = find(section, key);
  const std::string& text = value ? *value : fallback;
  return text.substr(0, maximumLength);
}

} // namespace kelvora
