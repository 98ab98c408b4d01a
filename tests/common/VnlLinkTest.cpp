// Proves that the bundled vnl headers and libraries are usable: minimises a quadratic bowl with
// the conjugate-gradient solver.
#include <vnl/algo/vnl_conjugate_gradient.h>
#include <vnl/vnl_cost_function.h>
#include <vnl/vnl_vector.h>

#include <gtest/gtest.h>

namespace
{
// f(x, y) = (x - 1)^2 + 10 (y + 2)^2, minimum 0 at (1, -2).
class Bowl : public vnl_cost_function
{
public:
  Bowl()
    : vnl_cost_function(2)
  {
  }
  double f(const vnl_vector<double>& x) override
  {
    return (x[0] - 1) * (x[0] - 1) + 10 * (x[1] + 2) * (x[1] + 2);
  }
  void gradf(const vnl_vector<double>& x, vnl_vector<double>& g) override
  {
    g[0] = 2 * (x[0] - 1);
    g[1] = 20 * (x[1] + 2);
  }
};

TEST(Vnl, ConjugateGradientFindsMinimumOfBowl)
{
  Bowl bowl;
  vnl_conjugate_gradient solver(bowl);
  vnl_vector<double> x(2, 0.0);
  EXPECT_TRUE(solver.minimize(x));
  EXPECT_NEAR(x[0], 1, 1e-5);
  EXPECT_NEAR(x[1], -2, 1e-5);
  EXPECT_LT(solver.get_end_error(), 1e-8);
}
} // namespace
