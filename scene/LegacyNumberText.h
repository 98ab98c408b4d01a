// Kelvora: the numbers of a legacy toolkit text file written exactly.
#pragma once

#include <cstddef>
#include <string>

class vtkPolyData;

/// The toolkit's legacy writer writes float values with 6 significant digits and double values
/// with 11, so a coordinate of 12345.678 comes back as 12345.7. Given the ASCII text that writer
/// made of `polyData`, returns the same text with every float and double value of the points, the
/// point and cell attributes and the field arrays written as the shortest text that reads back
/// exactly; everything else (keywords, names, integer data, lookup tables, metadata) stays byte
/// for byte. Returns the text unchanged when it holds something this does not know (say, string
/// arrays), so the file is never worse than the writer's own.
std::string ExactLegacyNumbers(const char* text, std::size_t size, vtkPolyData* polyData);

/// An array name as the legacy writer writes it (characters other than letters, digits and a few
/// marks as %XX), decoded.
std::string DecodedLegacyName(const std::string& name);

/// The line of `text` that starts at `position`, without its line break; `position` moves past it.
/// False at the end of the text.
bool NextLegacyLine(const std::string& text, std::size_t& position, std::string& line);
