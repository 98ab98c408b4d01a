// A scene in a scratch folder with a two-colour cycle, with the console and the user messages
// captured, for the tests of the scene's operations.
#pragma once

#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class vtkPolyData;

namespace fixtures
{

class SceneFixture : public testing::Test
{
protected:
  void SetUp() override
  {
    folder_.write("ColorManager.ini", "255 0 0\n0 255 0\n");
    scene_ = std::make_unique<C3DScene>(folder_.folder());
  }

  /// Adds a copy of `polyData` as a surface and returns its index.
  int add(vtkPolyData* polyData, const std::string& name)
  {
    scene_->CreateSurface(polyData, name);
    return scene_->GetNumberOfSurfaces() - 1;
  }

  std::string lastName() { return scene_->GetSurfaceName(scene_->GetNumberOfSurfaces() - 1); }
  vtkPolyData* last() { return scene_->GetPolyData(scene_->GetNumberOfSurfaces() - 1); }

  TempFolder folder_;
  std::unique_ptr<C3DScene> scene_;
  kelvora::ScopedOutputCapture console_;
  kelvora::ScopedUserMessageCapture messages_;
};

} // namespace fixtures
