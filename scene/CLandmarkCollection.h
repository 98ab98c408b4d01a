// Kelvora: landmarks from picked-point files (".pp"), shown as a point cloud.
#pragma once

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkPolyData;

/// One landmark: its running number in the file (from 1), position, active flag and name.
struct CLandmark
{
  int id = -1;
  double x = 0;
  double y = 0;
  double z = 0;
  int active = 0;
  std::string name;
};

/// The landmarks of a picked-point XML file: every "point" element directly below the root, with
/// the attributes name, x, y, z and active. Other elements are skipped.
class CLandmarkCollection
{
public:
  virtual ~CLandmarkCollection() = default;

  /// Parses the file and replaces the list. False when the file is not well-formed XML
  /// ("problem parsing " and the path on the error stream; the list is unchanged) or when a point
  /// lacks a coordinate or its active flag (a "problem parsing ..." line; the landmarks before it
  /// stay in the list).
  bool ReadFile(const std::string& path);

  /// Why the last ReadFile failed, in one line without the path ("problem parsing x coord of
  /// landmark 2", or the XML parser's complaint); empty after a good read.
  const std::string& GetLastError() const { return lastError_; }

  /// One vertex per landmark with the active flags as point scalars; null for an empty list.
  vtkSmartPointer<vtkPolyData> GetPolyData() const;

  const std::vector<CLandmark>& GetLandmarks() const { return landmarks_; }

private:
  std::vector<CLandmark> landmarks_;
  std::string lastError_;
};
