// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataAdaptiveNormals.h"

#include "NearestPointSearch.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"
#include "VertexCells.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <queue>
#include <vector>

vtkStandardNewMacro(vtkPolyDataAdaptiveNormals);

namespace
{
/// The test for two sheets looks at least this many nearest points: a neighbourhood just large
/// enough for a plane reaches only the edge of the other sheet of a thin part.
constexpr vtkIdType kSheetNeighbours = 72;
/// Points on which the neighbourhood size is measured.
constexpr vtkIdType kSizeSamples = 2000;
/// Two groups of offsets this many of their spreads apart, with an empty middle, are two sheets.
/// One sheet with Gaussian noise, split at its centre, gives groups 2.65 spreads apart.
constexpr double kSheetSeparation = 3.5;
/// Two sheets leave at most this share of the points within kMiddleBand of their distance
/// around the middle between them (one Gaussian sheet: 31 %, an even slab: 12.5 %, two sheets 4.5
/// noise sigmas apart: 4 %).
constexpr double kMiddleBand = 0.125;
constexpr double kMiddleShare = 0.07;
/// Two sheets lie apart by at least this share of the spread along the neighbourhood's plane.
constexpr double kSmallestGap = 0.25;
/// The smaller group of a split must hold at least this many points to count as a sheet.
constexpr int kMinimumSheetPoints = 3;
/// A point farther from its plane than this many spreads across the plane is an outlier.
constexpr double kOutlierSpreads = 4.0;
/// A point farther from its plane than this many times the cloud's noise (the median spread
/// across the planes) is an outlier too.
constexpr double kOutlierNoise = 6.0;
/// A neighbourhood whose l3 / l2 exceeds this has no plane at all.
constexpr double kNoPlaneRatio = 0.8;
/// Joins per point, and their longest length in medians of the distance to the last of them.
constexpr int kJoins = 10;
constexpr double kLongestJoin = 4.0;
/// A neighbour of a point of a thin part lies on the other sheet when it is this share of the
/// distance between the sheets behind the point.
constexpr double kAcrossShare = 0.25;
/// Two points with normals closer than this cosine, the second lying along the first's normal
/// (closer than this cosine to it) by more than kStackedNoise times the cloud's noise, are on two
/// stacked sheets.
constexpr double kStackedCosine = 0.7;
constexpr double kStackedNoise = 3.0;
/// Offsets between two points along their normals up to this many times the cloud's noise are
/// noise, not a bend of the surface.
constexpr double kFoldNoise = 2.0;
/// The noise that decides stacking is at least this share of the median join length.
constexpr double kSmallestNoiseShare = 0.1;
/// Components with thin parts are joined across them when this many pairs of points facing each
/// other from the two sheets agree, and at least kJoinMajority of the pairs do.
constexpr int kMinimumAcrossVotes = 10;
constexpr double kJoinMajority = 0.6;
/// A patch of a thin part (points on thin parts joined to each other) is oriented by the sides
/// of its points when it spans this many neighbourhoods' worth of points and this share of them
/// agree: noise makes small patches of single sheets look thin.
constexpr vtkIdType kAnchorNeighbourhoods = 2;
constexpr double kAnchorAgreement = 0.8;
/// Two points of a patch see their other sheet on sides closer than this cosine.
constexpr double kSameSideCosine = 0.5;
/// Points next to a thin part are on it where the noise merges its sheets: when the cloud's noise
/// is at least this share of the median join length, their spread across the middle is this many
/// times the noise, their offset from the middle this many times, and their middle this parallel
/// (cosine) to the thin part's.
constexpr double kSlabNoiseShare = 0.15;
constexpr double kSlabSpread = 1.3;
constexpr double kSlabOffset = 0.5;
constexpr double kSlabParallel = 0.8;
/// A point with at least this share of its joins on thin parts lies on one when its middle is
/// parallel to theirs, though the noise merged its sheets completely.
constexpr double kMergedJoinShare = 0.3;
/// A component whose points are at least this share on thin parts takes its sign from them.
constexpr double kThinComponentShare = 0.2;
/// A component is a single-view scan when this share of its decisive points faces the same way;
/// a point is decisive when its normal's cosine with the direction to the sensor is at least
/// kDecisiveCosine in size, and at least kDecisiveShare of the points must be.
constexpr double kSingleViewAgreement = 0.9;
constexpr double kDecisiveCosine = 0.1;
constexpr double kDecisiveShare = 0.5;
/// A neighbourhood whose offsets along its plane have a mean of at least this share of their root
/// mean square lies by the rim of its part (a half disc: 0.6; a full one: 0 up to the noise).
constexpr double kRimShift = 0.15;
/// The end of a thin part's middle is searched in this many steps across the neighbourhood, then
/// as finely again around the best step.
constexpr int kRimSteps = 24;
/// Before a rounded rim the two sheets lie at least this share of the part's half thickness from
/// its middle, on average.
constexpr double kRimThickness = 0.8;
/// The direction across a rim is turned by up to this many steps of this many degrees either way
/// to where the rim fits best: the spread of a neighbourhood by a rim tells it only roughly.
constexpr int kRimTurns = 4;
constexpr double kRimTurnDegrees = 5.0;
/// The thickness of a thin part: this quantile of the distances between the sheets its points
/// measured. Points near a rim or a corner see part of it and measure the part thinner.
constexpr double kThicknessQuantile = 0.75;
/// Smoothing averages a normal with those of its joins within this many degrees of it as
/// estimated.
constexpr double kSmoothingAngle = 30.0;
/// Points analysed between two looks at a stop request.
constexpr vtkIdType kStopCheckInterval = 256;

enum PointFlag : std::uint8_t
{
  Dropped = 0,
  Kept = 1,
  Thin = 2,
  /// On a thin part where the noise merges its two sheets: its side is that of the middle.
  Slab = 4,
  /// By a thin part, where the noise merges its sheets so completely that the neighbourhood looks
  /// like one sheet; set only for the final normals, its side is not set.
  Merged = 8
};

/// The plane through a set of points.
struct Plane
{
  double centroid[3] = { 0, 0, 0 };
  double normal[3] = { 0, 0, 1 };
  double eigenvalues[3] = { 0, 0, 0 }; ///< decreasing
  bool valid = false;
};

/// Least-squares plane of the points `xyz` (3 per point) selected by `use` (all when empty).
/// The selection weighs each point by 1 or 0 instead of branching: the sums are the same, and
/// a selection of two interleaved sheets would mispredict most branches.
Plane fitPlane(const std::vector<double>& xyz, const std::vector<char>& use)
{
  Plane plane;
  const std::size_t count = xyz.size() / 3;
  const bool all = use.empty();
  double sum[3] = { 0, 0, 0 };
  std::size_t n = 0;
  for (std::size_t k = 0; k < count; ++k)
  {
    const double w = all || use[k] ? 1.0 : 0.0;
    for (int a = 0; a < 3; ++a)
    {
      sum[a] += w * xyz[3 * k + a];
    }
    n += all || use[k] ? 1 : 0;
  }
  if (n < 3)
  {
    return plane;
  }
  for (int a = 0; a < 3; ++a)
  {
    plane.centroid[a] = sum[a] / static_cast<double>(n);
  }
  double c[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  for (std::size_t k = 0; k < count; ++k)
  {
    const double w = all || use[k] ? 1.0 : 0.0;
    const double d[3] = { xyz[3 * k] - plane.centroid[0], xyz[3 * k + 1] - plane.centroid[1],
      xyz[3 * k + 2] - plane.centroid[2] };
    const double wd[3] = { w * d[0], w * d[1], w * d[2] };
    for (int r = 0; r < 3; ++r)
    {
      for (int s = r; s < 3; ++s)
      {
        c[r][s] += wd[r] * d[s];
      }
    }
  }
  for (int r = 0; r < 3; ++r)
  {
    for (int s = r; s < 3; ++s)
    {
      c[r][s] /= static_cast<double>(n);
      c[s][r] = c[r][s];
    }
  }
  double v[3][3];
  double* a[3] = { c[0], c[1], c[2] };
  double* columns[3] = { v[0], v[1], v[2] };
  if (!vtkMath::Jacobi(a, plane.eigenvalues, columns))
  {
    return plane;
  }
  plane.normal[0] = v[0][2];
  plane.normal[1] = v[1][2];
  plane.normal[2] = v[2][2];
  const double length = vtkMath::Normalize(plane.normal);
  plane.valid = length > 0 && plane.eigenvalues[1] > 0 && std::isfinite(plane.eigenvalues[0]);
  return plane;
}

double offsetAlong(const double* q, const double c[3], const double n[3])
{
  return (q[0] - c[0]) * n[0] + (q[1] - c[1]) * n[1] + (q[2] - c[2]) * n[2];
}

/// What the analysis of one neighbourhood found.
struct PointAnalysis
{
  double normal[3] = { 0, 0, 0 };
  double side[3] = { 0, 0, 0 };   ///< thin parts: unit vector from the other sheet to the own one
  double gap = 0;                 ///< thin parts: distance between the two sheets
  vtkIdType partner = -1;         ///< thin parts: the nearest neighbour on the other sheet
  double ratio = 0;               ///< l3 / l2 of the final fit
  double spread = 0;              ///< sqrt(l3) of the final fit: the spread across the plane
  double distance = 0;            ///< of the point from its plane
  double middle[3] = { 0, 0, 0 }; ///< normal of the plane through all the neighbours
  double offset = 0;              ///< of the point from that plane, along `middle`
  std::uint8_t flags = Dropped;
};

/// Fits the plane of a neighbourhood (`xyz` holds the neighbours other than the point `p`,
/// nearest first; the plane comes from the first `planePoints` of them, the test for two sheets
/// looks at all), splits it at thin parts and tests the point against its plane. `use` and
/// `offsets` are working space.
PointAnalysis analyse(const double p[3], const std::vector<double>& xyz, std::size_t planePoints,
  std::vector<char>& use, std::vector<double>& offsets)
{
  PointAnalysis result;
  const std::size_t all = xyz.size() / 3;
  use.clear();
  if (planePoints < all)
  {
    use.assign(all, 0);
    std::fill_n(use.begin(), planePoints, 1);
  }
  const Plane nearest = fitPlane(xyz, use);
  use.clear();
  Plane plane = planePoints < all ? fitPlane(xyz, use) : nearest;
  if (!nearest.valid || !plane.valid)
  {
    return result;
  }
  std::copy(plane.normal, plane.normal + 3, result.middle);
  result.offset = offsetAlong(p, plane.centroid, plane.normal);
  // Two groups of offsets across the plane, split where they are farthest apart from the middle
  // (two rounds of two-means from the centroid). The offsets of a noisy sheet fall on either
  // side of a split at random, so the sums select by weights instead of by branches.
  const std::size_t count = xyz.size() / 3;
  offsets.resize(count);
  for (std::size_t k = 0; k < count; ++k)
  {
    offsets[k] = offsetAlong(&xyz[3 * k], plane.centroid, plane.normal);
  }
  double split = 0;
  double meanHigh = 0;
  double meanLow = 0;
  std::size_t high = 0;
  for (int round = 0; round < 2; ++round)
  {
    double sumHigh = 0;
    double sumLow = 0;
    high = 0;
    for (const double h : offsets)
    {
      // Weights of 1 and 0 add exactly what a branch would.
      const double above = static_cast<double>(h > split);
      sumHigh += above * h;
      sumLow += (1.0 - above) * h;
      high += static_cast<std::size_t>(h > split);
    }
    const std::size_t low = count - high;
    if (high == 0 || low == 0)
    {
      break;
    }
    meanHigh = sumHigh / static_cast<double>(high);
    meanLow = sumLow / static_cast<double>(low);
    split = 0.5 * (meanHigh + meanLow);
  }
  const std::size_t low = count - high;
  bool thin = false;
  if (high >= static_cast<std::size_t>(kMinimumSheetPoints) &&
    low >= static_cast<std::size_t>(kMinimumSheetPoints))
  {
    double squares = 0;
    // Two sheets leave the middle between them nearly empty; one thick noisy sheet, cut by the
    // neighbourhood's ball, fills it evenly.
    const double band = kMiddleBand * (meanHigh - meanLow);
    std::size_t middle = 0;
    for (const double h : offsets)
    {
      const double m = h > split ? meanHigh : meanLow;
      squares += (h - m) * (h - m);
      middle += std::fabs(h - split) < band ? 1 : 0;
    }
    const double spread = std::sqrt(squares / static_cast<double>(count));
    // The curvature of a clean surface splits its offsets too, by a small share of the
    // neighbourhood's size.
    thin = meanHigh - meanLow > kSheetSeparation * spread &&
      meanHigh - meanLow > kSmallestGap * std::sqrt(plane.eigenvalues[0]) &&
      static_cast<double>(middle) < kMiddleShare * static_cast<double>(count);
  }
  if (thin)
  {
    // Fit again to the point's own sheet: the group nearer to the point.
    const double own = offsetAlong(p, plane.centroid, plane.normal);
    const bool ownHigh = std::fabs(own - meanHigh) < std::fabs(own - meanLow);
    use.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k)
    {
      use[k] = (offsets[k] > split) == ownHigh ? 1 : 0;
    }
    const Plane sheet = fitPlane(xyz, use);
    if (sheet.valid)
    {
      double towardsOwn[3];
      for (int a = 0; a < 3; ++a)
      {
        towardsOwn[a] = ownHigh ? plane.normal[a] : -plane.normal[a];
      }
      plane = sheet;
      const double sign = vtkMath::Dot(plane.normal, towardsOwn) >= 0 ? 1.0 : -1.0;
      for (int a = 0; a < 3; ++a)
      {
        result.side[a] = sign * plane.normal[a];
      }
      result.gap = meanHigh - meanLow;
      result.flags |= Thin;
    }
  }
  else
  {
    plane = nearest;
  }
  if (!plane.valid)
  {
    return result;
  }
  std::copy(plane.normal, plane.normal + 3, result.normal);
  result.ratio = plane.eigenvalues[2] / plane.eigenvalues[1];
  const double distance = std::fabs(offsetAlong(p, plane.centroid, plane.normal));
  const double spread = std::sqrt(std::max(plane.eigenvalues[2], 0.0));
  result.spread = spread;
  result.distance = distance;
  const double scale = std::sqrt(plane.eigenvalues[0]);
  if (result.ratio <= kNoPlaneRatio && distance <= kOutlierSpreads * spread + 1e-9 * scale)
  {
    result.flags |= Kept;
  }
  else
  {
    result.flags = Dropped;
  }
  return result;
}

/// The outward normal at `p` of a thin part that ends in a rounded rim, from the neighbours
/// `xyz` (other than `p`). In the frame of the part's middle (the plane through the neighbours
/// with normal `m`) the profile across the rim, the offset u towards the rim against the offset
/// z across the middle, is fitted by a plate of half thickness `h` whose middle ends at u = ua in
/// a half circle: the surface lies at distance h from the end of the middle. The rim lies along
/// the neighbours' widest spread in the middle, on the side away from their mean, turned to where
/// the plate fits best. A point beyond the end (ua < 0) takes the normal of the plate where it is
/// nearest, the direction from the end to the point. Returns false, leaving `normal` alone, where
/// the neighbourhood is not by a rim, where no end fits better than flat sheets, or where `p` lies
/// before the end. `u` and `z` are working space.
bool rimNormal(const double p[3], const std::vector<double>& xyz, const double m[3], double h,
  std::vector<double>& u, std::vector<double>& z, double normal[3])
{
  const std::size_t count = xyz.size() / 3;
  if (count < static_cast<std::size_t>(2 * kMinimumSheetPoints) || !(h > 0))
  {
    return false;
  }
  // Offsets along the middle from p in a frame (b1, b2) of it.
  double b1[3];
  double b2[3];
  vtkMath::Perpendiculars(m, b1, b2, 0);
  double centroid[3] = { 0, 0, 0 };
  double mean1 = 0;
  double mean2 = 0;
  double c11 = 0;
  double c12 = 0;
  double c22 = 0;
  for (std::size_t k = 0; k < count; ++k)
  {
    const double* q = &xyz[3 * k];
    const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
    const double x1 = vtkMath::Dot(d, b1);
    const double x2 = vtkMath::Dot(d, b2);
    mean1 += x1;
    mean2 += x2;
    c11 += x1 * x1;
    c12 += x1 * x2;
    c22 += x2 * x2;
    for (int a = 0; a < 3; ++a)
    {
      centroid[a] += q[a];
    }
  }
  const double inverse = 1.0 / static_cast<double>(count);
  for (double& value : centroid)
  {
    value *= inverse;
  }
  mean1 *= inverse;
  mean2 *= inverse;
  const double radius = std::sqrt((c11 + c22) * inverse);
  if (std::hypot(mean1, mean2) <= kRimShift * radius)
  {
    return false;
  }
  c11 = c11 * inverse - mean1 * mean1;
  c12 = c12 * inverse - mean1 * mean2;
  c22 = c22 * inverse - mean2 * mean2;
  // Across the rim: the smaller principal direction, away from the mean.
  const double angle = 0.5 * std::atan2(2 * c12, c11 - c22) + 0.5 * vtkMath::Pi();
  double across1 = std::cos(angle);
  double across2 = std::sin(angle);
  if (across1 * mean1 + across2 * mean2 > 0)
  {
    across1 = -across1;
    across2 = -across2;
  }
  u.resize(count);
  z.resize(count);
  for (std::size_t k = 0; k < count; ++k)
  {
    z[k] = offsetAlong(&xyz[3 * k], centroid, m);
  }
  // The profile across the rim along `out`, and the end that fits it best.
  double out[3];
  double lowest = 0;
  double highest = 0;
  const auto project = [&](double turn)
  {
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    const double a1 = c * across1 - s * across2;
    const double a2 = s * across1 + c * across2;
    for (int a = 0; a < 3; ++a)
    {
      out[a] = a1 * b1[a] + a2 * b2[a];
    }
    lowest = 0;
    highest = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
      const double* q = &xyz[3 * k];
      const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
      u[k] = vtkMath::Dot(d, out);
      lowest = std::min(lowest, u[k]);
      highest = std::max(highest, u[k]);
    }
  };
  // The mean squared distance of the neighbours from the plate's surface for the end ua.
  const auto cost = [&](double end)
  {
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
      const double beyond = std::max(u[k] - end, 0.0);
      const double off = std::sqrt(beyond * beyond + z[k] * z[k]) - h;
      sum += off * off;
    }
    return sum * inverse;
  };
  const auto fitEnd = [&](double& best)
  {
    double bestEnd = highest;
    best = cost(highest);
    const double step = (highest - lowest) / kRimSteps;
    for (int round = 0; round < 2 && step > 0; ++round)
    {
      const double from = round == 0 ? lowest : bestEnd - step;
      const double by = round == 0 ? step : 2 * step / kRimSteps;
      for (int s = 0; s <= kRimSteps; ++s)
      {
        const double end = from + s * by;
        const double c = cost(end);
        if (c < best)
        {
          best = c;
          bestEnd = end;
        }
      }
    }
    return bestEnd;
  };
  // Without a rim in the nearer half of the neighbourhood along the first direction, there is
  // none to turn to.
  project(0);
  double bestCost = 0;
  if (fitEnd(bestCost) >= 0.5 * highest || !(bestCost < cost(highest)))
  {
    return false;
  }
  // The direction across the rim is turned within the middle to where the rim fits best.
  const double turnStep = vtkMath::RadiansFromDegrees(kRimTurnDegrees);
  double bestTurn = 0;
  for (int t = -kRimTurns; t <= kRimTurns; ++t)
  {
    if (t == 0)
    {
      continue;
    }
    project(t * turnStep);
    double c = 0;
    fitEnd(c);
    if (c < bestCost)
    {
      bestCost = c;
      bestTurn = t * turnStep;
    }
  }
  project(bestTurn);
  double best = 0;
  const double bestEnd = fitEnd(best);
  const double flat = cost(highest);
  if (bestEnd >= 0 || !(best < flat))
  {
    return false;
  }
  // A part that thins out towards its edge (a wedge, an ear's tapering rim) has no rounded rim
  // as thick as the part: its sheets before the end lie closer than h.
  double sheets = 0;
  std::size_t before = 0;
  for (std::size_t k = 0; k < count; ++k)
  {
    if (u[k] < bestEnd)
    {
      sheets += std::fabs(z[k]);
      ++before;
    }
  }
  if (before == 0 || sheets < kRimThickness * h * static_cast<double>(before))
  {
    return false;
  }
  const double across = offsetAlong(p, centroid, m);
  for (int a = 0; a < 3; ++a)
  {
    normal[a] = -bestEnd * out[a] + across * m[a];
  }
  return vtkMath::Normalize(normal) > 0;
}

