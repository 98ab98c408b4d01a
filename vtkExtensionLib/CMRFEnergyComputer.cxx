// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "CMRFEnergyComputer.h"

#include "ConsoleOutput.h"
#include "TextFunctions.h"

#include <vtkDoubleArray.h>

#include <limits>

namespace
{
/// Length of an array given as a raw pointer: taken to match the grid.
constexpr std::size_t kGridLength = std::numeric_limits<std::size_t>::max();

/// Forward-difference step of the spline gradient.
constexpr double kSplineGradientStep = 1e-7;

/// Offsets (dx, dy, dz) of the voxels within two face steps of a voxel: the spline energy terms
/// that read m of a voxel or of one of its face neighbours, i.e. every term that a change of one
/// field value can alter.
struct StencilOffset
{
  int dx, dy, dz;
};
// These are the offsets with |dx| + |dy| + |dz| <= 2: 1 + 6 + 6 + 12 = 25. The diagonal (1, 1, 0)
// belongs here because its term reads m at (1, 0, 0), and that m depends on the centre value. (1,
// 1, 1) is three steps away and does not.
constexpr std::array<StencilOffset, 25> kTwoStepStencil = { {
  { 0, 0, 0 },
  { -1, 0, 0 },
  { 1, 0, 0 },
  { 0, -1, 0 },
  { 0, 1, 0 },
  { 0, 0, -1 },
  { 0, 0, 1 },
  { -2, 0, 0 },
  { 2, 0, 0 },
  { 0, -2, 0 },
  { 0, 2, 0 },
  { 0, 0, -2 },
  { 0, 0, 2 },
  { -1, -1, 0 },
  { 1, -1, 0 },
  { -1, 1, 0 },
  { 1, 1, 0 },
  { -1, 0, -1 },
  { 1, 0, -1 },
  { -1, 0, 1 },
  { 1, 0, 1 },
  { 0, -1, -1 },
  { 0, 1, -1 },
  { 0, -1, 1 },
  { 0, 1, 1 },
} };

// Energy returned when the input is rejected. It compares unequal to everything, itself included,
// so a caller has to test for it with isnan.
double nan()
{
  return std::numeric_limits<double>::quiet_NaN();
}

/// True for a field of one value per voxel; otherwise says so on the error stream.
bool isOneComponentField(vtkDoubleArray* u)
{
  // The null test comes first, so callers may use the pointer once this returns true.
  if (!u || u->GetNumberOfComponents() != 1)
  {
    kelvora::writeError("Something weird with dimensions\n");
    return false;
  }
  return true;
}

// Counts values, not tuples: a two-component array with n tuples gives 2n and then fails the
// length check.
std::size_t numberOfValues(vtkDoubleArray* array)
{
  return array ? static_cast<std::size_t>(array->GetNumberOfValues()) : std::size_t{ 0 };
}
} // namespace

