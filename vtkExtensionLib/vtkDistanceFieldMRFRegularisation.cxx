// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkDistanceFieldMRFRegularisation.h"

#include "CMRFCostFunction.h"
#include "CMRFEnergyComputer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"
#include "ValueListStatistics.h"
#include "WorkerPartition.h"
#include "WorkerPool.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkIntArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <vnl/algo/vnl_conjugate_gradient.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

vtkStandardNewMacro(vtkDistanceFieldMRFRegularisation);

namespace
{
/// Margin of voxels whose 5x5x5 neighbourhood lies inside the volume.
constexpr int kKernelReach = 2;
/// The interior visit list keeps voxels whose measured distance is within this many spacings.
constexpr double kSwappedBandSpacings = 6.0;
/// ICM with memory: a visit adds this to the voxel's counter; each changed neighbour adds 1.
constexpr int kVisitMark = 1000;
/// ICM with memory counts a change when it exceeds RMSThreshold times this.
constexpr double kMemoryChangeFactor = 0.001;
/// Progress lines of the sequential ICM: the first iterations, then every this many.
constexpr int kProgressFirst = 10;
constexpr int kProgressEvery = 50;
constexpr int kConvolutionProgressEvery = 500;
/// Progress events come at most once per this fraction of the iteration limit.
constexpr double kProgressStep = 0.01;
/// The convolution ICM reports an RMS above this as suspicious.
constexpr double kSuspiciousRMS = 1e7;
/// The simultaneous update moves each voxel this fraction of the way to its ICM value: a full
/// step of all voxels at once can overshoot (the double Laplacian's prediction reaches -2.4 times
/// a checkerboard pattern, so undamped simultaneous updates diverge when the data term is weak).
constexpr double kSimultaneousStep = 0.5;
/// Conjugate-gradient settings.
constexpr double kCGXTolerance = 1e-5;
constexpr int kCGMaxFunctionEvaluations = 1000;
constexpr double kCGEpsilon = 1e-8;
/// Reference-scalar weights are normalised between these fractiles.
constexpr double kLowFractile = 0.05;
constexpr double kHighFractile = 0.95;

/// Centre, face, two-unit-offset and two-along-an-axis entries of the discrete double Laplacian
/// (the 7-point Laplacian applied twice).
constexpr double kDoubleLaplacianCentre = 42;
constexpr double kDoubleLaplacianFace = -12;
constexpr double kDoubleLaplacianDiagonal = 2;
constexpr double kDoubleLaplacianAxis2 = 1;

struct KernelEntry
{
  int dx, dy, dz;
  double coefficient;
  vtkIdType offset; ///< linear offset in the volume
};

struct Voxel
{
  int x, y, z;
};

inline int clampIndex(int i, int n)
{
  return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

/// Everything the voxel updates read: the grid, the field, the measurements and the weights.
struct Field
{
  int nx = 0, ny = 0, nz = 0;
  vtkIdType strideY = 0, strideZ = 0;
  vtkIdType count = 0;
  double* u = nullptr;
  const double* d = nullptr;
  const double* w = nullptr; ///< null: global weight only
  double lambda = 0;
  double h = 1; ///< spacing
  int prior = 0;
  std::vector<KernelEntry> kernel;
  /// The kernel's coefficients and linear offsets side by side, in the kernel's order (the same
  /// order of summation), for the interior voxels.
  std::vector<double> coefficients;
  std::vector<vtkIdType> offsets;
  /// Linear offsets of the 13 rows (dy, dz) that the 5x5x5 kernel reaches, for prefetching.
  std::vector<vtkIdType> rowOffsets;
  /// The kernel's linear offsets with the coordinates clamped into the volume, for the voxels
  /// near its sides: along each axis a voxel is in one of kPlaces places (the kKernelReach first,
  /// the middle, the kKernelReach last), and the clamped offsets depend only on those places.
  /// Empty when an axis is too short for the places to be distinct.
  std::vector<vtkIdType> clampedOffsets;
  static constexpr int kPlaces = 2 * kKernelReach + 1;

  /// The place of coordinate i along an axis of n voxels.
  static int Place(int i, int n)
  {
    return i < kKernelReach ? i : (i >= n - kKernelReach ? kPlaces - (n - i) : kKernelReach);
  }

  void SetKernel(std::vector<KernelEntry> entries)
  {
    this->kernel = std::move(entries);
    this->coefficients.clear();
    this->offsets.clear();
    for (const KernelEntry& e : this->kernel)
    {
      this->coefficients.push_back(e.coefficient);
      this->offsets.push_back(e.offset);
    }
    this->clampedOffsets.clear();
    if (this->nx >= kPlaces && this->ny >= kPlaces && this->nz >= kPlaces)
    {
      // A representative coordinate of each place: the place itself, or from the far side.
      const auto at = [](int place, int n)
      { return place <= kKernelReach ? place : n - (kPlaces - place); };
      for (int pz = 0; pz < kPlaces; ++pz)
      {
        for (int py = 0; py < kPlaces; ++py)
        {
          for (int px = 0; px < kPlaces; ++px)
          {
            const int x = at(px, this->nx), y = at(py, this->ny), z = at(pz, this->nz);
            const vtkIdType centre = this->Index(x, y, z);
            for (const KernelEntry& e : this->kernel)
            {
              this->clampedOffsets.push_back(
                this->Index(clampIndex(x + e.dx, this->nx), clampIndex(y + e.dy, this->ny),
                  clampIndex(z + e.dz, this->nz)) -
                centre);
            }
          }
        }
      }
    }
    this->rowOffsets.clear();
    for (int dz = -kKernelReach; dz <= kKernelReach; ++dz)
    {
      for (int dy = -kKernelReach; dy <= kKernelReach; ++dy)
      {
        if (std::abs(dy) + std::abs(dz) <= kKernelReach)
        {
          this->rowOffsets.push_back(this->strideY * dy + this->strideZ * dz);
        }
      }
    }
  }

  vtkIdType Index(int x, int y, int z) const { return x + strideY * y + strideZ * z; }
  bool Interior(int x, int y, int z) const
  {
    return x >= kKernelReach && x < nx - kKernelReach && y >= kKernelReach &&
      y < ny - kKernelReach && z >= kKernelReach && z < nz - kKernelReach;
  }
  double DataFactor(vtkIdType v) const
  {
    return this->w ? this->w[v] * this->lambda : this->lambda;
  }
};

/// s = sum of coefficient * u over the kernel; coordinates clamped into the volume unless the
/// voxel is interior.
inline double splinePrediction(const Field& f, const double* u, int x, int y, int z, vtkIdType v)
{
  double s = 0;
  if (f.Interior(x, y, z))
  {
    const double* centre = u + v;
    const double* coefficient = f.coefficients.data();
    const vtkIdType* offset = f.offsets.data();
    const std::size_t n = f.offsets.size();
    for (std::size_t k = 0; k < n; ++k)
    {
      s += coefficient[k] * centre[offset[k]];
    }
  }
  else if (!f.clampedOffsets.empty())
  {
    // The same entries in the same order as below, their offsets looked up.
    const double* centre = u + v;
    const double* coefficient = f.coefficients.data();
    const std::size_t n = f.offsets.size();
    const int place = Field::Place(x, f.nx) +
      Field::kPlaces * (Field::Place(y, f.ny) + Field::kPlaces * Field::Place(z, f.nz));
    const vtkIdType* offset = f.clampedOffsets.data() + static_cast<std::size_t>(place) * n;
    for (std::size_t k = 0; k < n; ++k)
    {
      s += coefficient[k] * centre[offset[k]];
    }
  }
  else
  {
    for (const KernelEntry& e : f.kernel)
    {
      s += e.coefficient *
        u[f.Index(
          clampIndex(x + e.dx, f.nx), clampIndex(y + e.dy, f.ny), clampIndex(z + e.dz, f.nz))];
    }
  }
  return s;
}

/// Mean of the 6 face neighbours, coordinates clamped into the volume.
inline double membranePrediction(const Field& f, const double* u, int x, int y, int z)
{
  const double sum = u[f.Index(clampIndex(x - 1, f.nx), y, z)] +
    u[f.Index(clampIndex(x + 1, f.nx), y, z)] + u[f.Index(x, clampIndex(y - 1, f.ny), z)] +
    u[f.Index(x, clampIndex(y + 1, f.ny), z)] + u[f.Index(x, y, clampIndex(z - 1, f.nz))] +
    u[f.Index(x, y, clampIndex(z + 1, f.nz))];
  return sum / 6.0;
}

/// The value r with unit gradient length towards the backward neighbours a, b, c:
/// (r - a)^2 + (r - b)^2 + (r - c)^2 = h^2, i.e. 3 r^2 - 2 o r + (a^2 + b^2 + c^2 - h^2) = 0 with
/// o = a + b + c. Of the two roots the one of smaller magnitude (the + root on a tie); without a
/// real root the voxel keeps its value. Only the backward neighbours take part, so the prior is
/// one-sided: on a closed surface it pulls the far side towards the zero level.
inline double uniformGradientPrediction(
  const Field& f, const double* u, int x, int y, int z, vtkIdType v)
{
  const double a = u[f.Index(clampIndex(x - 1, f.nx), y, z)];
  const double b = u[f.Index(x, clampIndex(y - 1, f.ny), z)];
  const double c = u[f.Index(x, y, clampIndex(z - 1, f.nz))];
  const double o = a + b + c;
  const double discriminant = 4 * o * o - 12 * (a * a + b * b + c * c - f.h * f.h);
  if (discriminant < 0)
  {
    return u[v];
  }
  const double root = std::sqrt(discriminant);
  const double plus = (2 * o + root) / 6;
  const double minus = (2 * o - root) / 6;
  return std::fabs(minus) < std::fabs(plus) ? minus : plus;
}

/// The ICM value of voxel v from the field `u`: (1 - t) * prediction + t * d_v.
inline double icmValue(const Field& f, const double* u, int x, int y, int z, vtkIdType v)
{
  double t = f.DataFactor(v);
  double prediction = 0;
  switch (f.prior)
  {
    case vtkDistanceFieldMRFRegularisation::SplinePrior:
      prediction = splinePrediction(f, u, x, y, z, v);
      break;
    case vtkDistanceFieldMRFRegularisation::MembranePrior:
      prediction = membranePrediction(f, u, x, y, z);
      t = std::min(t, 1.0);
      break;
    default:
      prediction = uniformGradientPrediction(f, u, x, y, z, v);
      t = std::min(t, 1.0);
      break;
  }
  return (1.0 - t) * prediction + t * f.d[v];
}

/// Updates voxel v in place and returns the change.
inline double updateInPlace(const Field& f, const Voxel& p)
{
  const vtkIdType v = f.Index(p.x, p.y, p.z);
  const double old = f.u[v];
  const double value = icmValue(f, f.u, p.x, p.y, p.z, v);
  f.u[v] = value;
  return value - old;
}

/// The sequential ICM visits the voxels in a shuffled order, so every visit waits for its
/// neighbourhood to come from memory. While one voxel is updated, the neighbourhood of the voxel
/// this many places ahead in the list is requested, which changes neither the order nor the
/// arithmetic.
constexpr std::size_t kPrefetchAhead = 8;

/// Requests the cache lines the update of interior voxel p will read (the rows of the kernel,
/// the measured value and the weight). Border voxels are left alone.
inline void prefetchVoxel(const Field& f, const Voxel& p)
{
  if (!f.Interior(p.x, p.y, p.z))
  {
    return;
  }
  const vtkIdType v = f.Index(p.x, p.y, p.z);
  const double* centre = f.u + v;
  for (const vtkIdType row : f.rowOffsets)
  {
    __builtin_prefetch(centre + row - kKernelReach, 1);
    __builtin_prefetch(centre + row + kKernelReach, 1);
  }
  __builtin_prefetch(f.d + v, 0);
  if (f.w)
  {
    __builtin_prefetch(f.w + v, 0);
  }
}

/// The simultaneous update of voxel v: reads `read`, writes `write`, returns the squared change
/// towards the ICM value.
inline double updateSimultaneous(
  const Field& f, const double* read, double* write, int x, int y, int z, vtkIdType v)
{
  const double old = read[v];
  const double change = icmValue(f, read, x, y, z, v) - old;
  write[v] = old + kSimultaneousStep * change;
  return change * change;
}

/// One task of the convolution ICM: the simultaneous update of every voxel of slices
/// [zBegin, zEnd), reading `read` and writing `write`. Each slice's sum of squared changes is
/// added to sliceSums[z], so that the total is summed in slice order whatever the partition; with
/// `twoParts` (every axis at least four voxels long) a slice two or more from the sides along z
/// sums its interior (x and y two or more from the sides) and the rest apart, each in row order,
/// the interior first, as the squared changes have always been summed. With the spline prior and
/// clamped-offset tables, the voxels of a row whose x lies two or more from the sides share their
/// offsets: each kernel entry is added to that part of the row at once (vector instructions),
/// and every voxel still sums the same products in the same order as updateSimultaneous.
/// `prediction` is working space.
void updateSlices(const Field& f, const double* read, double* write, int zBegin, int zEnd,
  bool twoParts, std::vector<double>& sliceSums, std::vector<double>& prediction)
{
  const int nx = f.nx, ny = f.ny;
  const bool rows =
    f.prior == vtkDistanceFieldMRFRegularisation::SplinePrior && !f.clampedOffsets.empty();
  const std::size_t length = rows ? static_cast<std::size_t>(nx - 2 * kKernelReach) : 0;
  const std::size_t entries = f.offsets.size();
  prediction.resize(length);
  for (int z = zBegin; z < zEnd; ++z)
  {
    const bool inner = twoParts && z >= kKernelReach && z < f.nz - kKernelReach;
    double interior = 0;
    double rest = 0;
    for (int y = 0; y < ny; ++y)
    {
      const vtkIdType rowStart = f.Index(0, y, z);
      // The squared changes of the row's middle (x two or more from the sides) go to the
      // interior's sum in the interior rows of an inner slice; the rest, and its ends, to `rest`.
      double& middle = inner && y >= kKernelReach && y < ny - kKernelReach ? interior : rest;
      if (!rows)
      {
        for (int x = 0; x < nx; ++x)
        {
          const double square = updateSimultaneous(f, read, write, x, y, z, rowStart + x);
          (x >= kKernelReach && x < nx - kKernelReach ? middle : rest) += square;
        }
        continue;
      }
      for (int x = 0; x < kKernelReach; ++x)
      {
        rest += updateSimultaneous(f, read, write, x, y, z, rowStart + x);
      }
      const int place = kKernelReach +
        Field::kPlaces * (Field::Place(y, ny) + Field::kPlaces * Field::Place(z, f.nz));
      const vtkIdType* offset = f.clampedOffsets.data() + static_cast<std::size_t>(place) * entries;
      const vtkIdType first = rowStart + kKernelReach;
      double* rowPrediction = prediction.data();
      std::fill_n(rowPrediction, length, 0.0);
      for (std::size_t k = 0; k < entries; ++k)
      {
        const double coefficient = f.coefficients[k];
        const double* source = read + first + offset[k];
        for (std::size_t x = 0; x < length; ++x)
        {
          rowPrediction[x] += coefficient * source[x];
        }
      }
      double sum = middle;
      for (std::size_t x = 0; x < length; ++x)
      {
        const vtkIdType v = first + static_cast<vtkIdType>(x);
        const double t = f.DataFactor(v);
        const double old = read[v];
        const double change = (1.0 - t) * rowPrediction[x] + t * f.d[v] - old;
        write[v] = old + kSimultaneousStep * change;
        sum += change * change;
      }
      middle = sum;
      for (int x = nx - kKernelReach; x < nx; ++x)
      {
        rest += updateSimultaneous(f, read, write, x, y, z, rowStart + x);
      }
    }
    if (inner)
    {
      sliceSums[z] += interior;
    }
    sliceSums[z] += rest;
  }
}

/// The double Laplacian as (dx, dy, dz, coefficient) entries: each non-zero off-centre entry k
/// divided by a = -centre.
std::vector<KernelEntry> doubleLaplacianKernel(vtkIdType strideY, vtkIdType strideZ)
{
  std::vector<KernelEntry> entries;
  const double a = -kDoubleLaplacianCentre;
  if (a == 0)
  {
    kelvora::writeError("Something is wrong\n");
    return entries;
  }
  for (int dz = -kKernelReach; dz <= kKernelReach; ++dz)
  {
    for (int dy = -kKernelReach; dy <= kKernelReach; ++dy)
    {
      for (int dx = -kKernelReach; dx <= kKernelReach; ++dx)
      {
        const int manhattan = std::abs(dx) + std::abs(dy) + std::abs(dz);
        const int axes = (dx != 0) + (dy != 0) + (dz != 0);
        double k = 0;
        if (manhattan == 1)
        {
          k = kDoubleLaplacianFace;
        }
        else if (manhattan == 2 && axes == 2)
        {
          k = kDoubleLaplacianDiagonal;
        }
        else if (manhattan == 2 && axes == 1)
        {
          k = kDoubleLaplacianAxis2;
        }
        if (k != 0)
        {
          entries.push_back({ dx, dy, dz, k / a, dx + strideY * dy + strideZ * dz });
        }
      }
    }
  }
  auto line = kelvora::classicStream();
  line << "Found " << entries.size() << " coefficients\n";
  kelvora::writeOutput(line.str());
  return entries;
}

/// Shuffles the list: for every i, swap entry i with a uniformly drawn entry r in [0, n).
void shuffle(std::vector<Voxel>& list, unsigned int seed)
{
  std::mt19937 generator(seed);
  const std::uint64_t n = list.size();
  for (std::uint64_t i = 0; i < n; ++i)
  {
    // r = floor(n * uniform[0, 1)) from the 32 bits of one draw (n stays far below 2^32).
    const std::uint64_t r = (static_cast<std::uint64_t>(generator()) * n) >> 32;
    std::swap(list[i], list[r]);
  }
}

const char* priorText(int prior)
{
  switch (prior)
  {
    case vtkDistanceFieldMRFRegularisation::SplinePrior:
      return " using the double Laplacian prior (Spline)";
    case vtkDistanceFieldMRFRegularisation::MembranePrior:
      return " using the voxel difference prior (Membrane)";
    case vtkDistanceFieldMRFRegularisation::UniformGradientPrior:
      return " using the uniform gradient prior";
    default:
      return " with unknown prior?";
  }
}

template <typename... Parts>
void say(const Parts&... parts)
{
  auto line = kelvora::classicStream();
  (line << ... << parts);
  kelvora::writeOutput(line.str());
}

bool progressIteration(int i, int every)
{
  return i < kProgressFirst || i % every == 0;
}

vtkDoubleArray* doubleScalars(vtkImageData* image)
{
  return image ? vtkDoubleArray::FastDownCast(image->GetPointData()->GetScalars()) : nullptr;
}

/// Index of the first non-finite value, or -1.
vtkIdType firstNonFinite(const double* values, vtkIdType n)
{
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (!std::isfinite(values[i]))
    {
      return i;
    }
  }
  return -1;
}

/// The optimisation of one execution: the field, the energies and the optimisers.
class Optimisation
{
public:
  /// `progress(fraction)` is called at every progress point (once per iteration, and per energy
  /// evaluation of the conjugate gradients); returning false stops the optimiser there.
  Optimisation(
    Field& field, const int dimensions[3], double threshold, std::function<bool(double)> progress)
    : F(field)
    , Threshold(threshold)
    , Progress(std::move(progress))
  {
    std::copy(dimensions, dimensions + 3, this->Dimensions);
    this->Energy.SetDimensions(dimensions);
    this->Energy.SetMeasuredData(field.d);
    this->Energy.SetWeightData(field.w);
    this->Energy.SetGlobalWeight(field.lambda);
  }

