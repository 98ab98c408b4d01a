// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "FitPlaneByPCA.h"

#include "ConsoleOutput.h"

#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkPoints.h>

//------------------------------------------------------------------------------
bool FitPlaneByPCA(vtkPoints* points, vtkIdList* ids, vtkIdType queryId, double centroid[3],
  double eigenvalues[3], double eigenvectors[3][3])
{
  if (!points || !ids || ids->GetNumberOfIds() == 0)
  {
    kelvora::writeError("Can't execute with NULL or empty input\n");
    return false;
  }
  const vtkIdType numberOfIds = ids->GetNumberOfIds();

  // Centroid c of the neighbours other than the query point.
  vtkIdType n = 0;
  double sum[3] = { 0, 0, 0 };
  double p[3];
  for (vtkIdType k = 0; k < numberOfIds; ++k)
  {
    const vtkIdType id = ids->GetId(k);
    if (id == queryId)
    {
      continue;
    }
    points->GetPoint(id, p);
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
    ++n;
  }
  if (n == 0)
  {
    return false;
  }
  for (int axis = 0; axis < 3; ++axis)
  {
    centroid[axis] = sum[axis] / static_cast<double>(n);
  }

  // Covariance C = sum (p - c)(p - c)^T / n (the population form, divided by n).
  double covariance[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  for (vtkIdType k = 0; k < numberOfIds; ++k)
  {
    const vtkIdType id = ids->GetId(k);
    if (id == queryId)
    {
      continue;
    }
    points->GetPoint(id, p);
    const double d[3] = { p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2] };
    for (int row = 0; row < 3; ++row)
    {
      for (int column = row; column < 3; ++column)
      {
        covariance[row][column] += d[row] * d[column];
      }
    }
  }
  for (int row = 0; row < 3; ++row)
  {
    for (int column = row; column < 3; ++column)
    {
      covariance[row][column] /= static_cast<double>(n);
      covariance[column][row] = covariance[row][column];
    }
  }

  // vtkMath::Jacobi sorts the eigenvalues in decreasing order and returns the unit eigenvectors
  // as the columns of v.
  double v[3][3];
  double* a[3] = { covariance[0], covariance[1], covariance[2] };
  double* columns[3] = { v[0], v[1], v[2] };
  if (!vtkMath::Jacobi(a, eigenvalues, columns))
  {
    return false;
  }
  for (int k = 0; k < 3; ++k)
  {
    for (int axis = 0; axis < 3; ++axis)
    {
      eigenvectors[k][axis] = v[axis][k];
    }
  }
  return true;
}
