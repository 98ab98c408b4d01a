// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPCDReader
 * @brief   Reads point clouds in the PCD format (versions 0.6 and 0.7) of point-cloud libraries
 *          and scanners: DATA ascii, binary and binary_compressed (LZF).
 *
 * The header lists the fields of a point (FIELDS), their byte sizes (SIZE: 1, 2, 4 or 8), types
 * (TYPE: I signed integer, U unsigned integer, F floating point of 4 or 8 bytes) and element
 * counts (COUNT, 1 each when missing), the cloud's WIDTH and HEIGHT, the VIEWPOINT, the number
 * of POINTS and the DATA form; lines starting with "#" are comments. In "binary" the points
 * follow the header one after another, in the order and sizes of the fields; in
 * "binary_compressed" two 32-bit sizes (compressed, uncompressed) precede one LZF block that
 * holds the fields one after another, each for all points; in "ascii" every line holds one point.
 *
 * Output:
 * - the points from the fields x, y and z (required), as floats when all three are 4-byte
 *   floats, else as doubles; one vertex cell per point;
 * - "Normals" from normal_x, normal_y and normal_z, when all three are present;
 * - "Colors" (unsigned char, 3 components) as the point scalars from a field rgb or rgba that
 *   packs the colour into 4 bytes (0xAARRGGBB, as a float's bits or an unsigned integer); the
 *   alpha byte is not kept;
 * - every other field of one element (intensity, curvature, label, ...) as a double point array
 *   named after the field; intensity, else the first of them, is the point scalars when there are
 *   no colours;
 * - the seven VIEWPOINT numbers (translation, then the rotation quaternion w x y z) as a field data
 *   array "Viewpoint".
 * Fields of several elements and padding fields ("_") are skipped.
 *
 * Points with a NaN coordinate (organised clouds mark missing measurements so) are dropped, and
 * their number is printed; a cloud whose points all have one is a read error. Headers whose
 * fields, sizes, types and counts disagree, counts the file cannot hold, compressed sizes that do
 * not match the data, truncated data and infinite coordinates are read errors ("Read error
 * (...)"): the output stays empty, and nothing larger than the file can justify is allocated.
 *
 * @sa vtkPCDWriter
 */
#pragma once

#include <vtkAbstractPolyDataReader.h>

class vtkPCDReader : public vtkAbstractPolyDataReader
{
public:
  static vtkPCDReader* New();
  vtkTypeMacro(vtkPCDReader, vtkAbstractPolyDataReader)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The number of points the last read dropped for a NaN coordinate.
  vtkGetMacro(NumberOfDroppedPoints, vtkIdType);

protected:
  vtkPCDReader() = default;
  ~vtkPCDReader() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkIdType NumberOfDroppedPoints = 0;

private:
  vtkPCDReader(const vtkPCDReader&) = delete;
  void operator=(const vtkPCDReader&) = delete;
};