  /// True when an optimiser ended early because its progress callback asked it to stop.
  bool Stopped() const { return this->WasStopped; }

  /// Writes "<prefix> energy membrane E_m spline E_s" and returns E_s.
  double EnergyLine(const char* prefix)
  {
    const auto n = static_cast<std::size_t>(this->F.count);
    const double membrane = this->Energy.MembraneEnergy(this->F.u, n);
    const double spline = this->Energy.SplineEnergy(this->F.u, n);
    say("\n", prefix, " energy membrane ", membrane, " spline ", spline, "\n");
    return spline;
  }

  double PlainICM(const std::vector<Voxel>& list, int maxIterations, std::vector<double>& trace)
  {
    say("Starting ICM optimisation", priorText(this->F.prior), "\n");
    this->EnergyLine("Starting");
    say("\n");
    const int c = this->F.nx / 2;
    const vtkIdType centre = this->F.Index(
      std::min(this->F.nx - 1, c), std::min(this->F.ny - 1, c), std::min(this->F.nz - 1, c));
    const double length = static_cast<double>(std::max<std::size_t>(list.size(), 1));
    for (int i = 0; i < maxIterations; ++i)
    {
      if (!this->Continue(i, maxIterations))
      {
        return 0;
      }
      trace.push_back(this->F.u[centre]);
      const bool report = progressIteration(i, kProgressEvery);
      if (report)
      {
        say("\rIteration: ", i, " ");
      }
      double sum = 0;
      std::size_t changed = 0;
      const std::size_t count = list.size();
      for (std::size_t k = 0; k < count; ++k)
      {
        if (k + kPrefetchAhead < count)
        {
          prefetchVoxel(this->F, list[k + kPrefetchAhead]);
        }
        const double change = updateInPlace(this->F, list[k]);
        sum += change * change;
        changed += change > this->Threshold ? 1 : 0;
      }
      const double rms = std::sqrt(sum / length);
      if (report)
      {
        say("RMS (change) ", rms, " changed: ", changed, " !changed: ", list.size() - changed,
          "      ");
      }
      if (rms < this->Threshold)
      {
        say("\nStopping since RMS is less than RMS threshold of ", this->Threshold, "\n");
        break;
      }
    }
    return this->EnergyLine("Final");
  }

