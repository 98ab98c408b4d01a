// Kelvora: small text helpers shared by the file readers and writers.
#pragma once

#include <locale.h>

#include <sstream>
#include <string>

namespace kelvora
{

/// `text` without the given characters at either end (by default white space and line ends).
std::string trimmed(const std::string& text, const char* characters = " \t\r\n");

/// `text` in lower case (ASCII letters only).
std::string lowerCase(std::string text);

/// Appends the shortest text that reads back as exactly `value`: as a float when
/// `singlePrecision` (the value is a float's), else as a double ("12345.678", "0.1", "1e-07",
/// "nan", "inf"). The "C" number format, whatever the locale.
void appendExactNumber(std::string& text, double value, bool singlePrecision);

/// appendExactNumber into a new string.
std::string exactNumber(double value, bool singlePrecision);

/// An output string stream that writes numbers in the "C" format whatever the global locale.
std::ostringstream classicStream();

/// Switches the calling thread to the "C" number format (a decimal point, no digit grouping) for
/// its lifetime. Every text reader and writer runs under one, because the desktop program takes the
/// user's locale, and under a comma-decimal locale printf would write "1,5" and strtod would stop
/// at the first comma of "1.5,2.25,3". Nests, and restores the thread's previous locale.
class ScopedClassicNumberFormat
{
public:
  ScopedClassicNumberFormat();
  ~ScopedClassicNumberFormat();
  ScopedClassicNumberFormat(const ScopedClassicNumberFormat&) = delete;
  ScopedClassicNumberFormat& operator=(const ScopedClassicNumberFormat&) = delete;

private:
  locale_t Classic = nullptr;
  locale_t Previous = nullptr;
};

} // namespace kelvora
