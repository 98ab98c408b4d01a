// Kelvora: the periodic functions that drive the mode animation.
#pragma once

/// A periodic function generator: each call of NextValue() returns the function's value at the
/// current phase t (0 <= t <= 1) times the amplitude and advances the phase by 1 / steps, counted
/// exactly (call k gives phase (k - 1) / steps). When the phase passes 1 (after call steps + 1,
/// whose value at phase 1 is the one at phase 0 again) it wraps to 0 and the cycle is marked done:
/// a recording that ends at that call has `steps` frames for every count.
///
/// Behaviours (the order of the radio buttons of the "Animate mode" dialog):
/// 0 Linear 2t - 1; 1 Positive linear t; 2 Triangle (0 -> 1 -> -1 -> 0); 3 Sine sin(2 pi t);
/// 4 Positive Triangle (0 -> 1 -> 0); 5 Positive sine (1 - cos(2 pi t)) / 2. Any other index
/// gives 0.
class CAnimationFunctions
{
public:
  /// The behaviours in dialog order.
  enum Behaviour
  {
    kLinear = 0,
    kPositiveLinear = 1,
    kTriangle = 2,
    kSine = 3,
    kPositiveTriangle = 4,
    kPositiveSine = 5
  };
  static constexpr int kNumberOfBehaviours = 6;
  static constexpr int kDefaultSteps = 60;

  CAnimationFunctions() = default;
  virtual ~CAnimationFunctions() = default;

  void SetAmplitude(double amplitude) { amplitude_ = amplitude; }
  double GetAmplitude() const { return amplitude_; }
  /// Frames per cycle; restarts the cycle (phase 0, not done). A count below 1 is taken as 1.
  void SetSteps(int steps);
  int GetSteps() const { return steps_; }
  void SetBehaviour(int behaviour) { behaviour_ = behaviour; }
  int GetBehaviour() const { return behaviour_; }
  double GetPhase() const { return phase_; }

  /// The value at the current phase times the amplitude; then advances the phase.
  double NextValue();
  /// True once the phase has wrapped.
  bool IsCycleDone() const { return cycleDone_; }

  /// The behaviour's value at phase t, before scaling.
  static double Evaluate(int behaviour, double t);

private:
  double phase_ = 0;
  int tick_ = 0;
  int steps_ = kDefaultSteps;
  double amplitude_ = 1;
  int behaviour_ = kTriangle;
  bool cycleDone_ = false;
};
