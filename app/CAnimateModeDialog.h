// Kelvora: the "Animate mode" dialog.
#pragma once

#include "ModeAnimation.h"

#include <QDialog>

class C3DScene;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;

/// "Animate mode": the source and displacement surfaces, the amplitude, the behaviour of the
/// periodic function, the steps per cycle, "Create movie file" and "Hide all other surfaces".
/// OK keeps the dialog open with a prompt while a number does not fit or the two surfaces cannot
/// be animated together.
class CAnimateModeDialog : public QDialog
{
  Q_OBJECT

public:
  /// The largest number of steps per cycle.
  static constexpr int kMaximumSteps = 10000;

  explicit CAnimateModeDialog(const C3DScene& scene, QWidget* parent = nullptr);

  kelvora::ModeAnimationSettings GetSettings() const;
  bool GetCreateMovie() const;
  bool GetHideOthers() const;

  // Widget access for tests.
  QComboBox* GetSourceList() const { return source_; }
  QComboBox* GetDisplacementList() const { return displacement_; }
  QLineEdit* GetAmplitudeBox() const { return amplitude_; }
  QLineEdit* GetStepsBox() const { return steps_; }
  QButtonGroup* GetBehaviours() const { return behaviours_; }
  QCheckBox* GetCreateMovieBox() const { return createMovie_; }
  QCheckBox* GetHideOthersBox() const { return hideOthers_; }
  QString GetLastPrompt() const { return lastPrompt_; }

  void accept() override;

private:
  bool Refuse(const QString& prompt, QWidget* field);

  const C3DScene& scene_;
  QComboBox* source_;
  QComboBox* displacement_;
  QLineEdit* amplitude_;
  QButtonGroup* behaviours_;
  QLineEdit* steps_;
  QCheckBox* createMovie_;
  QCheckBox* hideOthers_;
  QString lastPrompt_;
};
