// Kelvora: the colour cycle that gives new surfaces their colours.
#pragma once

#include <array>
#include <string>
#include <vector>

/// A list of colours on a 0-255 scale and a running index. Each new surface takes the next colour;
/// after the last colour the cycle starts again at the first. An empty list gives white.
class CColorManager
{
public:
  using Color = std::array<double, 3>;

  /// Replaces the list with the colours of a colour file: a plain sequence of numbers separated by
  /// white space, read three at a time as red, green and blue. Reading stops at the first number
  /// that cannot be read; an incomplete last triple is dropped. A missing file gives an empty list.
  /// The running index is not touched.
  void LoadColorFile(const std::string& path);

  /// The next colour of the cycle, divided by 255 when `normalise` is true.
  Color NextColor(bool normalise);

  const std::vector<Color>& GetColors() const { return colors_; }
  void SetColors(std::vector<Color> colors) { colors_ = std::move(colors); }

private:
  std::vector<Color> colors_;
  unsigned index_ = 0;
};