/// The middle of a thin part by a point: the mean of the sides of the points `own` (none when
/// -1) and [first, last) that lie on thin parts (leaving out merged slabs, whose side is that of
/// their plane, when `sheetsOnly`), each turned to agree with the sum so far. Returns how many
/// took part; `middle` is then of unit length.
int meanSide(const std::vector<PointAnalysis>& analyses, vtkIdType own, const vtkIdType* first,
  const vtkIdType* last, bool sheetsOnly, double middle[3])
{
  middle[0] = middle[1] = middle[2] = 0;
  int count = 0;
  const auto add = [&](vtkIdType id)
  {
    const PointAnalysis& a = analyses[id];
    if (!(a.flags & Thin) || (sheetsOnly && (a.flags & Slab)))
    {
      return;
    }
    const double sign = vtkMath::Dot(middle, a.side) < 0 ? -1.0 : 1.0;
    for (int c = 0; c < 3; ++c)
    {
      middle[c] += sign * a.side[c];
    }
    ++count;
  };
  if (own >= 0)
  {
    add(own);
  }
  for (const vtkIdType* id = first; id != last; ++id)
  {
    add(*id);
  }
  return count > 0 && vtkMath::Normalize(middle) > 0 ? count : 0;
}

/// Gathers the neighbours of point i other than itself into `xyz`.
void gatherNeighbours(const kelvora::NearestPointSearch& search, const std::vector<vtkIdType>& ids,
  vtkIdType i, std::vector<double>& xyz)
{
  xyz.clear();
  for (const vtkIdType id : ids)
  {
    if (id == i)
    {
      continue;
    }
    const double* q = search.point(id);
    xyz.insert(xyz.end(), q, q + 3);
  }
}

