// Kelvora: small text helpers shared by the file readers and writers.
#include "TextFunctions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <locale>

namespace kelvora
{

// Trims and lower-cases text, and keeps numbers in the "C" format by three routes. Streams get the
// classic locale, C functions such as printf and strtod are covered by a scoped switch of the
// thread's locale, and exact numbers go through to_chars, which ignores locales.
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
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 may become.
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
    // uselocale returns the locale in force until now, which the destructor puts back before it
    // frees this one; a locale still in use must not be freed.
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

//------------------------------------------------------------------------------
void appendExactNumber(std::string& text, double value, bool singlePrecision)
{
  // to_chars without a precision gives the shortest text that reads back as the same value.
  char buffer[64];
  // The cast to float keeps the text short: the float nearest 0.1 prints as "0.1", but as a double
  // it would print as "0.10000000149011612".
  const std::to_chars_result written = singlePrecision
    ? std::to_chars(std::begin(buffer), std::end(buffer), static_cast<float>(value))
    : std::to_chars(std::begin(buffer), std::end(buffer), value);
  text.append(buffer, written.ptr);
}

//------------------------------------------------------------------------------
std::string exactNumber(double value, bool singlePrecision)
{
  std::string text;
  appendExactNumber(text, value, singlePrecision);
  return text;
}

} // namespace kelvora
