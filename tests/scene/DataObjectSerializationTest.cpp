/*
 * Sends VTK data objects through kelvora::serializeDataObject and back through
 * deserializeDataObject, then checks what returns against the original. The serialize helper
 * gathers the output in one string, which each test hands to the reader as pointer and length.
 * Byte strings cut short must give null.
 */
#include "DataObjectSerialization.h"
#include "Fixtures.h"

#include <vtkCellData.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>

#include <gtest/gtest.h>

namespace
{
std::string serialize(vtkDataObject* data)
{
  std::string bytes;
  // ASSERT macros need a void function, so a failed write is only recorded here and the bytes
  // gathered so far are still returned.
  EXPECT_TRUE(kelvora::serializeDataObject(data,
    [&bytes](const char* d, std::size_t n)
    {
      bytes.append(d, n);
      return true;
    }));
  return bytes;
}

TEST(DataObjectSerialization, PolyDataKeepsCellsArraysAndAttributeRoles)
{
  auto box = fixtures::triangulatedBox(2);
  vtkNew<vtkIntArray> faceIds;
  faceIds->SetName("FaceId");
  for (int i = 0; i < box->GetNumberOfCells(); ++i)
  {
    // Distinct multiples of 7 tie each value to its cell: cell 3 must come back as 21.
    faceIds->InsertNextValue(i * 7);
  }
  box->GetCellData()->AddArray(faceIds);
  box->GetPointData()->SetScalars(
    fixtures::pointCloudWithScalars(std::vector<double>(24, 0.5))->GetPointData()->GetScalars());

  const std::string bytes = serialize(box);
  vtkSmartPointer<vtkDataObject> result =
    kelvora::deserializeDataObject(bytes.data(), bytes.size());
  auto* copy = vtkPolyData::SafeDownCast(result);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetNumberOfPoints(), 24);
  EXPECT_EQ(copy->GetNumberOfPolys(), 12);
  EXPECT_EQ(copy->GetPoint(5)[0], box->GetPoint(5)[0]);
  vtkIdType npts;
  const vtkIdType* ids;
  copy->GetPolys()->GetCellAtId(11, npts, ids);
  const vtkIdType* originalIds;
  box->GetPolys()->GetCellAtId(11, npts, originalIds);
  EXPECT_EQ(ids[2], originalIds[2]);
  // These getters go by attribute role, so an array that came back merely as a named array would
  // give null here.
  ASSERT_NE(copy->GetPointData()->GetNormals(), nullptr);
  ASSERT_NE(copy->GetPointData()->GetTCoords(), nullptr);
  ASSERT_NE(copy->GetPointData()->GetScalars(), nullptr);
  EXPECT_STREQ(copy->GetPointData()->GetScalars()->GetName(), "Values");
  EXPECT_EQ(copy->GetCellData()->GetArray("FaceId")->GetComponent(3, 0), 21);
}

TEST(DataObjectSerialization, ImageDataKeepsGeometryAndValues)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(3, 2, 1);
  image->SetOrigin(1, 2, 3);
  image->SetSpacing(0.5, 0.5, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  // AllocateScalars leaves the memory unset, so only this byte, the second component of the last
  // pixel, has a known value to compare.
  static_cast<unsigned char*>(image->GetScalarPointer(2, 1, 0))[1] = 200;

  const std::string bytes = serialize(image);
  vtkSmartPointer<vtkDataObject> result =
    kelvora::deserializeDataObject(bytes.data(), bytes.size());
  auto* copy = vtkImageData::SafeDownCast(result);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDimensions()[0], 3);
  EXPECT_EQ(copy->GetOrigin()[1], 2);
  EXPECT_EQ(copy->GetSpacing()[0], 0.5);
  EXPECT_EQ(static_cast<unsigned char*>(copy->GetScalarPointer(2, 1, 0))[1], 200);
}

TEST(DataObjectSerialization, TruncatedBytesGiveNull)
{
  const std::string bytes = serialize(fixtures::triangulatedBox());
  // The lengths run from no bytes at all to one byte short of the whole.
  for (std::size_t size : { std::size_t(0), std::size_t(1), bytes.size() / 2, bytes.size() - 1 })
  {
    EXPECT_EQ(kelvora::deserializeDataObject(bytes.data(), size), nullptr) << size;
  }
}
} // namespace