/// Scratch space of one thread.
struct Scratch
{
  std::vector<double> xyz;
  std::vector<char> use;
  std::vector<double> offsets;
  std::vector<vtkIdType> ids;
  kelvora::NearestPointSearch::Scratch search;
};

/// The analysis of every point; a vtkSMPTools functor.
class NeighbourhoodWork
{
public:
  NeighbourhoodWork(const kelvora::NearestPointSearch& search, int neighbours, int sheetNeighbours,
    std::vector<PointAnalysis>& analyses, std::vector<vtkIdType>& joins,
    std::vector<double>& lastJoinDistance)
    : Search(search)
    , Neighbours(neighbours)
    , SheetNeighbours(std::max(neighbours, sheetNeighbours))
    , Analyses(analyses)
    , Joins(joins)
    , LastJoinDistance(lastJoinDistance)
  {
  }

  void Initialize() {}

  void operator()(vtkIdType begin, vtkIdType end)
  {
    Scratch& scratch = this->Local.Local();
    std::vector<vtkIdType>& ids = scratch.ids;
    // Along the search's spatial order, so that consecutive neighbourhoods share memory.
    const std::vector<vtkIdType>& order = this->Search.spatialOrder();
    for (vtkIdType slot = begin; slot < end; ++slot)
    {
      if ((slot - begin) % kStopCheckInterval == 0 && kelvora::interruptRequested())
      {
        this->Stopped = true;
      }
      if (this->Stopped)
      {
        return;
      }
      const vtkIdType i = order[static_cast<std::size_t>(slot)];
      const double* p = this->Search.point(i);
      this->Search.findNearest(p, this->SheetNeighbours, ids, scratch.search);
      gatherNeighbours(this->Search, ids, i, scratch.xyz);
      PointAnalysis& analysis = this->Analyses[i];
      const std::size_t planePoints = std::min<std::size_t>(
        scratch.xyz.size() / 3, static_cast<std::size_t>(this->Neighbours - 1));
      analysis = analyse(p, scratch.xyz, planePoints, scratch.use, scratch.offsets);
      if (analysis.flags & Thin)
      {
        // `use` marks the own sheet among the neighbours in list order (without the point).
        std::size_t other = 0;
        for (const vtkIdType id : ids)
        {
          if (id == i)
          {
            continue;
          }
          if (!scratch.use[other++])
          {
            analysis.partner = id;
            break;
          }
        }
      }
      // The nearest neighbours (sorted by distance) are the candidates for the joins.
      vtkIdType* joins = &this->Joins[static_cast<std::size_t>(i) * kJoins];
      int stored = 0;
      double last = 0;
      for (std::size_t k = 0; k < ids.size() && stored < kJoins; ++k)
      {
        const vtkIdType id = ids[k];
        if (id == i)
        {
          continue;
        }
        joins[stored++] = id;
        last = std::sqrt(vtkMath::Distance2BetweenPoints(p, this->Search.point(id)));
      }
      this->LastJoinDistance[i] = last;
    }
  }

  void Reduce() {}

  std::atomic<bool> Stopped{ false };

private:
  const kelvora::NearestPointSearch& Search;
  const int Neighbours;
  const int SheetNeighbours;
  std::vector<PointAnalysis>& Analyses;
  std::vector<vtkIdType>& Joins;
  std::vector<double>& LastJoinDistance;
  vtkSMPThreadLocal<Scratch> Local;
};

/// Median of l3 / l2 over evenly chosen points for `neighbours` nearest points.
double medianNoiseRatio(const kelvora::NearestPointSearch& search, int neighbours)
{
  const vtkIdType n = search.numberOfPoints();
  const vtkIdType samples = std::min(n, kSizeSamples);
  std::vector<double> ratios(static_cast<std::size_t>(samples), 0.0);
  vtkSMPThreadLocal<Scratch> local;
  vtkSMPTools::For(0, samples,
    [&](vtkIdType begin, vtkIdType end)
    {
      Scratch& scratch = local.Local();
      for (vtkIdType s = begin; s < end; ++s)
      {
        const vtkIdType i = s * n / samples;
        const double* p = search.point(i);
        search.findNearest(p, neighbours, scratch.ids, scratch.search);
        gatherNeighbours(search, scratch.ids, i, scratch.xyz);
        const PointAnalysis a =
          analyse(p, scratch.xyz, scratch.xyz.size() / 3, scratch.use, scratch.offsets);
        ratios[s] = std::isfinite(a.ratio) ? a.ratio : 1.0;
      }
    });
  std::nth_element(ratios.begin(), ratios.begin() + samples / 2, ratios.end());
  return ratios[samples / 2];
}

/// One candidate step of the orientation: reach `to`, flipped by `factor` relative to the
/// normal it has now.
struct Step
{
  double confidence;
  vtkIdType from;
  vtkIdType to;
  signed char factor;
  bool operator<(const Step& other) const { return confidence < other.confidence; }
};