//------------------------------------------------------------------------------
CMRFEnergyComputer::CMRFEnergyComputer(
  const int dimensions[3], vtkDoubleArray* measured, vtkDoubleArray* weights, double globalWeight)
{
  // The order of these setters does not matter, because lengths are compared with the grid only
  // when an energy or gradient is evaluated.
  this->SetDimensions(dimensions);
  this->SetMeasuredValues(measured);
  this->SetWeights(weights);
  this->SetGlobalWeight(globalWeight);
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SetDimensions(const int dimensions[3])
{
  // A negative size becomes 0. The grid then has no voxels, and CheckLength rejects every
  // evaluation.
  for (int i = 0; i < 3; ++i)
  {
    this->Dimensions[i] = dimensions[i] > 0 ? dimensions[i] : 0;
  }
  // The factors are widened to vtkIdType before multiplying, so the product is not formed in int.
  const vtkIdType nx = this->Dimensions[0];
  const vtkIdType nxy = nx * this->Dimensions[1];
  this->NumberOfVoxels =
    static_cast<std::size_t>(nxy) * static_cast<std::size_t>(this->Dimensions[2]);
  // Voxel (x, y, z) has index x + nx y + nx ny z. On a 4 x 3 x 2 grid the offsets are -1, 1, -4,
  // 4, -12, 12. Entry k here and entry k of NeighbourSteps must describe the same direction, since
  // the loops use them together.
  this->NeighbourOffsets = { -1, 1, -nx, nx, -nxy, nxy };
  this->NeighbourSteps = { { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 },
    { 0, 0, 1 } } };
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SetMeasuredValues(vtkDoubleArray* measured)
{
  // Only the pointer and the length at this moment are kept. The array must stay alive and must
  // not be reallocated while energies are computed; after a resize it has to be set again.
  this->Measured = measured ? measured->GetPointer(0) : nullptr;
  this->MeasuredLength = numberOfValues(measured);
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SetWeights(vtkDoubleArray* weights)
{
  this->Weights = weights ? weights->GetPointer(0) : nullptr;
  this->WeightsLength = numberOfValues(weights);
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SetMeasuredData(const double* measured)
{
  // Nothing is known about the length of a raw pointer, so the marker makes CheckLength accept it.
  // The caller must provide one value per voxel.
  this->Measured = measured;
  this->MeasuredLength = kGridLength;
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SetWeightData(const double* weights)
{
  this->Weights = weights;
  this->WeightsLength = kGridLength;
}

//------------------------------------------------------------------------------
bool CMRFEnergyComputer::CheckLength(std::size_t length) const
{
  // Guards every energy and gradient, since the setters can be called at any time. Measured values
  // are required, weights are optional, and an empty grid is an error. Arrays with a known length
  // must have exactly one value per voxel.
  const std::size_t n = this->NumberOfVoxels;
  const bool measuredFits =
    this->Measured && (this->MeasuredLength == kGridLength || this->MeasuredLength == n);
  const bool weightsFit =
    !this->Weights || this->WeightsLength == kGridLength || this->WeightsLength == n;
  if (length != n || n == 0 || !measuredFits || !weightsFit)
  {
    kelvora::writeError("Something weird with dimensions\n");
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
int CMRFEnergyComputer::NeighbourCount(int x, int y, int z) const
{
  // Each comparison adds 0 or 1. The centre of a 3 x 3 x 3 grid has 6 neighbours, a corner has 3
  // and the only voxel of a 1 x 1 x 1 grid has none.
  const int* n = this->Dimensions;
  return (x > 0) + (x < n[0] - 1) + (y > 0) + (y < n[1] - 1) + (z > 0) + (z < n[2] - 1);
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::SquaredDifferenceMean(
  const double* u, int x, int y, int z, vtkIdType v, vtkIdType p, double value) const
{
  // Averages (u_q - u_v)^2 over the face neighbours q inside the grid, reading value wherever u[p]
  // would be read. That tries out a change of one voxel without writing to u; p = -1 matches no
  // voxel and gives the plain mean. For u = 1, 3, 6 on a 3 x 1 x 1 grid the middle voxel gets (4 +
  // 9) / 2 = 6.5.
  const int c[3] = { x, y, z };
  const double uv = v == p ? value : u[v];
  double sum = 0;
  int count = 0;
  for (int k = 0; k < 6; ++k)
  {
    const auto& step = this->NeighbourSteps[k];
    // A step has one non-zero component, so only that axis can leave the grid.
    const int axis = step[0] != 0 ? 0 : (step[1] != 0 ? 1 : 2);
    const int moved = c[axis] + step[axis];
    // The coordinate has to be tested, not the index: at x = 0 the index v - 1 may be valid but
    // belongs to the end of the previous row.
    if (moved < 0 || moved >= this->Dimensions[axis])
    {
      continue;
    }
    const vtkIdType q = v + this->NeighbourOffsets[k];
    const double diff = (q == p ? value : u[q]) - uv;
    sum += diff * diff;
    ++count;
  }
  // A voxel without neighbours has no smoothness cost, and the test avoids 0 / 0.
  return count > 0 ? sum / count : 0.0;
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::ComputeSquaredDifferenceMeans(const double* u)
{
  // The buffer is kept between evaluations and replaced only when the grid size changes. Old
  // values need no clearing because the loop writes every entry.
  if (this->SquaredDifferenceMeans.size() != this->NumberOfVoxels)
  {
    this->SquaredDifferenceMeans.assign(this->NumberOfVoxels, 0.0);
  }
  const int* n = this->Dimensions;
  // v advances with x fastest, then y, then z, which is the order the neighbour offsets assume.
  // The other grid loops count in the same way.
  vtkIdType v = 0;
  for (int z = 0; z < n[2]; ++z)
  {
    for (int y = 0; y < n[1]; ++y)
    {
      for (int x = 0; x < n[0]; ++x, ++v)
      {
        this->SquaredDifferenceMeans[v] = this->SquaredDifferenceMean(u, x, y, z, v, -1, 0.0);
      }
    }
  }
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::SplineTerm(
  const double* u, int x, int y, int z, vtkIdType v, vtkIdType p, double value) const
{
  // (1 - c_v) (1/n_v) sum_q (m_q - m_v)^2 + c_v (u_v - d_v)^2
  const double* m = this->SquaredDifferenceMeans.data();
  // SquaredDifferenceMeans must already hold the means for the field in question, including a
  // trial change. The pair p, value replaces u_v only in the data part of this term.
  const double c = this->DataFactor(v);
  const double dataDiff = (v == p ? value : u[v]) - this->Measured[v];
  // The same mean is now taken over m instead of u. It gets p = -1 because a trial value of u must
  // not be put in place of an m.
  const double smooth = this->SquaredDifferenceMean(m, x, y, z, v, -1, 0.0);
  return (1.0 - c) * smooth + c * dataDiff * dataDiff;
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::MembraneEnergy(const double* u, std::size_t length)
{
  if (!this->CheckLength(length))
  {
    return nan();
  }
  const int* n = this->Dimensions;
  double energy = 0;
  vtkIdType v = 0;
  for (int z = 0; z < n[2]; ++z)
  {
    for (int y = 0; y < n[1]; ++y)
    {
      for (int x = 0; x < n[0]; ++x, ++v)
      {
        const double c = this->DataFactor(v);
        const double dataDiff = u[v] - this->Measured[v];
        // With c = 0.5, u_v = 3, d_v = 2 and a neighbour mean of 6.5, the voxel adds 0.5 x 1 + 0.5
        // x 6.5 = 3.75.
        energy +=
          c * dataDiff * dataDiff + (1.0 - c) * this->SquaredDifferenceMean(u, x, y, z, v, -1, 0);
      }
    }
  }
  auto line = kelvora::classicStream();
  // The carriage return puts each total over the previous one, and the trailing blanks cover the
  // end of a longer number.
  line << "\rTotal energy " << energy << "      ";
  kelvora::writeOutput(line.str());
  return energy;
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::SplineEnergy(const double* u, std::size_t length)
{
  if (!this->CheckLength(length))
  {
    return nan();
  }
  // This needs a full pass of its own: a term reads m of neighbours with higher indices, which a
  // combined loop would not have computed yet.
  this->ComputeSquaredDifferenceMeans(u);
  const int* n = this->Dimensions;
  double energy = 0;
  vtkIdType v = 0;
  for (int z = 0; z < n[2]; ++z)
  {
    for (int y = 0; y < n[1]; ++y)
    {
      for (int x = 0; x < n[0]; ++x, ++v)
      {
        energy += this->SplineTerm(u, x, y, z, v, -1, 0.0);
      }
    }
  }
  return energy;
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::MembraneGradient(const double* u, std::size_t length, double* g)
{
  // On rejected input g keeps its old contents; the error stream is the only sign of the failure.
  if (!this->CheckLength(length))
  {
    return;
  }
  // Voxel v appears in its own term and in the smoothness term of each neighbour q:
  //   dE_m/du_v = 2 c_v (u_v - d_v) + sum_q [(1 - c_v)/n_v + (1 - c_q)/n_q] 2 (u_v - u_q)
  const int* n = this->Dimensions;
  vtkIdType v = 0;
  for (int z = 0; z < n[2]; ++z)
  {
    for (int y = 0; y < n[1]; ++y)
    {
      for (int x = 0; x < n[0]; ++x, ++v)
      {
        const double cv = this->DataFactor(v);
        const int nv = this->NeighbourCount(x, y, z);
        double gv = 2.0 * cv * (u[v] - this->Measured[v]);
        for (int k = 0; k < 6; ++k)
        {
          const auto& step = this->NeighbourSteps[k];
          const int qc[3] = { x + step[0], y + step[1], z + step[2] };
          const int axis = step[0] != 0 ? 0 : (step[1] != 0 ? 1 : 2);
          if (qc[axis] < 0 || qc[axis] >= n[axis])
          {
            continue;
          }
          const vtkIdType q = v + this->NeighbourOffsets[k];
          // v is itself a neighbour of q, so nq is at least 1, and nv is at least 1 once a
          // neighbour has been found. Neither division below can be by zero.
          const int nq = this->NeighbourCount(qc[0], qc[1], qc[2]);
          // Both terms that contain (u_v - u_q)^2 are collected here. On a 3 x 1 x 1 grid with all
          // data factors 0, the middle voxel has factor 1/2 + 1/1 = 1.5 towards each end. For u =
          // 1, 3, 6 its gradient is 1.5 x 2 x (2 - 3) = -3.
          const double factor = (1.0 - cv) / nv + (1.0 - this->DataFactor(q)) / nq;
          gv += factor * 2.0 * (u[v] - u[q]);
        }
        g[v] = gv;
      }
    }
  }
  kelvora::writeOutput("\rEnergy Gradient        ");
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SplineGradient(const double* u, std::size_t length, double* g)
{
  if (!this->CheckLength(length))
  {
    return;
  }
  // The differences below start from these means, which therefore have to belong to the present u
  // and not to an earlier call.
  this->ComputeSquaredDifferenceMeans(u);
  // A reference, not a copy: SplineTerm reads the member, so the temporary changes made through m
  // below reach it.
  std::vector<double>& m = this->SquaredDifferenceMeans;
  const int* n = this->Dimensions;
  const vtkIdType nx = n[0];
  const vtkIdType nxy = nx * n[1];

  // The terms within two face steps of v, summed; the others do not depend on u_v.
  auto localEnergy = [&](int x, int y, int z, vtkIdType v, double uv)
  {
    // uv stands in for u[v] in the data part only. The caller must have brought m into line with
    // uv before calling.
    double sum = 0;
    for (const StencilOffset& o : kTwoStepStencil)
    {
      const int wx = x + o.dx, wy = y + o.dy, wz = z + o.dz;
      // All three coordinates are tested because a stencil offset can move along two axes at once.
      if (wx < 0 || wy < 0 || wz < 0 || wx >= n[0] || wy >= n[1] || wz >= n[2])
      {
        continue;
      }
      sum += this->SplineTerm(u, wx, wy, wz, v + o.dx + nx * o.dy + nxy * o.dz, v, uv);
    }
    return sum;
  };

  vtkIdType v = 0;
  for (int z = 0; z < n[2]; ++z)
  {
    for (int y = 0; y < n[1]; ++y)
    {
      for (int x = 0; x < n[0]; ++x, ++v)
      {
        // Has to be evaluated before m is changed, as it is the energy of the unmodified field.
        const double before = localEnergy(x, y, z, v, u[v]);
        const double stepped = u[v] + kSplineGradientStep;
        // Adding 1e-7 to a large value rounds, so the field moves by slightly more or less than
        // the constant. Dividing by the real difference keeps that rounding out of the slope.
        const double step = stepped - u[v]; // the step as represented
        // m changes at v and at its face neighbours; keep the old values to restore them.
        double saved[7];
        // Room for v and its six face neighbours. At the border fewer entries are used, and count
        // says how many.
        vtkIdType ids[7];
        int count = 0;
        ids[count] = v;
        saved[count++] = m[v];
        m[v] = this->SquaredDifferenceMean(u, x, y, z, v, v, stepped);
        for (int k = 0; k < 6; ++k)
        {
          const auto& s = this->NeighbourSteps[k];
          const int qx = x + s[0], qy = y + s[1], qz = z + s[2];
          if (qx < 0 || qy < 0 || qz < 0 || qx >= n[0] || qy >= n[1] || qz >= n[2])
          {
            continue;
          }
          const vtkIdType q = v + this->NeighbourOffsets[k];
          ids[count] = q;
          saved[count++] = m[q];
          // The new mean is computed from u with the stepped value at v, never from other entries
          // of m, so the order of these updates is free.
          m[q] = this->SquaredDifferenceMean(u, qx, qy, qz, q, v, stepped);
        }
        const double after = localEnergy(x, y, z, v, stepped);
        // Only the terms around v are compared, at most 25 for each side, instead of two sums over
        // the whole grid. The terms left out are equal on both sides and would cancel.
        g[v] = (after - before) / step;
        // The next voxel expects m to match the unmodified u. Putting the saved numbers back
        // restores it exactly, so no error builds up across the grid.
        for (int i = 0; i < count; ++i)
        {
          m[ids[i]] = saved[i];
        }
      }
    }
  }
  kelvora::writeOutput("\rSpline energy gradient       ");
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::MembraneEnergy(vtkDoubleArray* u)
{
  // The component test comes before GetPointer, so a null field gives NaN and not a null access.
  return isOneComponentField(u) ? this->MembraneEnergy(u->GetPointer(0), numberOfValues(u)) : nan();
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::MembraneEnergy(const vnl_vector<double>& u)
{
  return this->MembraneEnergy(u.data_block(), u.size());
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::SplineEnergy(vtkDoubleArray* u)
{
  return isOneComponentField(u) ? this->SplineEnergy(u->GetPointer(0), numberOfValues(u)) : nan();
}

//------------------------------------------------------------------------------
double CMRFEnergyComputer::SplineEnergy(const vnl_vector<double>& u)
{
  return this->SplineEnergy(u.data_block(), u.size());
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::MembraneGradient(const vnl_vector<double>& u, vnl_vector<double>& g)
{
  // g must already have the length of u. On a mismatch nothing is written and nothing is reported.
  if (g.size() != u.size())
  {
    return;
  }
  this->MembraneGradient(u.data_block(), u.size(), g.data_block());
}

//------------------------------------------------------------------------------
void CMRFEnergyComputer::SplineGradient(const vnl_vector<double>& u, vnl_vector<double>& g)
{
  // The same precondition as for the membrane gradient: this overload does not resize g.
  if (g.size() != u.size())
  {
    return;
  }
  this->SplineGradient(u.data_block(), u.size(), g.data_block());
}
