// Kelvora: the Python module `kelvora`, the scene and every catalogue operation on NumPy arrays.
#include "PythonLog.h"
#include "PythonOperations.h"
#include "SurfaceArrays.h"
#include "vtkKelvoraOutputWindow.h"

#include <pybind11/pybind11.h>

// Compiled with the module's autoinit definitions, this registers the toolkit's rendering
// overrides (OpenGL, FreeType) that every scene's display objects need.
#include <vtkRenderingCoreModule.h>

#include <filesystem>

#include <dlfcn.h>

namespace
{
/// The folder of this module's file (its __file__ is set only once the module is made).
std::string moduleFolder()
{
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname)
  {
    return {};
  }
  return std::filesystem::path(info.dli_fname).parent_path().string() + "/";
}
} // namespace

namespace py = pybind11;

PYBIND11_MODULE(kelvora, module)
{
  // Every method writes its own signature as the first line of its docstring.
  py::options options;
  options.disable_function_signatures();

  module.doc() = "Kelvora's scans from Python: surfaces and point clouds as NumPy arrays "
                 "(kelvora.Surface, kelvora.read) and every processing operation of the program "
                 "(kelvora.Scene). Messages go to the logger 'kelvora'.";
  kelvora::python::installLogHandler();
  // The toolkit's own errors and warnings reach the log through the console streams too.
  vtkKelvoraOutputWindow::Install();
  kelvora::python::setModuleFolder(moduleFolder());
  kelvora::python::bindSurfaces(module);
  kelvora::python::bindScene(module);
}