void negate(double* n)
{
  n[0] = -n[0];
  n[1] = -n[1];
  n[2] = -n[2];
}

/// Sum over the members of the cosine between each normal and the direction from the members'
/// centroid to the point: positive when the normals point outwards.
double outwardness(
  vtkPoints* points, const std::vector<double>& normals, const std::vector<vtkIdType>& members)
{
  double centroid[3] = { 0, 0, 0 };
  double p[3];
  for (vtkIdType id : members)
  {
    points->GetPoint(id, p);
    for (int a = 0; a < 3; ++a)
    {
      centroid[a] += p[a];
    }
  }
  for (double& c : centroid)
  {
    c /= static_cast<double>(members.size());
  }
  double sum = 0;
  for (vtkIdType id : members)
  {
    points->GetPoint(id, p);
    double d[3] = { p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2] };
    const double length = vtkMath::Normalize(d);
    if (length > 0)
    {
      sum += vtkMath::Dot(d, &normals[3 * static_cast<std::size_t>(id)]);
    }
  }
  return sum;
}

/// +1 or -1: the sign that makes the members face the sensor when they are a single-view scan
/// seen from it, 0 when they are not.
int singleViewSign(vtkPoints* points, const double* normals, vtkIdType stride,
  const std::vector<vtkIdType>& members, const double sensor[3])
{
  double bounds[6] = { VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX, VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX,
    VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX };
  double p[3];
  vtkIdType facing = 0;
  vtkIdType away = 0;
  for (vtkIdType id : members)
  {
    points->GetPoint(id, p);
    for (int a = 0; a < 3; ++a)
    {
      bounds[2 * a] = std::min(bounds[2 * a], p[a]);
      bounds[2 * a + 1] = std::max(bounds[2 * a + 1], p[a]);
    }
    double d[3] = { sensor[0] - p[0], sensor[1] - p[1], sensor[2] - p[2] };
    if (vtkMath::Normalize(d) <= 0)
    {
      continue;
    }
    const double* n = normals + stride * id;
    const double length = vtkMath::Norm(n);
    const double cosine = length > 0 ? vtkMath::Dot(d, n) / length : 0.0;
    facing += cosine >= kDecisiveCosine ? 1 : 0;
    away += cosine <= -kDecisiveCosine ? 1 : 0;
  }
  bool inside = true;
  for (int a = 0; a < 3; ++a)
  {
    inside = inside && sensor[a] >= bounds[2 * a] && sensor[a] <= bounds[2 * a + 1];
  }
  const vtkIdType decisive = facing + away;
  if (inside || decisive < kDecisiveShare * static_cast<double>(members.size()))
  {
    return 0;
  }
  if (facing >= kSingleViewAgreement * static_cast<double>(decisive))
  {
    return 1;
  }
  if (away >= kSingleViewAgreement * static_cast<double>(decisive))
  {
    return -1;
  }
  return 0;
}

/// The share of the members that lie on thin parts.
double thinShare(const std::vector<PointAnalysis>& analyses, const std::vector<vtkIdType>& members)
{
  vtkIdType thin = 0;
  for (vtkIdType id : members)
  {
    thin += (analyses[id].flags & Thin) && !(analyses[id].flags & Slab) ? 1 : 0;
  }
  return members.empty() ? 0.0 : static_cast<double>(thin) / static_cast<double>(members.size());
}

/// +1 when most normals of the thin parts among the members point away from their other sheet
/// (outwards), -1 when most point towards it, 0 when too few members are on thin parts.
int thinSideVote(const std::vector<PointAnalysis>& analyses, const std::vector<double>& normals,
  const std::vector<vtkIdType>& members)
{
  vtkIdType thin = 0;
  vtkIdType away = 0;
  for (vtkIdType id : members)
  {
    if ((analyses[id].flags & Thin) && !(analyses[id].flags & Slab))
    {
      ++thin;
      away +=
        vtkMath::Dot(&normals[3 * static_cast<std::size_t>(id)], analyses[id].side) > 0 ? 1 : 0;
    }
  }
  if (thin < kThinComponentShare * static_cast<double>(members.size()))
  {
    return 0;
  }
  return 2 * away > thin ? 1 : -1;
}

/// Makes the non-empty lists of `merged` (indexed by the old component whose flag in
/// `anchored` they take) the components, and labels their points.
void replaceComponents(std::vector<std::vector<vtkIdType>>& merged,
  std::vector<std::vector<vtkIdType>>& components, std::vector<int>& component,
  std::vector<char>& anchored)
{
  std::vector<char> mergedAnchored;
  components.clear();
  for (std::size_t c = 0; c < merged.size(); ++c)
  {
    if (!merged[c].empty())
    {
      for (vtkIdType id : merged[c])
      {
        component[id] = static_cast<int>(components.size());
      }
      components.push_back(std::move(merged[c]));
      mergedAnchored.push_back(anchored[c]);
    }
  }
  anchored.swap(mergedAnchored);
}

vtkDataArray* usableNormals(vtkPolyData* data)
{
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return nullptr;
  }
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  if (!normals || normals->GetNumberOfComponents() != 3 ||
    normals->GetNumberOfTuples() < data->GetNumberOfPoints())
  {
    return nullptr;
  }
  return normals;
}
} // namespace

//------------------------------------------------------------------------------
void vtkPolyDataAdaptiveNormals::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "MinimumNeighbours: " << this->MinimumNeighbours << "\n";
  os << indent << "MaximumNeighbours: " << this->MaximumNeighbours << "\n";
  os << indent << "MaxNoiseRatio: " << this->MaxNoiseRatio << "\n";
  os << indent << "MaxAngle: " << this->MaxAngle << "\n";
  os << indent << "MinComponentSize: " << this->MinComponentSize << "\n";
  os << indent << "KeepLargestComponentOnly: " << this->KeepLargestComponentOnly << "\n";
  os << indent << "SmoothingRounds: " << this->SmoothingRounds << "\n";
  os << indent << "SensorPosition: " << this->SensorPosition[0] << " " << this->SensorPosition[1]
     << " " << this->SensorPosition[2] << "\n";
  os << indent << "SensorSide: " << this->SensorSide << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.GetPointer() << "\n";
}