  double MemoryICM(const std::vector<Voxel>& initial, int maxIterations)
  {
    say("Starting ICM optimisation with memory", priorText(this->F.prior), "\n");
    this->EnergyLine("Starting");
    say("\n");
    std::vector<int> counters(static_cast<std::size_t>(this->F.count), 0);
    std::vector<Voxel> list = initial;
    std::vector<Voxel> next;
    next.reserve(list.size());
    const double changeThreshold = this->Threshold * kMemoryChangeFactor;
    const vtkIdType n = this->F.count;
    for (int i = 0; i < maxIterations; ++i)
    {
      if (!this->Continue(i, maxIterations))
      {
        return 0;
      }
      const bool report = progressIteration(i, kProgressEvery);
      if (report)
      {
        say("\rIteration: ", i, " ");
      }
      double sum = 0;
      std::size_t changed = 0;
      for (const Voxel& p : list)
      {
        const double change = updateInPlace(this->F, p);
        sum += change * change;
        const vtkIdType v = this->F.Index(p.x, p.y, p.z);
        counters[v] += kVisitMark;
        if (change > changeThreshold)
        {
          ++changed;
          for (int k = -1; k <= 1; ++k)
          {
            for (int j = -1; j <= 1; ++j)
            {
              for (int l = -1; l <= 1; ++l)
              {
                const vtkIdType q = v + l + this->F.strideY * j + this->F.strideZ * k;
                if (q >= 0 && q < n)
                {
                  ++counters[q];
                }
              }
            }
          }
        }
      }
      const double rms =
        std::sqrt(sum / static_cast<double>(std::max<std::size_t>(list.size(), 1)));
      next.clear();
      for (int z = 0; z < this->F.nz; ++z)
      {
        for (int y = 0; y < this->F.ny; ++y)
        {
          for (int x = 0; x < this->F.nx; ++x)
          {
            int& counter = counters[this->F.Index(x, y, z)];
            if (counter > kVisitMark)
            {
              next.push_back({ x, y, z });
              counter = 0;
            }
          }
        }
      }
      if (report)
      {
        say("RMS (change) ", rms, " changed: ", changed, " !changed: ", list.size() - changed,
          " visits ", next.size(), "     ");
      }
      bool stop = false;
      if (rms < this->Threshold)
      {
        say("\nStopping since RMS is less than RMS threshold of ", this->Threshold, "\n");
        stop = true;
      }
      if (next.empty())
      {
        say("\nStopping since visitlist is empty\n");
        stop = true;
      }
      if (stop)
      {
        break;
      }
      list.swap(next);
    }
    return this->EnergyLine("Final");
  }

