/*
 * Tests the animation curves of Param: how keyed doubles interpolate under each mode, that
 * derivative and integral agree with numeric estimates from the values, that integers step while
 * strings and non-animating doubles keep one value, how setting and deleting keys change the
 * value, and where defaults come from. Each case builds a fresh Param and reads doubles through
 * the at helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ofx/ofx.h"
#include "runner/host/params.h"

namespace {

using quil::runner::Interpolation;
using quil::runner::Param;
using quil::runner::Value;

// Takes the double alternative of valueAt, so std::get throws std::bad_variant_access if the param
// yields any other type.
double at(const Param& p, double t) { return std::get<double>(p.valueAt(t)); }

TEST(ParamCurve, DoublesInterpolatePerKey) {
    // Keys 0 -> 0, 10 -> 10, 20 -> 0, 30 -> 30; each case sets the
    // interpolation of every key.
    struct Case {
        const char* why;
        Interpolation interp;
        double t, want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"before the first key holds it", Interpolation::Linear, -5, 0},
        {"after the last key holds it", Interpolation::Linear, 99, 30},
        {"on a key is the key", Interpolation::Smooth, 20, 0},
        {"linear midway", Interpolation::Linear, 5, 5},
        {"linear between later keys", Interpolation::Linear, 25, 15},
        {"constant holds the left key", Interpolation::Constant, 19.9, 10},
        {"constant reaches the right key on it", Interpolation::Constant, 20, 0},
        // Smooth: slopes 1 at t=0 (one-sided secant), 0 at the peak t=10 (centred
        // difference (0-0)/20), 1 at t=20 ((30-10)/20); Hermite midpoints
        // (v0+v1)/2 + h(m0-m1)/8.
        {"smooth flattens into the peak", Interpolation::Smooth, 5, 6.25},
        {"smooth leaves the peak flat and meets the next slope", Interpolation::Smooth, 15, 3.75},
        {"a time that is not a number reads the first key", Interpolation::Linear, nan, 0},
    };
    // The param is rebuilt for every case, so each case's interpolation applies to all four keys
    // and no case sees another's curve.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Param p(kOfxParamTypeDouble, "x");
        for (auto [t, v] : {std::pair{0.0, 0.0}, {10.0, 10.0}, {20.0, 0.0}, {30.0, 30.0}}) p.setKey(t, v, c.interp);
        // SCOPED_TRACE above attaches the case's reason to any failure reported here.
        EXPECT_NEAR(at(p, c.t), c.want, 1e-9);
    }
}

TEST(ParamCurve, TwoSmoothKeysAreAStraightLine) {
    Param p(kOfxParamTypeDouble, "x");
    p.setKey(0, 2.0, Interpolation::Smooth);
    p.setKey(8, 10.0, Interpolation::Smooth);
    for (double t : {1.0, 3.5, 7.0}) EXPECT_NEAR(at(p, t), 2 + t, 1e-12);
    EXPECT_NEAR(p.derivative(3), 1, 1e-12);
}

TEST(ParamCurve, DerivativeAndIntegralMatchTheCurve) {
    Param p(kOfxParamTypeDouble, "x");
    p.setKey(0, 0.0, Interpolation::Smooth);
    p.setKey(10, 10.0, Interpolation::Smooth);
    p.setKey(20, 0.0, Interpolation::Smooth);
    // Numerical checks against the values themselves.
    for (double t : {2.5, 12.0, 17.5}) {
        const double h = 1e-5;
        // Central difference with step 1e-5 compared within 1e-6; the three times fall inside the
        // first segment, the second segment and its later half.
        EXPECT_NEAR(p.derivative(t), (at(p, t + h) - at(p, t - h)) / (2 * h), 1e-6);
    }
    double sum = 0;
    const int steps = 20000;
    // Midpoint rule over [-5, 25] with 20000 slices of width 0.0015, so the held stretch before
    // the first key and after the last one are included.
    for (int i = 0; i < steps; ++i) sum += at(p, -5 + 30.0 * (i + 0.5) / steps) * 30.0 / steps;
    EXPECT_NEAR(p.integral(-5, 25), sum, 1e-5);
    // Swapping the bounds must negate the integral.
    EXPECT_NEAR(p.integral(25, -5), -sum, 1e-5);
    EXPECT_EQ(p.derivative(-1), 0);  // flat before the first key

    Param flat(kOfxParamTypeDouble, "y");
    flat.set(3.0, 0);
    // A constant 3 over [1, 5] integrates to 3 × 4 = 12.
    EXPECT_EQ(flat.integral(1, 5), 12);
}

TEST(ParamCurve, IntegersStepAndStringsDoNotAnimate) {
    Param n(kOfxParamTypeInteger, "n");
    n.setKey(10, 1);
    n.setKey(20, 5);
    EXPECT_EQ(std::get<int>(n.valueAt(0)), 1);
    // Integers hold the left key up to just before the next one and jump to 5 exactly at t = 20.
    EXPECT_EQ(std::get<int>(n.valueAt(19.99)), 1);
    EXPECT_EQ(std::get<int>(n.valueAt(20)), 5);

    Param s(kOfxParamTypeString, "s");
    s.setKey(10, std::string("late"));
    EXPECT_FALSE(s.animated());
    EXPECT_EQ(std::get<std::string>(s.valueAt(0)), "late");

    Param still(kOfxParamTypeDouble, "still");
    // Turning off the animates property makes setKey store a constant, so the value at t = 0 is
    // already 4.
    still.props().put(kOfxParamPropAnimates, 0);
    still.setKey(10, 4.0);
    EXPECT_FALSE(still.animated());
    EXPECT_EQ(at(still, 0), 4);
}

TEST(ParamCurve, SettingAnAnimatedValueKeysItAndDeletingKeysKeepsTheValue) {
    Param p(kOfxParamTypeDouble, "x");
    p.setKey(0, 0.0);
    p.setKey(10, 10.0);
    p.set(Value(50.0), 5);  // a key at the current time, not a constant
    EXPECT_EQ(p.keys().size(), 3u);
    EXPECT_EQ(at(p, 5), 50);
    // The new key at 5 splits the ramp: linear from 0 to 50 over 0..5 gives 25 at 2.5.
    EXPECT_EQ(at(p, 2.5), 25);

    // 7 is not a key time, so nothing is deleted.
    EXPECT_FALSE(p.deleteKey(7));
    EXPECT_TRUE(p.deleteKey(5));
    p.deleteAllKeys(2.5);
    EXPECT_FALSE(p.animated());
    EXPECT_EQ(at(p, 100), 2.5);
}

TEST(ParamCurve, DefaultsComeFromTheDefaultProperty) {
    Param p(kOfxParamTypeDouble, "x");
    EXPECT_EQ(p.props().doubleAt(kOfxParamPropMin), -std::numeric_limits<double>::max());
    EXPECT_EQ(p.props().intAt(kOfxParamPropAnimates), 1);
    p.props().put(kOfxParamPropDefault, 2.5);
    p.resetToDefault();
    EXPECT_EQ(at(p, 0), 2.5);
    // A string value is rejected by a double param with std::runtime_error.
    EXPECT_THROW(p.set(Value(std::string("text")), 0), std::runtime_error);
}

}  // namespace
