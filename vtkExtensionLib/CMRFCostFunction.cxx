// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "CMRFCostFunction.h"

namespace
{
// Number of unknowns handed to the base class. A size of zero or less makes the product 0, the
// same clamping as in CMRFEnergyComputer::SetDimensions, so both sides agree on the length of x.
int voxelCount(const int dimensions[3])
{
  long long n = 1;
  for (int i = 0; i < 3; ++i)
  {
    n *= dimensions[i] > 0 ? dimensions[i] : 0;
  }
  return static_cast<int>(n);
}
} // namespace

//------------------------------------------------------------------------------
CMRFCostFunction::CMRFCostFunction(const int dimensions[3], const double* measured,
  const double* weights, double globalWeight, int prior)
  : vnl_cost_function(voxelCount(dimensions))
  , Measured(measured)
  , Weights(weights)
  , GlobalWeight(globalWeight)
  , Prior(prior)
{
  // The raw pointers carry no length, so the energy can only check x against the grid.
  this->Energy.SetDimensions(dimensions);
  this->Energy.SetMeasuredData(measured);
  this->Energy.SetWeightData(weights);
  this->Energy.SetGlobalWeight(globalWeight);
}

//------------------------------------------------------------------------------
double CMRFCostFunction::f(const vnl_vector<double>& x)
{
  // The first call passes 0 to the check. After a stop it is not asked again, while the counter
  // goes on.
  if (!this->Stopped && this->Check && !this->Check(this->Evaluations))
  {
    this->Stopped = true;
  }
  ++this->Evaluations;
  if (this->Stopped)
  {
    return 0;
  }
  return this->Prior == kMembranePrior ? this->Energy.MembraneEnergy(x)
                                       : this->Energy.SplineEnergy(x);
}

//------------------------------------------------------------------------------
void CMRFCostFunction::gradf(const vnl_vector<double>& x, vnl_vector<double>& g)
{
  // Only f runs the check; the gradient just follows its result. Here g is resized, whereas the
  // energy gradients below need g to have the length of x already.
  if (this->Stopped)
  {
    g.set_size(x.size());
    g.fill(0);
    return;
  }
  if (this->Prior == kMembranePrior)
  {
    this->Energy.MembraneGradient(x, g);
  }
  else
  {
    this->Energy.SplineGradient(x, g);
  }
}
