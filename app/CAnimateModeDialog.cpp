// Kelvora: the "Animate mode" dialog.
#include "CAnimateModeDialog.h"

#include "C3DScene.h"
#include "COperationDialog.h"
#include "Dialogs.h"
#include "UserMessage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{
// Captions for the behaviour buttons, indexed by behaviour number. The constructor uses one index
// both as the caption's position and as the button's id, so the order here has to follow the
// numbering in CAnimationFunctions.
const char* const kBehaviourNames[CAnimationFunctions::kNumberOfBehaviours] = { "Linear",
  "Positive linear", "Triangle", "Sine", "Positive Triangle", "Positive sine" };
constexpr double kDefaultAmplitude = 1.0;
} // namespace

//------------------------------------------------------------------------------
CAnimateModeDialog::CAnimateModeDialog(const C3DScene& scene, QWidget* parent)
  : QDialog(parent)
  , scene_(scene)
{
  setWindowTitle("Animate mode");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  source_ = new QComboBox(this);
  // Both lists are filled from the same scene, and GetSettings and accept pass a list's current
  // row on as a surface index. The rows therefore have to keep the scene's numbering.
  FillSurfaceList(source_, scene);
  displacement_ = new QComboBox(this);
  FillSurfaceList(displacement_, scene);
  // With two or more surfaces the displacement starts on the second row, so that the two lists do
  // not open on the same surface. With fewer there is no row 1 to select.
  if (displacement_->count() > 1)
  {
    displacement_->setCurrentIndex(1);
  }
  form->addRow("Source:", source_);
  form->addRow("Displacement:", displacement_);
  amplitude_ = new QLineEdit(DialogNumberText(kDefaultAmplitude), this);
  form->addRow("Amplitude:", amplitude_);
  layout->addLayout(form);

  auto* group = new QGroupBox("Behaviour", this);
  auto* groupLayout = new QVBoxLayout(group);
  behaviours_ = new QButtonGroup(this);
  for (int behaviour = 0; behaviour < CAnimationFunctions::kNumberOfBehaviours; ++behaviour)
  {
    auto* button = new QRadioButton(kBehaviourNames[behaviour], group);
    // The button's id is the behaviour number, which GetSettings reads back with checkedId().
    behaviours_->addButton(button, behaviour);
    groupLayout->addWidget(button);
  }
  behaviours_->button(CAnimationFunctions::kTriangle)->setChecked(true);
  layout->addWidget(group);

  auto* lower = new QFormLayout;
  steps_ = new QLineEdit(QString::number(CAnimationFunctions::kDefaultSteps), this);
  lower->addRow("Steps per cycle:", steps_);
  layout->addLayout(lower);
  createMovie_ = new QCheckBox("Create movie file", this);
  hideOthers_ = new QCheckBox("Hide all other surfaces", this);
  hideOthers_->setChecked(true);
  layout->addWidget(createMovie_);
  layout->addWidget(hideOthers_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

//------------------------------------------------------------------------------
kelvora::ModeAnimationSettings CAnimateModeDialog::GetSettings() const
{
  // Starts from the default settings and overwrites only what the boxes hold in a usable form.
  // Called before accept has passed, it can therefore return a default amplitude or step count
  // instead of the typed text.
  kelvora::ModeAnimationSettings settings;
  settings.sourceIndex = source_->currentIndex();
  settings.displacementIndex = displacement_->currentIndex();
  double amplitude = 0;
  if (ParseDialogNumber(amplitude_->text(), amplitude))
  {
    settings.amplitude = amplitude;
  }
  settings.behaviour = behaviours_->checkedId();
  bool wholeNumber = false;
  const int steps = steps_->text().trimmed().toInt(&wholeNumber);
  // "250" is taken over; "0", "2.5" and "10001" leave the default steps. accept applies the same
  // limits, so an accepted dialog returns what was typed.
  if (wholeNumber && steps >= 1 && steps <= kMaximumSteps)
  {
    settings.steps = steps;
  }
  return settings;
}

bool CAnimateModeDialog::GetCreateMovie() const
{
  return createMovie_->isChecked();
}

bool CAnimateModeDialog::GetHideOthers() const
{
  return hideOthers_->isChecked();
}

//------------------------------------------------------------------------------
bool CAnimateModeDialog::Refuse(const QString& prompt, QWidget* field)
{
  // Keeps the prompt for GetLastPrompt, shows it, and then puts the focus on the box to correct,
  // so the user can type there once the message is gone.
  lastPrompt_ = prompt;
  kelvora::showUserMessage(kelvora::MessageSeverity::Warning, prompt.toStdString());
  field->setFocus();
  return false;
}

//------------------------------------------------------------------------------
void CAnimateModeDialog::accept()
{
  // The checks run in the order amplitude, steps, surfaces, and the first failure ends the attempt
  // with one prompt. Returning without calling QDialog::accept is what keeps the dialog open.
  double amplitude = 0;
  if (!ParseDialogNumber(amplitude_->text(), amplitude))
  {
    Refuse("Please enter a number.", amplitude_);
    return;
  }
  bool wholeNumber = false;
  const int steps = steps_->text().trimmed().toInt(&wholeNumber);
  if (!wholeNumber || steps < 1 || steps > kMaximumSteps)
  {
    Refuse(QString("Please enter an integer between 1 and %1.").arg(kMaximumSteps), steps_);
    return;
  }
  // An empty text means that the two surfaces can be animated together. Otherwise the text itself
  // is the prompt, and the focus goes to the displacement list.
  const std::string problem =
    kelvora::ModeAnimationProblem(scene_, source_->currentIndex(), displacement_->currentIndex());
  if (!problem.empty())
  {
    Refuse(QString::fromStdString(problem), displacement_);
    return;
  }
  // A prompt from an earlier refused attempt must not remain once the input is accepted.
  lastPrompt_.clear();
  QDialog::accept();
}
