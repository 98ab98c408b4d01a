// Kelvora: small text helpers shared by the file readers.
#include "TextFunctions.h"

#include <algorithm>
#include <cctype>
#include <locale>

namespace kelvora
{

std::string trimmed(const std::string& text, const char* characters)
{
  const auto first = text.find_first_not_of(characters);
  if (first == std::string::npos)
  {
    return {};
  }
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string lowerCase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::ostringstream classicStream()
{
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}

ScopedClassicNumberFormat::ScopedClassicNumberFormat()
  : Classic(::newlocale(LC_ALL_MASK, "C", nullptr))
{
  if (this->Classic)
  {
    this->Previous = ::uselocale(this->Classic);
  }
}

ScopedClassicNumberFormat::~ScopedClassicNumberFormat()
{
  if (this->Classic)
  {
    ::uselocale(this->Previous);
    ::freelocale(this->Classic);
  }
}

} // namespace kelvora