  double ConvolutionICM(int threads, int maxIterations)
  {
    say("Starting ICM (convolution) optimisation\n", priorText(this->F.prior), " (", threads,
      " threads)\n");
    this->EnergyLine("Starting");
    say("\n");
    const int nz = this->F.nz;
    const auto count = static_cast<std::size_t>(this->F.count);
    std::vector<double> written(this->F.u, this->F.u + count);
    std::vector<double> sliceSums(static_cast<std::size_t>(nz), 0.0);
    const bool twoParts =
      this->F.nx >= 2 * kKernelReach && this->F.ny >= 2 * kKernelReach && nz >= 2 * kKernelReach;
    const std::vector<kelvora::WorkerShare> shares =
      kelvora::partitionWork(static_cast<std::size_t>(nz), static_cast<std::size_t>(threads));
    std::vector<std::vector<double>> predictions(shares.size());
    for (int i = 0; i < maxIterations; ++i)
    {
      if (!this->Continue(i, maxIterations))
      {
        return 0;
      }
      const bool report = progressIteration(i, kConvolutionProgressEvery);
      if (report)
      {
        say("\rIteration: ", i, " ");
      }
      std::fill(sliceSums.begin(), sliceSums.end(), 0.0);
      const double* read = this->F.u;
      double* write = written.data();
      kelvora::runTasks(shares.size(),
        [&](std::size_t k)
        {
          updateSlices(this->F, read, write, static_cast<int>(shares[k].begin),
            static_cast<int>(shares[k].end), twoParts, sliceSums, predictions[k]);
        });
      double sum = 0;
      for (double s : sliceSums)
      {
        sum += s;
      }
      const double rms = std::sqrt(sum / static_cast<double>(count));
      if (rms <= 0 || rms > kSuspiciousRMS)
      {
        say(i, " Something wrong with RMS ", rms, "\n");
      }
      if (report)
      {
        say("RMS (change) ", rms, "      ");
      }
      std::copy(written.begin(), written.end(), this->F.u);
      if (rms < this->Threshold)
      {
        say("\nStopping since RMS is less than RMS threshold of ", this->Threshold, "\n");
        break;
      }
    }
    return this->EnergyLine("Final");
  }