//------------------------------------------------------------------------------
void vtkPolyDataAdaptiveNormals::SetReferencePolyData(vtkPolyData* reference)
{
  if (this->ReferencePolyData != reference)
  {
    this->ReferencePolyData = reference;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
vtkPolyData* vtkPolyDataAdaptiveNormals::GetReferencePolyData()
{
  return this->ReferencePolyData;
}

//------------------------------------------------------------------------------
vtkMTimeType vtkPolyDataAdaptiveNormals::GetMTime()
{
  vtkMTimeType time = this->Superclass::GetMTime();
  if (this->ReferencePolyData)
  {
    time = std::max(time, this->ReferencePolyData->GetMTime());
  }
  return time;
}

//------------------------------------------------------------------------------
int vtkPolyDataAdaptiveNormals::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->ChosenNeighbours = 0;
  this->NumberOfThinPoints = 0;
  vtkPoints* points = input ? input->GetPoints() : nullptr;
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (!output || n < this->MinimumNeighbours)
  {
    vtkErrorMacro("The cloud has " << n << " points; adaptive normals need at least "
                                   << this->MinimumNeighbours);
    return 0;
  }
  double p[3];
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      vtkErrorMacro("Point " << i << " of the input has a coordinate that is not a finite "
                             << "number: no normals computed");
      return 0;
    }
  }
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();

  const kelvora::NearestPointSearch search(points);
  if (kelvora::interruptRequested())
  {
    return 1;
  }
  this->UpdateProgress(0.05);

  // 1. The neighbourhood size: noise keeps l3 while l2 grows in proportion to the number of
  // neighbours.
  const int largest = static_cast<int>(
    std::min<vtkIdType>(std::max(this->MaximumNeighbours, this->MinimumNeighbours), n));
  int neighbours = std::min(this->MinimumNeighbours, largest);
  double ratio = medianNoiseRatio(search, neighbours);
  for (int round = 0; round < 2 && ratio > this->MaxNoiseRatio && neighbours < largest; ++round)
  {
    const double wanted = std::ceil(neighbours * ratio / this->MaxNoiseRatio);
    neighbours = static_cast<int>(std::min<double>(largest, wanted));
    ratio = medianNoiseRatio(search, neighbours);
  }
  this->ChosenNeighbours = neighbours;
  {
    auto line = kelvora::classicStream();
    line << "Adaptive normals from the " << neighbours
         << " nearest points of each point (median spread across / along the fitted planes "
         << ratio << ")\n";
    kelvora::writeOutput(line.str());
  }
  this->UpdateProgress(0.1);
  if (kelvora::interruptRequested())
  {
    return 1;
  }

  // 2, 3. Every neighbourhood, in parallel, in slices so that progress can be reported.
  std::vector<PointAnalysis> analyses;
  std::vector<vtkIdType> joins;
  std::vector<double> lastJoinDistance;
  try
  {
    analyses.resize(static_cast<std::size_t>(n));
    joins.assign(static_cast<std::size_t>(n) * kJoins, -1);
    lastJoinDistance.assign(static_cast<std::size_t>(n), 0.0);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to analyse " << n << " points");
    return 0;
  }
  {
    const int sheetNeighbours = static_cast<int>(std::min<vtkIdType>(kSheetNeighbours, n));
    NeighbourhoodWork work(search, neighbours, sheetNeighbours, analyses, joins, lastJoinDistance);
    constexpr int kSlices = 10;
    for (int slice = 0; slice < kSlices && !work.Stopped; ++slice)
    {
      vtkSMPTools::For(n * slice / kSlices, n * (slice + 1) / kSlices, work);
      this->UpdateProgress(0.1 + 0.6 * (slice + 1) / kSlices);
    }
    if (work.Stopped)
    {
      return 1;
    }
  }
  vtkIdType kept = 0;
  for (const PointAnalysis& a : analyses)
  {
    kept += (a.flags & Kept) ? 1 : 0;
    this->NumberOfThinPoints += (a.flags & Thin) && (a.flags & Kept) ? 1 : 0;
  }

  // 4. Joins: undirected, between kept points, not longer than kLongestJoin medians.
  std::vector<double> lengths = lastJoinDistance;
  std::nth_element(lengths.begin(), lengths.begin() + n / 2, lengths.end());
  const double medianJoin = lengths[static_cast<std::size_t>(n / 2)];
  const double longest = kLongestJoin * medianJoin;
  // The cloud's noise: the median spread across the fitted planes.
  std::vector<double> spreads;
  spreads.reserve(static_cast<std::size_t>(kept));
  for (const PointAnalysis& a : analyses)
  {
    if (a.flags & Kept)
    {
      spreads.push_back(a.spread);
    }
  }
  double noise = 0;
  if (!spreads.empty())
  {
    std::nth_element(spreads.begin(), spreads.begin() + spreads.size() / 2, spreads.end());
    noise = spreads[spreads.size() / 2];
  }
  // A clean cloud has no noise to speak of; its stacked sheets lie apart by a share of the
  // spacing at least.
  noise = std::max(noise, kSmallestNoiseShare * medianJoin);
  // Outliers near each other make a plane of their own: farther from it than the cloud's noise
  // explains, they are still outliers.
  for (PointAnalysis& a : analyses)
  {
    if ((a.flags & Kept) &&
      (a.distance > kOutlierNoise * noise || a.spread > kOutlierNoise * noise))
    {
      this->NumberOfThinPoints -= (a.flags & Thin) ? 1 : 0;
      a.flags = Dropped;
      --kept;
    }
  }

  // Where a thin part thins out towards its rim, its two sheets come closer than the noise can
  // tell apart: no split, but a spread across the plane through all the neighbours (the middle
  // between the sheets) above the cloud's noise, with the same middle as the thin part next to
  // it. Such points lie on the side of the middle that their offset from it shows. A clean cloud
  // has no such points: its thin parts split.
  if (this->NumberOfThinPoints > 0 && noise >= kSlabNoiseShare * medianJoin)
  {
    std::vector<vtkIdType> front;
    for (vtkIdType i = 0; i < n; ++i)
    {
      if ((analyses[i].flags & Kept) && (analyses[i].flags & Thin))
      {
        front.push_back(i);
      }
    }
    while (!front.empty())
    {
      const vtkIdType i = front.back();
      front.pop_back();
      for (int k = 0; k < kJoins; ++k)
      {
        const vtkIdType j = joins[static_cast<std::size_t>(i) * kJoins + k];
        if (j < 0)
        {
          continue;
        }
        PointAnalysis& a = analyses[j];
        if (!(a.flags & Kept) || (a.flags & Thin) || a.spread < kSlabSpread * noise ||
          std::fabs(a.offset) < kSlabOffset * noise ||
          std::fabs(vtkMath::Dot(a.middle, analyses[i].side)) < kSlabParallel)
        {
          continue;
        }
        const double sign = a.offset >= 0 ? 1.0 : -1.0;
        for (int c = 0; c < 3; ++c)
        {
          a.side[c] = sign * a.middle[c];
        }
        a.gap = 2 * std::sqrt(std::max(a.spread * a.spread - noise * noise, 0.0));
        a.flags |= Thin | Slab;
        front.push_back(j);
      }
    }
  }

  std::vector<vtkIdType> offsets(static_cast<std::size_t>(n) + 1, 0);
  const auto isKept = [&analyses](vtkIdType id) { return (analyses[id].flags & Kept) != 0; };
  const auto usable = [&](vtkIdType i, vtkIdType j)
  {
    if (j < 0 || !isKept(i) || !isKept(j))
    {
      return false;
    }
    const double* a = search.point(i);
    const double* b = search.point(j);
    if (vtkMath::Distance2BetweenPoints(a, b) > longest * longest)
    {
      return false;
    }
    // No join between the two sheets of a thin part: their normals are parallel, but point
    // opposite ways.
    const auto across = [](const PointAnalysis& thin, const double* from, const double* to)
    {
      const double d[3] = { to[0] - from[0], to[1] - from[1], to[2] - from[2] };
      return (thin.flags & Thin) && !(thin.flags & Slab) &&
        vtkMath::Dot(d, thin.side) < -kAcrossShare * thin.gap;
    };
    if (across(analyses[i], a, b) || across(analyses[j], b, a))
    {
      return false;
    }
    // Where the noise merges the sheets, each point's side of the middle tells its sheet.
    const auto oppositeSides = [](const PointAnalysis& x, const PointAnalysis& y)
    { return (x.flags & Slab) && (y.flags & Thin) && vtkMath::Dot(x.side, y.side) < -0.5; };
    if (oppositeSides(analyses[i], analyses[j]) || oppositeSides(analyses[j], analyses[i]))
    {
      return false;
    }
    // Nor between two parallel sheets stacked farther apart than the noise explains, whether or
    // not the points were recognised as thin.
    const double* ni = analyses[i].normal;
    const double* nj = analyses[j].normal;
    if (std::fabs(vtkMath::Dot(ni, nj)) > kStackedCosine)
    {
      const double d[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
      const double length = vtkMath::Norm(d);
      const double offset =
        std::max(std::fabs(vtkMath::Dot(d, ni)), std::fabs(vtkMath::Dot(d, nj)));
      if (offset > kStackedNoise * noise && offset > kStackedCosine * length)
      {
        return false;
      }
    }
    return true;
  };
  // Which joins are usable, on all cores; a join that is not is forgotten (-1).
  vtkSMPTools::For(0, n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        for (int k = 0; k < kJoins; ++k)
        {
          vtkIdType& j = joins[static_cast<std::size_t>(i) * kJoins + k];
          j = usable(i, j) ? j : -1;
        }
      }
    });
  for (vtkIdType i = 0; i < n; ++i)
  {
    for (int k = 0; k < kJoins; ++k)
    {
      const vtkIdType j = joins[static_cast<std::size_t>(i) * kJoins + k];
      if (j >= 0)
      {
        ++offsets[i + 1];
        ++offsets[j + 1];
      }
    }
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    offsets[i + 1] += offsets[i];
  }
  std::vector<vtkIdType> adjacency(static_cast<std::size_t>(offsets[n]));
  {
    std::vector<vtkIdType> fill(offsets.begin(), offsets.end() - 1);
    for (vtkIdType i = 0; i < n; ++i)
    {
      for (int k = 0; k < kJoins; ++k)
      {
        const vtkIdType j = joins[static_cast<std::size_t>(i) * kJoins + k];
        if (j >= 0)
        {
          adjacency[fill[i]++] = j;
          adjacency[fill[j]++] = i;
        }
      }
    }
  }
  std::vector<vtkIdType>().swap(joins);
  this->UpdateProgress(0.75);

  // Signs spread along the most confident joins first: from the patches of thin parts, whose
  // sides tell their sign, then from a seed in each part not reached.
  std::vector<double> normals(3 * static_cast<std::size_t>(n), 0.0);
  for (vtkIdType i = 0; i < n; ++i)
  {
    std::copy(
      analyses[i].normal, analyses[i].normal + 3, &normals[3 * static_cast<std::size_t>(i)]);
  }
  const double minimumCosine = std::cos(vtkMath::RadiansFromDegrees(this->MaxAngle));
  std::vector<int> component(static_cast<std::size_t>(n), -1);
  std::vector<std::vector<vtkIdType>> components;
  std::priority_queue<Step> steps;
  // The confidence of the best step waiting for each point not reached yet.
  std::vector<double> waiting(static_cast<std::size_t>(n), -1.0);
  // How well the normals ni and nj agree as those of one smooth surface through points i and j:
  // on an arc between them the normal at j is the one at i mirrored at the plane halfway
  // between them, so that two sheets joined across a thin part or its rim are told to point
  // opposite ways. The offset along the normals that the noise explains does not count.
  const auto foldedCosine = [&](vtkIdType i, vtkIdType j, const double* ni, const double* nj)
  {
    const double plain = vtkMath::Dot(ni, nj);
    const double* a = search.point(i);
    const double* b = search.point(j);
    double d[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
    const double s = plain >= 0 ? 1.0 : -1.0;
    double m[3] = { ni[0] + s * nj[0], ni[1] + s * nj[1], ni[2] + s * nj[2] };
    if (vtkMath::Normalize(m) == 0)
    {
      return plain;
    }
    const double h = vtkMath::Dot(d, m);
    const double shrunk = std::copysign(std::max(0.0, std::fabs(h) - kFoldNoise * noise), h);
    for (int k = 0; k < 3; ++k)
    {
      d[k] += (shrunk - h) * m[k];
    }
    if (vtkMath::Normalize(d) == 0)
    {
      return plain;
    }
    return plain - 2 * vtkMath::Dot(ni, d) * vtkMath::Dot(nj, d);
  };
  // Turning the normal at i turns the cosine exactly: the cosine of each join is worked out
  // once, on all cores, for the normals as the analysis fitted them.
  std::vector<double> joinCosines(adjacency.size());
  vtkSMPTools::For(0, n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        for (vtkIdType e = offsets[i]; e < offsets[i + 1]; ++e)
        {
          const vtkIdType j = adjacency[e];
          joinCosines[e] = foldedCosine(i, j, analyses[i].normal, analyses[j].normal);
        }
      }
    });
  // Joins between two components found while spreading: pairs of labels.
  std::vector<std::pair<int, int>> touching;
  const auto pushJoins = [&](vtkIdType i, bool thinOnly)
  {
    const double turned =
      vtkMath::Dot(&normals[3 * static_cast<std::size_t>(i)], analyses[i].normal) < 0 ? -1.0 : 1.0;
    for (vtkIdType e = offsets[i]; e < offsets[i + 1]; ++e)
    {
      const vtkIdType j = adjacency[e];
      // A patch stays on one sheet: its points see the other sheet on the same side.
      if (thinOnly &&
        (!(analyses[j].flags & Thin) ||
          vtkMath::Dot(analyses[i].side, analyses[j].side) < kSameSideCosine))
      {
        continue;
      }
      if (component[j] >= 0 && (thinOnly || component[j] == component[i]))
      {
        continue;
      }
      const double cosine = turned * joinCosines[e];
      if (std::fabs(cosine) < minimumCosine)
      {
        continue;
      }
      if (component[j] >= 0)
      {
        touching.emplace_back(component[i], component[j]);
        continue;
      }
      // A point of a thin part near the middle between its sheets may lie on either: steps to
      // it come after the others, so that it ends a path rather than leads one to the other
      // sheet.
      double confidence = std::fabs(cosine);
      if ((analyses[j].flags & Thin) && analyses[j].gap > 0)
      {
        confidence *=
          0.5 + 0.5 * std::min(1.0, std::fabs(analyses[j].offset) / (0.5 * analyses[j].gap));
      }
      // A step to j that is no more confident than one waiting already would find j reached.
      if (confidence <= waiting[j])
      {
        continue;
      }
      waiting[j] = confidence;
      steps.push({ confidence, i, j, static_cast<signed char>(cosine >= 0 ? 1 : -1) });
    }
  };
  const auto spread = [&](bool thinOnly)
  {
    while (!steps.empty())
    {
      const Step step = steps.top();
      steps.pop();
      if (component[step.to] >= 0)
      {
        continue;
      }
      const int label = component[step.from];
      component[step.to] = label;
      components[static_cast<std::size_t>(label)].push_back(step.to);
      if (step.factor < 0)
      {
        negate(&normals[3 * static_cast<std::size_t>(step.to)]);
      }
      pushJoins(step.to, thinOnly);
    }
  };
  const auto grow = [&](vtkIdType seed, bool thinOnly)
  {
    component[seed] = static_cast<int>(components.size());
    components.emplace_back(1, seed);
    pushJoins(seed, thinOnly);
    spread(thinOnly);
  };

  // Patches of thin parts point towards their other sheet (inwards) when nearly all their
  // points agree on it; a reference's normals decide instead when there is one.
  vtkDataArray* referenceNormals = usableNormals(this->ReferencePolyData);
  std::vector<char> anchored;
  // The points of every patch oriented by its thin parts.
  std::vector<std::vector<vtkIdType>> patches;
  if (!referenceNormals && this->NumberOfThinPoints > 0)
  {
    std::vector<char> tried(static_cast<std::size_t>(n), 0);
    for (vtkIdType seed = 0; seed < n; ++seed)
    {
      if (!isKept(seed) || !(analyses[seed].flags & Thin) || (analyses[seed].flags & Slab) ||
        component[seed] >= 0 || tried[seed])
      {
        continue;
      }
      if (components.size() % 64 == 0 && kelvora::interruptRequested())
      {
        return 1;
      }
      grow(seed, true);
      std::vector<vtkIdType>& members = components.back();
      // Only the points whose two sheets were told apart decide; the others join the patch.
      vtkIdType inward = 0;
      vtkIdType size = 0;
      for (vtkIdType id : members)
      {
        if (analyses[id].flags & Slab)
        {
          continue;
        }
        ++size;
        inward +=
          vtkMath::Dot(&normals[3 * static_cast<std::size_t>(id)], analyses[id].side) < 0 ? 1 : 0;
      }
      const vtkIdType agreeing = std::max(inward, size - inward);
      if (size >= kAnchorNeighbourhoods * neighbours &&
        agreeing >= kAnchorAgreement * static_cast<double>(size))
      {
        for (vtkIdType id : members)
        {
          if (inward < size - inward)
          {
            negate(&normals[3 * static_cast<std::size_t>(id)]);
          }
        }
        anchored.push_back(1);
        patches.push_back(members);
        continue;
      }
      // Too small or undecided: its points are oriented like the others.
      for (vtkIdType id : members)
      {
        tried[id] = 1;
        component[id] = -1;
        waiting[id] = -1.0;
        std::copy(
          analyses[id].normal, analyses[id].normal + 3, &normals[3 * static_cast<std::size_t>(id)]);
      }
      components.pop_back();
    }
    for (std::size_t c = 0; c < components.size(); ++c)
    {
      for (vtkIdType id : components[c])
      {
        pushJoins(id, false);
      }
    }
    spread(false);
  }
  anchored.resize(components.size(), 1);
  for (vtkIdType seed = 0; seed < n; ++seed)
  {
    if (!isKept(seed) || component[seed] >= 0)
    {
      continue;
    }
    if (components.size() % 64 == 0 && kelvora::interruptRequested())
    {
      return 1;
    }
    grow(seed, false);
    anchored.push_back(0);
  }
  this->UpdateProgress(0.85);

  // Anchored components that touch are one: their signs already agree.
  {
    std::vector<int> parent(components.size());
    for (std::size_t c = 0; c < components.size(); ++c)
    {
      parent[c] = static_cast<int>(c);
    }
    const auto root = [&parent](int c)
    {
      while (parent[c] != c)
      {
        c = parent[c] = parent[parent[c]];
      }
      return c;
    };
    bool joined = false;
    for (const auto& [a, b] : touching)
    {
      if (anchored[a] && anchored[b] && root(a) != root(b))
      {
        parent[root(b)] = root(a);
        joined = true;
      }
    }
    if (joined)
    {
      std::vector<std::vector<vtkIdType>> merged(components.size());
      for (std::size_t c = 0; c < components.size(); ++c)
      {
        std::vector<vtkIdType>& into = merged[static_cast<std::size_t>(root(static_cast<int>(c)))];
        into.insert(into.end(), components[c].begin(), components[c].end());
      }
      replaceComponents(merged, components, component, anchored);
    }
  }

  // Components that hold the two sheets of thin parts (a plate whose rim joins nothing) are
  // joined by the pairs of points facing each other across them.
  {
    struct Votes
    {
      double sum = 0;
      vtkIdType count = 0;
    };
    std::map<std::pair<int, int>, Votes> votes;
    for (vtkIdType i = 0; i < n; ++i)
    {
      const PointAnalysis& ai = analyses[i];
      const vtkIdType j = ai.partner;
      if (component[i] < 0 || j < 0 || component[j] < 0 || component[i] == component[j] ||
        !(analyses[j].flags & Thin) || vtkMath::Dot(ai.side, analyses[j].side) > -0.5)
      {
        continue;
      }
      const double si = vtkMath::Dot(&normals[3 * static_cast<std::size_t>(i)], ai.side);
      const double sj = vtkMath::Dot(&normals[3 * static_cast<std::size_t>(j)], analyses[j].side);
      Votes& v = votes[std::minmax(component[i], component[j])];
      v.sum += si * sj >= 0 ? 1 : -1;
      ++v.count;
    }
    std::vector<std::pair<std::pair<int, int>, Votes>> pairs(votes.begin(), votes.end());
    std::sort(pairs.begin(), pairs.end(),
      [](const auto& a, const auto& b)
      { return std::fabs(a.second.sum) > std::fabs(b.second.sum); });
    // Union-find with the parity of each component against its root.
    std::vector<int> parent(components.size());
    std::vector<int> parity(components.size(), 0);
    for (std::size_t c = 0; c < components.size(); ++c)
    {
      parent[c] = static_cast<int>(c);
    }
    const std::function<int(int, int&)> root = [&](int c, int& flips)
    {
      flips = 0;
      while (parent[c] != c)
      {
        flips ^= parity[c];
        c = parent[c];
      }
      return c;
    };
    int joined = 0;
    for (const auto& [pair, v] : pairs)
    {
      if (std::fabs(v.sum) < kMinimumAcrossVotes ||
        std::fabs(v.sum) < kJoinMajority * static_cast<double>(v.count))
      {
        continue;
      }
      int flipsA = 0;
      int flipsB = 0;
      int a = root(pair.first, flipsA);
      int b = root(pair.second, flipsB);
      // Components oriented by their thin parts keep their sign: they are the roots.
      if (a == b || (anchored[a] && anchored[b]))
      {
        continue;
      }
      if (anchored[b])
      {
        std::swap(a, b);
        std::swap(flipsA, flipsB);
      }
      // Agreeing votes keep the two as they are relative to each other.
      parent[b] = a;
      parity[b] = flipsA ^ flipsB ^ (v.sum > 0 ? 0 : 1);
      ++joined;
    }
    if (joined > 0)
    {
      std::vector<std::vector<vtkIdType>> merged(components.size());
      for (std::size_t c = 0; c < components.size(); ++c)
      {
        int flips = 0;
        const int r = root(static_cast<int>(c), flips);
        for (vtkIdType id : components[c])
        {
          if (flips)
          {
            negate(&normals[3 * static_cast<std::size_t>(id)]);
          }
          merged[r].push_back(id);
        }
      }
      replaceComponents(merged, components, component, anchored);
    }
  }

  // 5. The sign of each component.
  vtkPolyData* reference = this->ReferencePolyData;
  vtkNew<vtkStaticPointLocator> referenceLocator;
  if (referenceNormals)
  {
    referenceLocator->SetDataSet(reference);
    referenceLocator->BuildLocator();
  }
  else if (reference)
  {
    vtkWarningMacro("The reference has no normals: the components are oriented by their shape");
  }
  int byReference = 0;
  int bySensor = 0;
  int byShape = 0;
  int byThinParts = 0;
  for (std::size_t c = 0; c < components.size(); ++c)
  {
    const std::vector<vtkIdType>& members = components[c];
    bool flip = false;
    // A component oriented by its thin patches keeps their sign when the thin parts are a good
    // share of it; a large object with a few small thin parts (ears on a head) is reached from
    // them through the points where the two sheets of a thin part cannot be told apart, and
    // takes its sign from its own shape instead.
    if (anchored[c] && thinShare(analyses, members) >= kThinComponentShare)
    {
      ++byThinParts;
    }
    else if (referenceNormals)
    {
      vtkIdType agree = 0;
      double r[3];
      for (vtkIdType id : members)
      {
        points->GetPoint(id, p);
        referenceNormals->GetTuple(referenceLocator->FindClosestPoint(p), r);
        agree += vtkMath::Dot(r, &normals[3 * static_cast<std::size_t>(id)]) >= 0 ? 1 : -1;
      }
      flip = agree < 0;
      ++byReference;
    }
    else if (const int thinSide = thinSideVote(analyses, normals, members))
    {
      flip = thinSide > 0; // pointing away from the other sheet is outwards
      ++byThinParts;
    }
    else if (const int facing =
               singleViewSign(points, normals.data(), 3, members, this->SensorPosition))
    {
      flip = facing != this->SensorSide;
      ++bySensor;
    }
    else
    {
      flip = outwardness(points, normals, members) > 0;
      ++byShape;
    }
    if (flip)
    {
      for (vtkIdType id : members)
      {
        negate(&normals[3 * static_cast<std::size_t>(id)]);
      }
    }
  }

  // A patch oriented by its sides keeps pointing towards its other sheet even where its
  // component took the sign of its shape: the join that led from the patch to the rest of the
  // object may have crossed between the sheets.
  for (const std::vector<vtkIdType>& members : patches)
  {
    vtkIdType decided = 0;
    vtkIdType inward = 0;
    for (vtkIdType id : members)
    {
      if (!(analyses[id].flags & Slab))
      {
        ++decided;
        inward +=
          vtkMath::Dot(&normals[3 * static_cast<std::size_t>(id)], analyses[id].side) < 0 ? 1 : 0;
      }
    }
    if (2 * inward < decided)
    {
      for (vtkIdType id : members)
      {
        negate(&normals[3 * static_cast<std::size_t>(id)]);
      }
    }
  }

  // Where the noise merges the two sheets of a thin part completely (at a tapering rim), a
  // point's neighbourhood looks like one sheet, and the joins that reached it may have crossed
  // between the sheets. A point with a good share of its joins on thin parts, whose middle lies
  // like theirs, is on the side of the middle its offset shows, with the sign its thin
  // neighbours have towards their other sheet.
  {
    std::vector<vtkIdType> merged;
    std::vector<vtkIdType> turn;
    for (vtkIdType j = 0; j < n; ++j)
    {
      const PointAnalysis& a = analyses[j];
      if (component[j] < 0 || (a.flags & Thin))
      {
        continue;
      }
      const vtkIdType* first = adjacency.data() + offsets[j];
      const vtkIdType* last = adjacency.data() + offsets[j + 1];
      double side[3];
      const int thin = meanSide(analyses, -1, first, last, false, side);
      if (thin == 0 || thin < kMergedJoinShare * static_cast<double>(last - first) ||
        std::fabs(vtkMath::Dot(a.middle, side)) < kSlabParallel)
      {
        continue;
      }
      vtkIdType away = 0;
      for (const vtkIdType* id = first; id != last; ++id)
      {
        const PointAnalysis& b = analyses[*id];
        if (b.flags & Thin)
        {
          away += vtkMath::Dot(&normals[3 * static_cast<std::size_t>(*id)], b.side) > 0 ? 1 : -1;
        }
      }
      if (away == 0)
      {
        continue;
      }
      // The normal points along the own side of the middle when the thin neighbours point away
      // from their other sheet, and against it otherwise.
      const double wanted = (a.offset >= 0 ? 1.0 : -1.0) * (away > 0 ? 1.0 : -1.0);
      merged.push_back(j);
      if (vtkMath::Dot(&normals[3 * static_cast<std::size_t>(j)], a.middle) * wanted < 0)
      {
        turn.push_back(j);
      }
    }
    for (const vtkIdType j : turn)
    {
      negate(&normals[3 * static_cast<std::size_t>(j)]);
    }
    for (const vtkIdType j : merged)
    {
      analyses[j].flags |= Merged;
    }
  }

  // Where the sheets of a thin part are merged, a point's plane spans both of them, about as
  // thick as it is wide: its normal takes the direction of the middle of the part, the mean of
  // the sides of its neighbours on thin parts, with the sign it has.
  {
    std::vector<std::pair<vtkIdType, std::array<double, 3>>> directions;
    for (vtkIdType j = 0; j < n; ++j)
    {
      if (component[j] < 0 || !(analyses[j].flags & (Slab | Merged)))
      {
        continue;
      }
      std::array<double, 3> side;
      if (meanSide(analyses, -1, adjacency.data() + offsets[j], adjacency.data() + offsets[j + 1],
            false, side.data()) == 0)
      {
        continue;
      }
      if (vtkMath::Dot(&normals[3 * static_cast<std::size_t>(j)], side.data()) < 0)
      {
        for (double& value : side)
        {
          value = -value;
        }
      }
      directions.emplace_back(j, side);
    }
    for (const auto& direction : directions)
    {
      std::copy(direction.second.begin(), direction.second.end(),
        &normals[3 * static_cast<std::size_t>(direction.first)]);
    }
  }

  // Rims: where a thin part ends, its surface turns through a half circle within the part's
  // thickness, while the plane of a neighbourhood there still points across the part. Points of
  // thin parts and their neighbours take the normal of a rounded rim fitted to their
  // neighbourhood (where one fits), as thick as the component's thin points measure its thin
  // parts, with the sign that those points have towards their other sheet.
  if (this->NumberOfThinPoints > 0)
  {
    // Per component: its thin points whose sheets were told apart, how many point away from
    // the other sheet (outwards), and their distances between the sheets.
    std::vector<vtkIdType> thinCount(components.size(), 0);
    std::vector<vtkIdType> away(components.size(), 0);
    std::vector<std::vector<double>> gaps(components.size());
    std::vector<vtkIdType> candidates;
    for (vtkIdType i = 0; i < n; ++i)
    {
      if (component[i] < 0)
      {
        continue;
      }
      const PointAnalysis& a = analyses[i];
      if ((a.flags & Thin) && !(a.flags & Slab))
      {
        ++thinCount[component[i]];
        away[component[i]] +=
          vtkMath::Dot(&normals[3 * static_cast<std::size_t>(i)], a.side) > 0 ? 1 : 0;
        gaps[component[i]].push_back(a.gap);
      }
      bool near = (a.flags & Thin) != 0;
      for (vtkIdType e = offsets[i]; e < offsets[i + 1] && !near; ++e)
      {
        near = (analyses[adjacency[e]].flags & Thin) != 0;
      }
      if (near)
      {
        candidates.push_back(i);
      }
    }
    std::vector<double> halfThickness(components.size(), 0.0);
    for (std::size_t c = 0; c < components.size(); ++c)
    {
      std::vector<double>& g = gaps[c];
      if (!g.empty())
      {
        const auto at =
          static_cast<std::size_t>(kThicknessQuantile * static_cast<double>(g.size() - 1));
        std::nth_element(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(at), g.end());
        halfThickness[c] = 0.5 * g[at];
      }
    }
    std::vector<double> rims(3 * candidates.size(), 0.0);
    std::vector<char> fitted(candidates.size(), 0);
    const int sheetNeighbours = static_cast<int>(std::min<vtkIdType>(kSheetNeighbours, n));
    struct RimScratch
    {
      std::vector<double> xyz, u, z;
      std::vector<vtkIdType> ids;
      kelvora::NearestPointSearch::Scratch search;
    };
    vtkSMPThreadLocal<RimScratch> rimScratch;
    std::atomic<bool> stopped{ false };
    vtkSMPTools::For(0, static_cast<vtkIdType>(candidates.size()),
      [&](vtkIdType begin, vtkIdType end)
      {
        RimScratch& local = rimScratch.Local();
        for (vtkIdType c = begin; c < end && !stopped; ++c)
        {
          if ((c - begin) % kStopCheckInterval == 0 && kelvora::interruptRequested())
          {
            stopped = true;
          }
          const vtkIdType i = candidates[c];
          const double h = halfThickness[component[i]];
          // The middle of the part lies across the sheets that its thin points were fitted to:
          // the plane through a neighbourhood by the rim is about as wide across the part as
          // the part is thick.
          double m[3];
          if (h <= 0 ||
            meanSide(analyses, i, adjacency.data() + offsets[i], adjacency.data() + offsets[i + 1],
              true, m) == 0)
          {
            continue;
          }
          const double* x = search.point(i);
          search.findNearest(x, sheetNeighbours, local.ids, local.search);
          gatherNeighbours(search, local.ids, i, local.xyz);
          fitted[c] = rimNormal(x, local.xyz, m, h, local.u, local.z, &rims[3 * c]) ? 1 : 0;
        }
      });
    if (stopped)
    {
      return 1;
    }
    vtkIdType turned = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c)
    {
      const int label = component[candidates[c]];
      if (!fitted[c])
      {
        continue;
      }
      const double sign = 2 * away[label] >= thinCount[label] ? 1.0 : -1.0;
      double* normal = &normals[3 * static_cast<std::size_t>(candidates[c])];
      for (int k = 0; k < 3; ++k)
      {
        normal[k] = sign * rims[3 * c + k];
      }
      ++turned;
    }
    auto line = kelvora::classicStream();
    line << "Adaptive normals: " << turned << " points on the rims of thin parts\n";
    kelvora::writeOutput(line.str());
  }

  // 6. Smoothing for a distance field: each normal averaged with those of its joins that agreed
  // with it within kSmoothingAngle before the first round (so that the rounds do not creep round
  // an edge), away from thin parts, whose sides and rims were set above.
  if (this->SmoothingRounds > 0)
  {
    std::vector<char> fixed(static_cast<std::size_t>(n), 0);
    for (vtkIdType i = 0; i < n; ++i)
    {
      bool near = (analyses[i].flags & (Thin | Merged)) != 0;
      for (vtkIdType e = offsets[i]; e < offsets[i + 1] && !near; ++e)
      {
        near = (analyses[adjacency[e]].flags & (Thin | Merged)) != 0;
      }
      fixed[i] = near || component[i] < 0 ? 1 : 0;
    }
    const std::vector<double> estimated(normals);
    const double agreeing = std::cos(vtkMath::RadiansFromDegrees(kSmoothingAngle));
    std::vector<double> next(normals.size());
    for (int round = 0; round < this->SmoothingRounds; ++round)
    {
      vtkSMPTools::For(0, n,
        [&](vtkIdType begin, vtkIdType end)
        {
          for (vtkIdType i = begin; i < end; ++i)
          {
            const std::size_t at = 3 * static_cast<std::size_t>(i);
            double sum[3] = { normals[at], normals[at + 1], normals[at + 2] };
            if (!fixed[i])
            {
              for (vtkIdType e = offsets[i]; e < offsets[i + 1]; ++e)
              {
                const std::size_t other = 3 * static_cast<std::size_t>(adjacency[e]);
                if (!fixed[adjacency[e]] &&
                  vtkMath::Dot(&estimated[at], &estimated[other]) >= agreeing)
                {
                  for (int c = 0; c < 3; ++c)
                  {
                    sum[c] += normals[other + c];
                  }
                }
              }
              vtkMath::Normalize(sum);
            }
            std::copy(sum, sum + 3, &next[at]);
          }
        });
      normals.swap(next);
    }
  }

  // 7. Which components stay.
  std::vector<char> keep(components.size(), 0);
  if (this->KeepLargestComponentOnly && !components.empty())
  {
    const auto largestComponent = std::max_element(components.begin(), components.end(),
      [](const std::vector<vtkIdType>& a, const std::vector<vtkIdType>& b)
      { return a.size() < b.size(); });
    keep[largestComponent - components.begin()] = 1;
  }
  else
  {
    for (std::size_t c = 0; c < components.size(); ++c)
    {
      keep[c] = this->MinComponentSize <= 0 ||
          components[c].size() > static_cast<std::size_t>(this->MinComponentSize)
        ? 1
        : 0;
    }
  }
  std::vector<int> keptIndex(components.size(), -1);
  int keptComponents = 0;
  for (std::size_t c = 0; c < components.size(); ++c)
  {
    if (keep[c])
    {
      keptIndex[c] = keptComponents++;
    }
  }

  vtkIdType total = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    total += component[i] >= 0 && keep[component[i]] ? 1 : 0;
  }
  vtkNew<vtkPoints> outPoints;
  outPoints->SetDataType(points->GetDataType());
  outPoints->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> outNormals;
  outNormals->SetName("Normals");
  outNormals->SetNumberOfComponents(3);
  outNormals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> labels;
  labels->SetNumberOfValues(total);
  for (vtkIdType i = 0, out = 0; i < n; ++i)
  {
    if (component[i] < 0 || !keep[component[i]])
    {
      continue;
    }
    points->GetPoint(i, p);
    outPoints->SetPoint(out, p);
    outNormals->SetTypedTuple(out, &normals[3 * static_cast<std::size_t>(i)]);
    labels->SetValue(out, keptIndex[component[i]]);
    ++out;
  }
  output->Initialize();
  output->SetPoints(outPoints);
  output->SetVerts(kelvora::vertexCells(total));
  output->GetPointData()->SetNormals(outNormals);
  if (!this->KeepLargestComponentOnly)
  {
    output->GetPointData()->SetScalars(labels);
  }

  timer->StopTimer();
  auto report = kelvora::classicStream();
  report << "Adaptive normals kept " << total << " of " << n << " points: " << n - kept
         << " fit no plane or lie off it, " << kept - total << " in components dropped; "
         << this->NumberOfThinPoints << " on thin parts. Components: " << components.size()
         << " found, " << keptComponents << " kept (" << byReference
         << " oriented by the reference, " << byThinParts << " inwards by their thin parts, "
         << bySensor << (this->SensorSide > 0 ? " towards" : " away from")
         << " the sensor as single-view scans, " << byShape
         << " inwards by their shape)\nAdaptive normals took " << timer->GetElapsedTime() << " s\n";
  kelvora::writeOutput(report.str());
  this->UpdateProgress(1.0);
  return 1;
}

