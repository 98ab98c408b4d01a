// libFuzzer target: the program's own reader of binary PLY files on arbitrary bytes.
#include "BinaryPLYReader.h"
#include "FuzzInput.h"

#include <vtkPolyData.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const kelvora::fuzz::InputFile file(data, size, "ply");
  vtkSmartPointer<vtkPolyData> result = ReadCommonBinaryPLY(file.path());
  return result ? 0 : 0;
}