  double ConjugateGradient(double tolerance)
  {
    say("Starting Conjugate Gradient optimisation\n");
    this->EnergyLine("Starting");
    const auto count = static_cast<std::size_t>(this->F.count);
    vnl_vector<double> x(this->F.u, count);
    CMRFCostFunction cost(this->Dimensions, this->F.d, this->F.w, this->F.lambda, this->F.prior);
    cost.SetEvaluationCheck(
      [this](int evaluations) { return this->Continue(evaluations, kCGMaxFunctionEvaluations); });
    vnl_conjugate_gradient minimiser(cost);
    minimiser.set_x_tolerance(kCGXTolerance);
    minimiser.set_max_function_evals(kCGMaxFunctionEvaluations);
    minimiser.set_f_tolerance(tolerance);
    minimiser.set_g_tolerance(tolerance);
    minimiser.set_epsilon_function(kCGEpsilon); // after the x tolerance, which resets it
    minimiser.minimize(x);
    if (cost.IsStopped())
    {
      return 0;
    }
    std::ostringstream outcome;
    minimiser.diagnose_outcome(outcome);
    say("\n", outcome.str());
    std::copy(x.begin(), x.end(), this->F.u);
    return this->EnergyLine("Final");
  }

private:
  /// The progress point before step `step` of `steps`; false (and Stopped()) once the progress
  /// callback asks to stop.
  bool Continue(int step, int steps)
  {
    if (this->WasStopped)
    {
      return false;
    }
    if (this->Progress &&
      !this->Progress(steps > 0 ? std::min(1.0, static_cast<double>(step) / steps) : 0.0))
    {
      this->WasStopped = true;
      say("\nStopped on request\n");
      return false;
    }
    return true;
  }

