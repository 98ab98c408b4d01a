// Kelvora: the colour cycle that gives new surfaces their colours.
#include "CColorManager.h"

#include <fstream>

void CColorManager::LoadColorFile(const std::string& path)
{
  colors_.clear();
  std::ifstream file(path);
  Color color;
  while (file >> color[0] >> color[1] >> color[2])
  {
    colors_.push_back(color);
  }
}

CColorManager::Color CColorManager::NextColor(bool normalise)
{
  Color color = { 255, 255, 255 };
  if (!colors_.empty())
  {
    // Checked on each call because replacing the list leaves the index alone. With 3 colours,
    // calls 1 to 3 take entries 0, 1 and 2, and call 4 finds index 3 and restarts at 0.
    if (index_ >= colors_.size())
    {
      index_ = 0;
    }
    color = colors_[index_++];
  }
  if (normalise)
  {
    for (double& component : color)
    {
      component /= 255.0;
    }
  }
  return color;
}
