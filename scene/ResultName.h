// Kelvora: names of operation results.
#pragma once

#include <sstream>
#include <string>

namespace kelvora
{

/// Writes the parts one after another into a text stream in default formatting: doubles in
/// general notation with six significant digits (10, 0.01, 1e-08, 1.23457e+06), floats the same
/// way after single-precision rounding (0.9f is written 0.9), integers in decimal and booleans as
/// 1 or 0. A name is never made unique.
template <typename... Parts>
std::string ResultName(const Parts&... parts)
{
  std::ostringstream stream;
  (stream << ... << parts);
  return stream.str();
}

} // namespace kelvora
