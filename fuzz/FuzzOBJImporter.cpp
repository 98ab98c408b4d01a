// libFuzzer target: the multi-texture OBJ importer on arbitrary bytes (without a material
// library, which would name a second file).
#include "CCustomMultiTextureOBJImporter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const kelvora::fuzz::InputFile file(data, size, "obj");
  CCustomMultiTextureOBJImporter importer;
  importer.Read(file.path());
  return 0;
}