  Field& F;
  double Threshold;
  std::function<bool(double)> Progress;
  bool WasStopped = false;
  int Dimensions[3] = { 0, 0, 0 };
  CMRFEnergyComputer Energy;
};

} // namespace

//------------------------------------------------------------------------------
vtkDistanceFieldMRFRegularisation::vtkDistanceFieldMRFRegularisation() = default;
vtkDistanceFieldMRFRegularisation::~vtkDistanceFieldMRFRegularisation() = default;

//------------------------------------------------------------------------------
void vtkDistanceFieldMRFRegularisation::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "MaxIterations: " << this->MaxIterations << "\n";
  os << indent << "SwappedVisitOrder: " << (this->SwappedVisitOrder ? "On" : "Off") << "\n";
  os << indent << "UseVisitMemory: " << (this->UseVisitMemory ? "On" : "Off") << "\n";
  os << indent << "GlobalWeight: " << this->GlobalWeight << "\n";
  os << indent << "RMSThreshold: " << this->RMSThreshold << "\n";
  os << indent << "ConjugateGradientTolerance: " << this->ConjugateGradientTolerance << "\n";
  os << indent << "FinalSplineEnergy: " << this->FinalSplineEnergy << "\n";
  os << indent << "WeightMaxDistance: " << this->WeightMaxDistance << "\n";
  os << indent << "DistanceWeights: " << (this->DistanceWeights ? "On" : "Off") << "\n";
  os << indent << "Prior: " << this->Prior << "\n";
  os << indent << "Optimiser: " << this->Optimiser << "\n";
  os << indent << "RandomSeed: " << this->RandomSeed << "\n";
  os << indent << "NumberOfThreads: " << this->NumberOfThreads << "\n";
  os << indent << "ForceConvolution: " << (this->ForceConvolution ? "On" : "Off") << "\n";
  os << indent << "WeightVolume: " << this->WeightVolume.Get() << "\n";
  os << indent << "ReferenceVolume: " << this->ReferenceVolume.Get() << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.Get() << "\n";
}

//------------------------------------------------------------------------------
vtkImageData* vtkDistanceFieldMRFRegularisation::GetWeightVolume()
{
  return this->WeightVolume;
}

//------------------------------------------------------------------------------
vtkImageData* vtkDistanceFieldMRFRegularisation::GetReferenceVolume()
{
  return this->ReferenceVolume;
}

//------------------------------------------------------------------------------
vtkPolyData* vtkDistanceFieldMRFRegularisation::GetReferencePolyData()
{
  return this->ReferencePolyData;
}

