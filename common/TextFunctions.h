// Kelvora: small text helpers shared by the file readers.
#pragma once

#include <string>

namespace kelvora
{

/// `text` without the given characters at either end (by default white space and line ends).
std::string trimmed(const std::string& text, const char* characters = " \t\r\n");

/// `text` in lower case (ASCII letters only).
std::string lowerCase(std::string text);

} // namespace kelvora
