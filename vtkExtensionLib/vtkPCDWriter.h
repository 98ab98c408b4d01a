// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPCDWriter
 * @brief   Writes the points of poly data as a PCD point cloud (version 0.7), in the DATA form
 *          binary (the default), ascii or binary_compressed (LZF).
 *
 * Fields: x y z (4-byte floats for float points, else 8-byte floats); normal_x normal_y normal_z
 * when the data has 3-component point normals (4- or 8-byte floats likewise); rgb (an unsigned
 * 4-byte integer 0x00RRGGBB) when the point scalars are colours (unsigned char, 3 or 4
 * components; alpha is not written); and for one-component point scalars of another kind one
 * field named after the array (8-byte floats, 4-byte floats for a float array; "scalars" when the
 * name is empty, taken or not a single word). The cloud is unorganised (HEIGHT 1). The VIEWPOINT
 * is the field data array "Viewpoint" (7 numbers) when the data has one, else the identity.
 * ASCII numbers are written in the shortest form that reads back as the same value. Cells are
 * not written.
 *
 * The file is written through a temporary file, so a failed write leaves an existing file as it
 * was (see vtkPlainTextPolyDataWriter).
 *
 * @sa vtkPCDReader
 */
#pragma once

#include "vtkPlainTextPolyDataWriter.h"

class vtkPCDWriter : public vtkPlainTextPolyDataWriter
{
public:
  static vtkPCDWriter* New();
  vtkTypeMacro(vtkPCDWriter, vtkPlainTextPolyDataWriter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  enum DataForms
  {
    Ascii = 0,
    Binary = 1,
    BinaryCompressed = 2
  };

  ///@{
  /// The DATA form of the file. Default Binary.
  vtkSetClampMacro(DataForm, int, Ascii, BinaryCompressed);
  vtkGetMacro(DataForm, int);
  void SetDataFormToAscii() { this->SetDataForm(Ascii); }
  void SetDataFormToBinary() { this->SetDataForm(Binary); }
  void SetDataFormToBinaryCompressed() { this->SetDataForm(BinaryCompressed); }
  ///@}

protected:
  vtkPCDWriter() = default;
  ~vtkPCDWriter() override = default;

  bool WriteText(std::FILE* file, vtkPolyData* input) override;

  int DataForm = Binary;

private:
  vtkPCDWriter(const vtkPCDWriter&) = delete;
  void operator=(const vtkPCDWriter&) = delete;
};