//------------------------------------------------------------------------------
void vtkDistanceFieldMRFRegularisation::SetWeightVolume(vtkImageData* volume)
{
  if (this->WeightVolume != volume)
  {
    this->WeightVolume = volume;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkDistanceFieldMRFRegularisation::SetReferenceVolume(vtkImageData* volume)
{
  if (this->ReferenceVolume != volume)
  {
    this->ReferenceVolume = volume;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkDistanceFieldMRFRegularisation::SetReferencePolyData(vtkPolyData* polyData)
{
  if (this->ReferencePolyData != polyData)
  {
    this->ReferencePolyData = polyData;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
bool vtkDistanceFieldMRFRegularisation::ValidateRequest(vtkImageData* input)
{
  vtkDoubleArray* scalars = doubleScalars(input);
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    vtkErrorMacro(<< "Something wrong with input or output: the input volume needs one component "
                     "of double scalars");
    return false;
  }
  int dims[3];
  input->GetDimensions(dims);
  if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
  {
    vtkErrorMacro(<< "The input volume is empty");
    return false;
  }
  const std::int64_t count =
    static_cast<std::int64_t>(dims[0]) * static_cast<std::int64_t>(dims[1]) * dims[2];
  if (count > kMaxVoxels)
  {
    vtkErrorMacro(<< "The input volume of " << dims[0] << " x " << dims[1] << " x " << dims[2]
                  << " voxels exceeds the limit of " << kMaxVoxels << " voxels");
    return false;
  }
  if (scalars->GetNumberOfValues() != count)
  {
    vtkErrorMacro(<< "The input volume has " << scalars->GetNumberOfValues() << " values for "
                  << count << " voxels");
    return false;
  }
  const vtkIdType badValue = firstNonFinite(scalars->GetPointer(0), count);
  if (badValue >= 0)
  {
    vtkErrorMacro(<< "The input volume's value at voxel " << badValue << " is not a finite number");
    return false;
  }
  const double* spacing = input->GetSpacing();
  if (!std::isfinite(spacing[0]) || !std::isfinite(spacing[1]) || !std::isfinite(spacing[2]))
  {
    vtkErrorMacro(<< "The input volume's spacing is not finite");
    return false;
  }
  const struct
  {
    const char* name;
    double value;
  } parameters[] = { { "GlobalWeight", this->GlobalWeight }, { "RMSThreshold", this->RMSThreshold },
    { "ConjugateGradientTolerance", this->ConjugateGradientTolerance },
    { "WeightMaxDistance", this->WeightMaxDistance } };
  for (const auto& parameter : parameters)
  {
    if (!std::isfinite(parameter.value))
    {
      vtkErrorMacro(<< parameter.name << " is not a finite number");
      return false;
    }
  }
  if (this->ReferenceVolume && this->ReferencePolyData)
  {
    return this->ComputeReferenceWeights(input);
  }
  if (this->WeightVolume)
  {
    vtkDoubleArray* weights = doubleScalars(this->WeightVolume);
    if (!weights || weights->GetNumberOfComponents() != 1)
    {
      vtkErrorMacro(<< "The weight volume needs one component of double scalars");
      return false;
    }
    if (weights->GetNumberOfValues() != count)
    {
      vtkErrorMacro(<< "The weight volume has " << weights->GetNumberOfValues()
                    << " weights for an input volume of " << count << " voxels");
      return false;
    }
    const vtkIdType badWeight = firstNonFinite(weights->GetPointer(0), count);
    if (badWeight >= 0)
    {
      vtkErrorMacro(<< "The weight of voxel " << badWeight << " is not a finite number");
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
bool vtkDistanceFieldMRFRegularisation::ComputeReferenceWeights(vtkImageData* input)
{
  const vtkIdType count = input->GetNumberOfPoints();
  auto* ids = vtkIntArray::FastDownCast(this->ReferenceVolume->GetPointData()->GetScalars());
  if (!ids || ids->GetNumberOfComponents() != 1 || ids->GetNumberOfValues() != count)
  {
    vtkErrorMacro(<< "Something wrong with reference volume: it needs one int scalar (a point id) "
                     "per input voxel");
    return false;
  }
  vtkPolyData* reference = this->ReferencePolyData;
  const vtkIdType points = reference->GetNumberOfPoints();
  for (vtkIdType v = 0; v < count; ++v)
  {
    if (ids->GetValue(v) < 0 || ids->GetValue(v) >= points)
    {
      vtkErrorMacro(<< "Something wrong with reference volume: voxel " << v << " refers to point "
                    << ids->GetValue(v) << " of " << points << " reference points");
      return false;
    }
  }
  vtkNew<vtkDoubleArray> weights;
  weights->SetNumberOfValues(count);
  int dims[3];
  input->GetDimensions(dims);
  if (this->DistanceWeights)
  {
    if (!(this->WeightMaxDistance > 0))
    {
      vtkErrorMacro(<< "WeightMaxDistance must be positive for distance weights");
      return false;
    }
    // weight = 1 - clamp(|voxel - reference point| / WeightMaxDistance, 0, 1)
    const double* origin = input->GetOrigin();
    const double* spacing = input->GetSpacing();
    vtkIdType v = 0;
    for (int z = 0; z < dims[2]; ++z)
    {
      say("\rz: ", z, "/", dims[2], " ");
      for (int y = 0; y < dims[1]; ++y)
      {
        for (int x = 0; x < dims[0]; ++x, ++v)
        {
          double p[3];
          reference->GetPoint(ids->GetValue(v), p);
          const double dx = origin[0] + x * spacing[0] - p[0];
          const double dy = origin[1] + y * spacing[1] - p[1];
          const double dz = origin[2] + z * spacing[2] - p[2];
          const double g = std::sqrt(dx * dx + dy * dy + dz * dz);
          weights->SetValue(v, 1.0 - std::clamp(g / this->WeightMaxDistance, 0.0, 1.0));
        }
      }
    }
    say("\n");
  }
  else
  {
    auto* pointScalars = vtkDoubleArray::FastDownCast(reference->GetPointData()->GetScalars());
    if (!pointScalars || pointScalars->GetNumberOfComponents() != 1)
    {
      vtkErrorMacro(<< "No scalars in reference PD");
      return false;
    }
    std::vector<double> values(static_cast<std::size_t>(count));
    for (vtkIdType v = 0; v < count; ++v)
    {
      values[v] = pointScalars->GetValue(ids->GetValue(v));
      if (!std::isfinite(values[v]))
      {
        vtkErrorMacro(<< "The scalar of reference point " << ids->GetValue(v) << " is not finite");
        return false;
      }
    }
    std::vector<double> sorted = values;
    double f5 = 0, f95 = 0;
    Fractile(sorted, kLowFractile, f5);
    Fractile(sorted, kHighFractile, f95);
    say("Weight statistics: 5% fractile ", f5, " 95% fractile ", f95, "\n");
    const double range = f95 - f5;
    for (vtkIdType v = 0; v < count; ++v)
    {
      // Equal fractiles leave no spread to normalise: every point is then trusted alike.
      weights->SetValue(v, range > 0 ? std::clamp((values[v] - f5) / range, 0.0, 1.0) : 1.0);
    }
  }
  auto volume = vtkSmartPointer<vtkImageData>::New();
  volume->SetOrigin(input->GetOrigin());
  volume->SetSpacing(input->GetSpacing());
  volume->SetExtent(input->GetExtent());
  volume->GetPointData()->SetScalars(weights);
  this->SetWeightVolume(volume);
  return true;
}

//------------------------------------------------------------------------------
int vtkDistanceFieldMRFRegularisation::RequestData(
  vtkInformation* request, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro(<< "Something wrong with input or output");
    return 0;
  }
  if (!this->ValidateRequest(input))
  {
    output->Initialize();
    return 0;
  }
  // The working arrays of a large volume and the convolution's threads may not be available;
  // say so instead of letting the exception end the program.
  try
  {
    this->Stopped = false;
    const int done = this->Superclass::RequestData(request, inputVector, outputVector);
    if (this->Stopped)
    {
      // Stopped on request: no partly regularised field.
      output->Initialize();
    }
    return done;
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro(<< "Not enough memory to regularise a volume of " << input->GetNumberOfPoints()
                  << " voxels");
  }
  catch (const std::system_error& error)
  {
    vtkErrorMacro(<< "Could not start the worker threads: " << error.what());
  }
  output->Initialize();
  return 0;
}

//------------------------------------------------------------------------------
void vtkDistanceFieldMRFRegularisation::SimpleExecute(vtkImageData* input, vtkImageData* output)
{
  vtkDoubleArray* in = doubleScalars(input);
  vtkDoubleArray* out = doubleScalars(output);
  if (!in || !out || in->GetNumberOfValues() != out->GetNumberOfValues())
  {
    kelvora::writeError("Something wrong with input or output\n");
    return;
  }
  if (this->NumberOfThreads == 0)
  {
    const unsigned int hardware = kelvora::usableCores();
    this->NumberOfThreads = std::max(1, static_cast<int>(hardware) - 1);
  }

  Field field;
  input->GetDimensions(&field.nx);
  field.strideY = field.nx;
  field.strideZ = static_cast<vtkIdType>(field.nx) * field.ny;
  field.count = field.strideZ * field.nz;
  field.d = in->GetPointer(0);
  field.u = out->GetPointer(0);
  std::copy(field.d, field.d + field.count, field.u);
  vtkDoubleArray* weights = doubleScalars(this->WeightVolume);
  const bool useLocalWeights = weights != nullptr;
  field.w = useLocalWeights ? weights->GetPointer(0) : nullptr;
  field.lambda = this->GlobalWeight;
  field.h = input->GetSpacing()[0];
  field.prior = this->Prior;

  int optimiser = this->Prior == SplinePrior ? ICMOptimiser : this->Optimiser;
  const bool convolution = optimiser == ICMOptimiser && !this->UseVisitMemory &&
    (this->NumberOfThreads > 1 || this->ForceConvolution);
  const bool sequential = optimiser == ICMOptimiser && !convolution;

  // Visit list: the sequential ICM variants only.
  std::vector<Voxel> visits;
  if (sequential)
  {
    if (this->SwappedVisitOrder)
    {
      const double band = kSwappedBandSpacings * field.h;
      for (int z = kKernelReach; z < field.nz - kKernelReach; ++z)
      {
        for (int y = kKernelReach; y < field.ny - kKernelReach; ++y)
        {
          for (int x = kKernelReach; x < field.nx - kKernelReach; ++x)
          {
            const double d = field.d[field.Index(x, y, z)];
            if (-band < d && d < band)
            {
              visits.push_back({ x, y, z });
            }
          }
        }
      }
      shuffle(visits, this->RandomSeed);
      say("Created swapped visit order vector for ICM with size ", visits.size(), " max size was ",
        field.count, "\n");
    }
    else
    {
      visits.reserve(static_cast<std::size_t>(field.count));
      for (int z = 0; z < field.nz; ++z)
      {
        for (int y = 0; y < field.ny; ++y)
        {
          for (int x = 0; x < field.nx; ++x)
          {
            visits.push_back({ x, y, z });
          }
        }
      }
      shuffle(visits, this->RandomSeed);
    }
  }
  field.SetKernel(doubleLaplacianKernel(field.strideY, field.strideZ));

  if (useLocalWeights)
  {
    say("Filtering volume using local weights\n");
  }
  else
  {
    say("Filtering volume using a global weight of ", this->GlobalWeight, "\n");
  }

  int dims[3] = { field.nx, field.ny, field.nz };
  // Progress events at most once per percent; the stop request is looked at every time.
  double reported = -1;
  const auto progress = [this, &reported](double fraction)
  {
    if (fraction == 0 || fraction >= reported + kProgressStep)
    {
      reported = fraction;
      this->UpdateProgress(fraction);
    }
    return !this->GetAbortExecute() && !kelvora::interruptRequested();
  };
  Optimisation optimisation(field, dims, this->RMSThreshold, progress);
  if (optimiser == SparseDirectOptimiser)
  {
    kelvora::writeError("CHOLMOD not included in this build\n");
    return;
  }
  if (optimiser == ConjugateGradientOptimiser)
  {
    this->FinalSplineEnergy = optimisation.ConjugateGradient(this->ConjugateGradientTolerance);
  }
  else if (this->UseVisitMemory)
  {
    this->FinalSplineEnergy = optimisation.MemoryICM(visits, this->MaxIterations);
  }
  else if (convolution)
  {
    this->FinalSplineEnergy =
      optimisation.ConvolutionICM(this->NumberOfThreads, this->MaxIterations);
  }
  else
  {
    this->FinalSplineEnergy = optimisation.PlainICM(visits, this->MaxIterations, this->CentreTrace);
  }
  if (optimisation.Stopped())
  {
    this->Stopped = true;
    this->FinalSplineEnergy = 0;
    return;
  }
  this->UpdateProgress(1.0);
}
