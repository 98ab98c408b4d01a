// Kelvora: the periodic functions that drive the mode animation.
#include "CAnimationFunctions.h"

#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
// The phase shift of "Positive sine": 3 pi / 2, which makes it start at 0 and peak at t = 0.5.
constexpr double kThreeHalvesPi = 4.71238898038469;
} // namespace

//------------------------------------------------------------------------------
void CAnimationFunctions::SetSteps(int steps)
{
  // A cycle of no frames would divide by zero; one frame is the least that makes sense.
  steps_ = steps < 1 ? 1 : steps;
  phase_ = 0;
  tick_ = 0;
  cycleDone_ = false;
}

//------------------------------------------------------------------------------
double CAnimationFunctions::Evaluate(int behaviour, double t)
{
  switch (behaviour)
  {
    case kLinear:
      return 2 * t - 1;
    case kPositiveLinear:
      return t;
    case kTriangle:
      if (t < 0.25)
      {
        return 4 * t;
      }
      if (t < 0.75)
      {
        return 4 * (0.5 - t);
      }
      return 4 * (t - 1);
    case kSine:
      return std::sin(kTwoPi * t);
    case kPositiveTriangle:
      return 2 * t > 1 ? 2 - 2 * t : 2 * t;
    case kPositiveSine:
      return (std::sin(kTwoPi * t + kThreeHalvesPi) + 1) / 2;
    default:
      return 0;
  }
}

//------------------------------------------------------------------------------
double CAnimationFunctions::NextValue()
{
  const double value = Evaluate(behaviour_, phase_);
  // The phase is counted in whole steps: summing 1 / steps would pass 1 one call early for some
  // counts (20, 60) and not for others (4, 8), and the cycles would have different lengths.
  ++tick_;
  phase_ = static_cast<double>(tick_) / steps_;
  if (tick_ > steps_)
  {
    tick_ = 0;
    phase_ = 0;
    cycleDone_ = true;
  }
  return value * amplitude_;
}
