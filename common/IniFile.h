// Kelvora: a small reader of settings files ("[section]" headers and "key=value" lines).
#pragma once

#include <map>
#include <string>

namespace kelvora
{

/// Read-only settings file in the usual private-profile form. Section and key names compare
/// without regard to case; white space around names and values is ignored; lines starting with
/// ';' or '#' are comments. A missing or unreadable file behaves like an empty one.
class IniFile
{
public:
  IniFile() = default;
  explicit IniFile(const std::string& path) { load(path); }

  /// Replaces the contents with those of the file; false when it cannot be opened.
  bool load(const std::string& path);

  /// The value as an integer: its leading decimal digits (with an optional sign), 0 when it does
  /// not start with a number, `fallback` when the key is absent.
  int getInt(const std::string& section, const std::string& key, int fallback) const;

  /// The value as text, cut to at most `maximumLength` characters; `fallback` when absent.
  std::string getString(const std::string& section, const std::string& key,
    const std::string& fallback, std::size_t maximumLength = 1000) const;

private:
  const std::string* find(const std::string& section, const std::string& key) const;

  std::map<std::string, std::string> values_; ///< "section\nkey" in lower case -> value
};

} // namespace kelvora