//------------------------------------------------------------------------------
int kelvora::orientSingleViewComponents(
  vtkPolyData* cloud, vtkDataArray* labels, const double sensor[3], int side)
{
  vtkDataArray* normals = usableNormals(cloud);
  if (!normals || side == 0)
  {
    return 0;
  }
  const vtkIdType n = cloud->GetNumberOfPoints();
  std::vector<std::vector<vtkIdType>> groups;
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double value = labels && labels->GetNumberOfTuples() >= n ? labels->GetTuple1(i) : 0.0;
    const auto label = std::isfinite(value) && value >= 0 ? static_cast<std::size_t>(value) : 0;
    if (label >= groups.size())
    {
      if (label > static_cast<std::size_t>(n))
      {
        continue; // not a component index
      }
      groups.resize(label + 1);
    }
    groups[label].push_back(i);
  }
  std::vector<double> values(3 * static_cast<std::size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    normals->GetTuple(i, &values[3 * static_cast<std::size_t>(i)]);
  }
  int turned = 0;
  for (const std::vector<vtkIdType>& members : groups)
  {
    if (members.empty())
    {
      continue;
    }
    const int facing = singleViewSign(cloud->GetPoints(), values.data(), 3, members, sensor);
    if (facing != 0 && facing != side)
    {
      for (vtkIdType id : members)
      {
        double* v = &values[3 * static_cast<std::size_t>(id)];
        negate(v);
        normals->SetTuple(id, v);
      }
      ++turned;
    }
  }
  if (turned > 0)
  {
    normals->Modified();
  }
  return turned;
}
