// Kelvora: what the view gives out: camera files, screenshots, scene exports, and an off-screen
// render window that shows the scene as the desktop program does.
#include "ViewOutputs.h"

#include "C3DScene.h"
#include "FileReplacement.h"
#include "FilterErrorWatch.h"
#include "IniFile.h"
#include "PathFunctions.h"
#include "SurfaceFileWriting.h"
#include "TextFunctions.h"

#include <vtkAutoInit.h>
#include <vtkBMPWriter.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkErrorCode.h>
#include <vtkExporter.h>
#include <vtkImageData.h>
#include <vtkImageWriter.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkOBJExporter.h>
#include <vtkPNGWriter.h>
#include <vtkRIBExporter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkTIFFWriter.h>
#include <vtkVRMLExporter.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

// Last: Xlib defines macros (None, Status, Bool) that would clash with the headers above.
#include <X11/Xlib.h>

// The off-screen view makes its render window here, in whatever program links this library: the
// toolkit's OpenGL window and text rendering must be registered even when the program itself
// includes no rendering header (kelvora-cli's main does not).
VTK_MODULE_INIT(vtkRenderingOpenGL2);
VTK_MODULE_INIT(vtkRenderingFreeType);

namespace kelvora
{
namespace
{
// Position 3, focal point 3, view angle 1, view up 3 and clipping range 2, in the order
// SaveCamera() writes them.
constexpr int kCameraNumbers = 12;
// The toolkit keeps the view angle within this open range (degrees).
constexpr double kMaximumViewAngle = 180;
// Relative size below which two directions count as parallel (view up along the view direction)
// or a distance as zero.
constexpr double kDegenerateTolerance = 1e-12;

// Each entry is a name, a camera position relative to the origin and a view up direction. Top and
// bottom look along y, so they take z as up; y would be parallel to the view direction.
const std::array<CameraPreset, kNumberOfCameraPresets> kPresets = { {
  { "front", { 0, 0, 1 }, { 0, 1, 0 } },
  { "back", { 0, 0, -1 }, { 0, 1, 0 } },
  { "left", { -1, 0, 0 }, { 0, 1, 0 } },
  { "right", { 1, 0, 0 }, { 0, 1, 0 } },
  { "top", { 0, 1, 0 }, { 0, 0, 1 } },
  { "bottom", { 0, -1, 0 }, { 0, 0, 1 } },
  { "isometric", { 1, 1, 1 }, { 0, 1, 0 } },
} };

double length(const std::array<double, 3>& v)
{
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Why the numbers of a camera file describe no camera the view can use; empty when they do.
std::string cameraProblem(const CameraState& state)
{
  const std::array<double, 3> direction = { state.focalPoint[0] - state.position[0],
    state.focalPoint[1] - state.position[1], state.focalPoint[2] - state.position[2] };
  // The tolerance grows with the coordinates but not below 1e-12: for a position 1000 away from
  // the origin, the two points must be more than 1e-9 apart.
  const double scale =
    std::max({ length(state.position), length(state.focalPoint), 1.0 }) * kDegenerateTolerance;
  // The tests are written as a negated "greater than", so a NaN, for which each comparison is
  // false, is refused too.
  if (!(length(direction) > scale))
  {
    return "the camera position is the focal point";
  }
  const std::array<double, 3>& up = state.viewUp;
  const std::array<double, 3> cross = { direction[1] * up[2] - direction[2] * up[1],
    direction[2] * up[0] - direction[0] * up[2], direction[0] * up[1] - direction[1] * up[0] };
  // The length of the cross product is the product of both lengths and the sine of the angle
  // between them, so this asks for a sine above 1e-12. It works for an up vector of any length,
  // such as (0, 5, 0).
  if (!(length(cross) > kDegenerateTolerance * length(direction) * length(up)) || !(length(up) > 0))
  {
    return "the view up direction is zero or along the view direction";
  }
  if (!(state.viewAngle > 0 && state.viewAngle < kMaximumViewAngle))
  {
    return "the view angle is not between 0 and 180 degrees";
  }
  if (!(state.clippingRange[0] > 0 && state.clippingRange[1] > state.clippingRange[0]))
  {
    return "the clipping range is not 0 < near < far";
  }
  return {};
}

// The errors a toolkit object (an exporter, which is no pipeline filter) reports while it lives,
// recorded instead of printed.
class ErrorRecorder
{
public:
  explicit ErrorRecorder(vtkObject* object)
    : object_(object)
  {
    // The callback is a lambda without captures, so it reaches the recorder through the client
    // data. This stored address is also why the class cannot be copied.
    command_->SetClientData(this);
    command_->SetCallback(
      [](vtkObject*, unsigned long, void* clientData, void* callData)
      {
        auto* self = static_cast<ErrorRecorder*>(clientData);
        // Only the first error is kept, as later ones are often consequences of it. An error
        // without text gets a fixed one, because failed() takes an empty first_ to mean that
        // nothing went wrong.
        if (self->first_.empty())
        {
          const char* text = static_cast<const char*>(callData);
          self->first_ = text && *text ? text : "the exporter reported an error";
        }
      });
    tag_ = object_->AddObserver(vtkCommand::ErrorEvent, command_);
  }
  // The observer must go with the recorder, or a later error would call back into a destroyed
  // object. The observed object has to live until then, as object_ does not own it.
  ~ErrorRecorder() { object_->RemoveObserver(tag_); }
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;

  bool failed() const { return !first_.empty(); }
  /// The first error in one line, without the toolkit's source location.
  std::string reason() const
  {
    std::string text = trimmed(first_);
    // The toolkit's text is "ERROR: In <file>, line <n>\n<class> (<address>): <message>".
    const std::size_t message = text.find("): ");
    if (message != std::string::npos)
    {
      text = trimmed(text.substr(message + 3));
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }

private:
  vtkObject* object_;
  vtkNew<vtkCallbackCommand> command_;
  unsigned long tag_ = 0;
  std::string first_;
};

// A folder made for one export beside its targets and removed with everything in it.
class TemporaryFolder
{
public:
  explicit TemporaryFolder(const std::string& besideFolder)
  {
    // The folder is put directly before the name, so it must end with a slash or be empty, which
    // means the working folder.
    std::string pattern = besideFolder + ".kelvora-export-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
    {
      // An empty path_ stands for a folder that was not made; made() and the destructor rely on
      // it.
      path_ = name.data();
    }
    else
    {
      reason_ = fileErrorReason(errno);
    }
  }
  ~TemporaryFolder()
  {
    if (path_.empty())
    {
      return;
    }
    // rmdir removes only an empty folder, so the files have to go first.
    for (const std::string& file : files())
    {
      ::unlink((path_ + "/" + file).c_str());
    }
    ::rmdir(path_.c_str());
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  /// The names of the files in the folder, sorted.
  std::vector<std::string> files() const
  {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which ExportScene() reports as an export
    // that wrote nothing.
    if (DIR* folder = ::opendir(path_.c_str()))
    {
      while (const dirent* entry = ::readdir(folder))
      {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
          names.push_back(name);
        }
      }
      ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string path_;
  std::string reason_;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
  // An empty pattern is found at every position, so the loop below would not come to an end.
  if (from.empty())
  {
    return;
  }
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
  {
    text.replace(at, from.size(), to);
  }
}
} // namespace

//------------------------------------------------------------------------------
CameraState GetCameraState(vtkCamera* camera)
{
  CameraState state;
  camera->GetPosition(state.position.data());
  camera->GetFocalPoint(state.focalPoint.data());
  state.viewAngle = camera->GetViewAngle();
  camera->GetViewUp(state.viewUp.data());
  camera->GetClippingRange(state.clippingRange.data());
  return state;
}

//------------------------------------------------------------------------------
void ApplyCameraState(vtkCamera* camera, const CameraState& state)
{
  // The numbers are applied without a check; those that come from a file have passed
  // cameraProblem() in LoadCamera().
  camera->SetPosition(state.position.data());
  camera->SetFocalPoint(state.focalPoint.data());
  camera->SetViewAngle(state.viewAngle);
  camera->SetViewUp(state.viewUp.data());
  camera->SetClippingRange(state.clippingRange.data());
}

//------------------------------------------------------------------------------
bool SaveCamera(vtkCamera* camera, const std::string& path, std::string& reason)
{
  const CameraState state = GetCameraState(camera);
  std::ostringstream text = classicStream();
  const auto line = [&text](const double* values, int count)
  {
    for (int i = 0; i < count; ++i)
    {
      text << (i == 0 ? "" : " ") << values[i];
    }
    text << "\n";
  };
  // The file has five lines of 3, 3, 1, 3 and 2 numbers. LoadCamera() tells the values apart by
  // their position alone, so the order here and there must change together.
  line(state.position.data(), 3);
  line(state.focalPoint.data(), 3);
  line(&state.viewAngle, 1);
  line(state.viewUp.data(), 3);
  line(state.clippingRange.data(), 2);
  const std::string contents = text.str();

  const ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  FileReplacement replacement(path);
  // The steps stop at the first failure, and the reason is then that of the failed step.
  if (!replacement.isOpen() || !replacement.write(contents.data(), contents.size()) ||
    !replacement.commit())
  {
    reason = replacement.reason();
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool LoadCamera(const std::string& path, CameraState& state, std::string& reason)
{
  // Tested before opening, since opening a named pipe for reading would wait for a writer.
  if (existsButIsNotARegularFile(path))
  {
    reason = "not a regular file";
    return false;
  }
  // Cleared so that an old error is not reported as the cause; when the failed open leaves it at
  // 0, a general text is used.
  errno = 0;
  std::ifstream stream(path);
  if (!stream)
  {
    reason = errno != 0 ? fileErrorReason(errno) : "cannot be opened";
    return false;
  }
  // The file uses a decimal point, whatever number format the program's locale has.
  stream.imbue(std::locale::classic());
  double numbers[kCameraNumbers];
  int count = 0;
  // The count is tested before the read, so text after the twelfth number is neither read nor
  // refused. Line breaks count as plain white space.
  while (count < kCameraNumbers && stream >> numbers[count])
  {
    ++count;
  }
  if (count < kCameraNumbers)
  {
    // The end of the file tells a short file from an unreadable one: "1 2" gives "only 2 found",
    // while "1 2 x 4" stops at the x and gives "only 2 could be read".
    reason = "a camera file holds 12 numbers; " +
      (count == 0 ? std::string("none") : "only " + std::to_string(count)) +
      (stream.eof() ? " found" : " could be read");
    return false;
  }
  for (double number : numbers)
  {
    if (!std::isfinite(number))
    {
      reason = "a number is too large";
      return false;
    }
  }
  // The values go into a local state first, so the caller's state is unchanged on each failure.
  CameraState read;
  std::copy(numbers, numbers + 3, read.position.begin());
  std::copy(numbers + 3, numbers + 6, read.focalPoint.begin());
  read.viewAngle = numbers[6];
  std::copy(numbers + 7, numbers + 10, read.viewUp.begin());
  std::copy(numbers + 10, numbers + 12, read.clippingRange.begin());
  const std::string problem = cameraProblem(read);
  if (!problem.empty())
  {
    reason = problem;
    return false;
  }
  state = read;
  return true;
}

//------------------------------------------------------------------------------
const std::array<CameraPreset, kNumberOfCameraPresets>& CameraPresets()
{
  return kPresets;
}

//------------------------------------------------------------------------------
const CameraPreset* FindCameraPreset(const std::string& name)
{
  // The name must match exactly, including its case. The result points into the constant table, so
  // the caller must not delete it; it is null for an unknown name.
  const auto found = std::find_if(kPresets.begin(), kPresets.end(),
    [&name](const CameraPreset& preset) { return name == preset.name; });
  return found == kPresets.end() ? nullptr : &*found;
}

//------------------------------------------------------------------------------
void ApplyCameraPreset(vtkRenderer* renderer, const double position[3], const double viewUp[3])
{
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetPosition(position[0], position[1], position[2]);
  camera->SetFocalPoint(0, 0, 0);
  camera->SetViewUp(viewUp[0], viewUp[1], viewUp[2]);
  // The reset keeps the view direction and moves the camera until the visible actors fit. The
  // position therefore only sets a direction: (0, 0, 1) and (0, 0, 5) give the same view.
  renderer->ResetCamera();
}

//------------------------------------------------------------------------------
bool IsImageExtension(const std::string& extension)
{
  // Only these exact lower-case spellings count; "jpeg" and "tiff" are refused. WriteImageFile()
  // has a branch for each of the four, so a new format needs a change in both places.
  return extension == "jpg" || extension == "bmp" || extension == "tif" || extension == "png";
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkImageData> CaptureWindow(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  // The pixels are read from the back buffer after a fresh render, so the picture shows the
  // present scene and not what was drawn last.
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOn();
  grab->Update();
  auto image = vtkSmartPointer<vtkImageData>::New();
  // The deep copy gives the caller an image of its own that does not share the filter's output.
  image->DeepCopy(grab->GetOutput());
  return image;
}

//------------------------------------------------------------------------------
bool WriteImageFile(vtkImageData* image, const std::string& path, std::string& reason)
{
  const std::string extension = fileExtension(path);
  vtkSmartPointer<vtkImageWriter> writer;
  if (extension == "tif")
  {
    writer = vtkSmartPointer<vtkTIFFWriter>::New();
  }
  else if (extension == "bmp")
  {
    writer = vtkSmartPointer<vtkBMPWriter>::New();
  }
  else if (extension == "jpg")
  {
    writer = vtkSmartPointer<vtkJPEGWriter>::New();
  }
  else if (extension == "png")
  {
    writer = vtkSmartPointer<vtkPNGWriter>::New();
  }
  else
  {
    reason = "images are written as .jpg, .bmp, .tif or .png";
    return false;
  }
  // The zeros stay when the image is null, so the test below refuses a missing and an empty image
  // alike, before a file is touched.
  int dimensions[3] = { 0, 0, 0 };
  if (image)
  {
    image->GetDimensions(dimensions);
  }
  if (dimensions[0] <= 0 || dimensions[1] <= 0)
  {
    reason = "there is no image to write";
    return false;
  }

  const ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  writer->SetInputData(image);
  return WriteFileByName(
    path,
    [&writer](const std::string& temporaryPath, std::string& writerReason)
    {
      writer->SetFileName(temporaryPath.c_str());
      // The watch has to be in place before Write(), and errno is cleared right before it, so that
      // what both hold afterwards belongs to this write.
      FilterErrorWatch watch(writer);
      errno = 0;
      writer->Write();
      // Both signs must be clear, as a writer may set an error code or report an error event.
      if (!watch.failed() && writer->GetErrorCode() == vtkErrorCode::NoError)
      {
        return true;
      }
      // Saved at once, because later calls may change errno. The system's reason comes first, then
      // the writer's own message, then a fixed text.
      const int errorNumber = errno;
      writerReason = errorNumber != 0 ? fileErrorReason(errorNumber) : watch.reason();
      if (writerReason.empty())
      {
        writerReason = "the image writer failed";
      }
      return false;
    },
    reason);
}

//------------------------------------------------------------------------------
bool SaveScreenshot(vtkRenderWindow* window, const std::string& path, std::string& reason)
{
  // Tested before the capture, so a wrong extension does not cost a render.
  if (!IsImageExtension(fileExtension(path)))
  {
    reason = "screenshots are written as .jpg, .bmp, .tif or .png";
    return false;
  }
  return WriteImageFile(CaptureWindow(window), path, reason);
}

//------------------------------------------------------------------------------
bool ExportScene(vtkRenderWindow* window, const std::string& path, std::string& reason)
{
  const std::string extension = fileExtension(path);
  if (extension != "obj" && extension != "wrl" && extension != "rib")
  {
    reason = "scenes are exported as .obj, .wrl or .rib";
    return false;
  }
  if (existsButIsNotARegularFile(path))
  {
    reason = "not a regular file";
    return false;
  }
  const std::string targetFolder = folderOf(path);
  // The exporters write their files by name (and several of them for OBJ), so they write into a
  // folder of their own beside the targets; the targets are replaced once everything is written.
  TemporaryFolder scratch(targetFolder);
  // From here on each return removes the scratch folder through its destructor, on success as well
  // as on failure.
  if (!scratch.made())
  {
    reason = scratch.reason();
    return false;
  }
  // For "out/part.obj" the prefix is the scratch folder in "out" followed by "/part"; the
  // companion files then get names that begin with "part" too.
  const std::string scratchPrefix = scratch.path() + "/" + baseName(path);

  vtkSmartPointer<vtkExporter> exporter;
  // The OBJ and RIB exporters take a prefix and add the extension themselves, while the VRML
  // exporter wants the full file name.
  if (extension == "obj")
  {
    auto obj = vtkSmartPointer<vtkOBJExporter>::New();
    obj->SetFilePrefix(scratchPrefix.c_str());
    exporter = obj;
  }
  else if (extension == "rib")
  {
    auto rib = vtkSmartPointer<vtkRIBExporter>::New();
    rib->SetFilePrefix(scratchPrefix.c_str());
    exporter = rib;
  }
  else
  {
    auto vrml = vtkSmartPointer<vtkVRMLExporter>::New();
    vrml->SetFileName((scratchPrefix + ".wrl").c_str());
    exporter = vrml;
  }
  exporter->SetRenderWindow(window);
  {
    // The recorder must be attached before Write() to see its errors. The block ends its life, and
    // so its hold on the exporter, before the files are handled.
    const ErrorRecorder errors(exporter);
    exporter->Write();
    if (errors.failed())
    {
      reason = errors.reason();
      return false;
    }
  }
  const std::vector<std::string> files = scratch.files();
  const std::string mainFile = baseName(path) + "." + extension;
  // An exporter can end without an error and still leave no file, so the main file itself is
  // looked for.
  if (std::find(files.begin(), files.end(), mainFile) == files.end())
  {
    reason = "the exporter wrote nothing";
    return false;
  }

  const ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  for (const std::string& file : files)
  {
    std::string contents;
    // The whole content is read into memory because a RIB file is edited before it goes to its
    // place.
    if (!readWholeFile(scratch.path() + "/" + file, contents))
    {
      reason = "the exported file " + file + " cannot be read back";
      return false;
    }
    if (fileExtension(file) == "rib")
    {
      // The RenderMan file names its image and textures with full paths.
      replaceAll(contents, scratch.path() + "/", targetFolder);
    }
    // The file the user named is replaced under its own name (its extension's case kept).
    const std::string target = file == mainFile ? path : targetFolder + file;
    FileReplacement replacement(target);
    if (!replacement.write(contents.data(), contents.size()) || !replacement.commit())
    {
      // The caller knows the path it gave, so its reason stands alone; a companion file is named,
      // as in "part.mtl: " and the reason.
      reason = target == path ? replacement.reason() : file + ": " + replacement.reason();
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
ViewSettings ReadViewSettings(const std::string& path)
{
  constexpr const char* kSection = "settings";
  constexpr std::size_t kMaximumSettingLength = 1000;
  const IniFile file(path);
  ViewSettings settings;
  settings.colorPreset = file.getInt(kSection, "ColorBar", 0);
  settings.pointSize = file.getInt(kSection, "PointSize", 0);
  // A negative value becomes 0, which ApplyViewSettings() takes as "leave the limit alone".
  settings.undoMemoryMB = std::max(0, file.getInt(kSection, "UndoMemoryMB", 0));
  std::istringstream background(
    file.getString(kSection, "BackgroundColor", "0 0 0", kMaximumSettingLength));
  background.imbue(std::locale::classic());
  for (double& component : settings.background)
  {
    // Reading stops at the first component that is missing or no number: "255 128" gives 255, 128
    // and 0. Components after that one keep the value ViewSettings starts with.
    if (!(background >> component))
    {
      component = 0;
      break;
    }
  }
  return settings;
}

//------------------------------------------------------------------------------
void ApplyViewSettings(C3DScene& scene, const ViewSettings& settings)
{
  scene.ApplyColorPreset(settings.colorPreset);
  scene.SetPointSize(settings.pointSize);
  // The settings hold colours from 0 to 255 and the renderer takes 0 to 1, so 128 becomes about
  // 0.502.
  scene.GetRenderer()->SetBackground(
    settings.background[0] / 255, settings.background[1] / 255, settings.background[2] / 255);
  if (settings.undoMemoryMB > 0)
  {
    constexpr double kBytesPerMB = 1024.0 * 1024.0;
    // The scene counts in bytes: 512 becomes 536870912. Steps above the new limit are dropped at
    // once.
    scene.SetUndoMemoryLimit(kBytesPerMB * settings.undoMemoryMB);
  }
}

//------------------------------------------------------------------------------
OffScreenView::OffScreenView(C3DScene& scene)
  : renderer_(scene.GetRenderer())
{
}

//------------------------------------------------------------------------------
OffScreenView::OffScreenView(vtkRenderer* renderer)
  : renderer_(renderer)
{
}

//------------------------------------------------------------------------------
OffScreenView::~OffScreenView()
{
  if (window_)
  {
    // The renderer came from the caller and may live on, so it is detached first. The window has
    // to be finalized and released while the X connection it draws through is still open.
    window_->RemoveRenderer(renderer_);
    window_->Finalize();
    window_ = nullptr;
  }
  // Tested apart from the window, because Open() can fail after it has connected to the display
  // but before it has a usable window.
  if (display_)
  {
    XCloseDisplay(static_cast<Display*>(display_));
  }
}

//------------------------------------------------------------------------------
bool OffScreenView::Open(int width, int height, std::string& reason)
{
  // A second call only changes the size; the window and its X connection are kept.
  if (window_)
  {
    window_->SetSize(width, height);
    return true;
  }
  // Without an X server the toolkit's window would abort the program; ask first. A server that
  // resets (a virtual one does when its last client leaves) refuses connections for a moment, so
  // a named display is asked again for a while before drawing is given up.
  constexpr int kAttempts = 20;
  constexpr auto kPause = std::chrono::milliseconds(100);
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  // With the first try above this makes at most 20 tries and 19 pauses, about 1.9 seconds. An
  // unset or empty DISPLAY is not retried, as waiting would not change it.
  for (int attempt = 1; !display && name && *name && attempt < kAttempts; ++attempt)
  {
    std::this_thread::sleep_for(kPause);
    display = XOpenDisplay(nullptr);
  }
  if (!display)
  {
    reason = std::string("drawing needs an X server and none could be reached (DISPLAY ") +
      (name && *name ? std::string("is ") + name : std::string("is not set")) +
      "); on a machine without a display run it under xvfb-run";
    return false;
  }
  // Stored before the window is made, so that the destructor closes the connection even when the
  // next test fails.
  display_ = display;
  window_ = vtkSmartPointer<vtkRenderWindow>::New();
  if (!window_ || !window_->IsA("vtkOpenGLRenderWindow"))
  {
    // Without the OpenGL module the toolkit hands out a window that cannot draw.
    window_ = nullptr;
    reason = "the toolkit offers no OpenGL render window";
    return false;
  }
  // The display and the off-screen mode must be set before the first render, when the toolkit
  // creates the window and its drawing context.
  window_->SetDisplayId(display);
  window_->SetOffScreenRendering(1);
  window_->SetSize(width, height);
  window_->AddRenderer(renderer_);
  return true;
}

//------------------------------------------------------------------------------
vtkRenderWindow* OffScreenView::GetRenderWindow() const
{
  // Null until Open() has succeeded. The view keeps ownership, and its destructor finalizes the
  // window.
  return window_;
}

//------------------------------------------------------------------------------
void OffScreenView::Render()
{
  // Without an open window this does nothing, so a failed Open() has to be noticed by its return
  // value.
  if (window_)
  {
    window_->Render();
  }
}

} // namespace kelvora
