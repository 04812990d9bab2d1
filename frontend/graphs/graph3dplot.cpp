#include "graph3dplot.h"

#include <algorithm>
#include <cmath>

namespace {

std::int32_t I(std::int32_t v)
{
    return v;
}

// The divisions the control answers, kept within what it takes.
int Divisions(const IGraphControl& control)
{
    const int n = GraphValueAs<std::int32_t>(control.Get(plot3d::kDivisionsV), 5);
    return std::clamp(n, plot3d::kMinDivisions, plot3d::kMaxDivisions);
}

// Exponent of the power of ten at or above v (0 when v is not positive).
int CeilExponent(double v)
{
    const double e = std::ceil(std::log10(v));
    return std::isfinite(e) ? static_cast<int>(std::clamp(e, -400.0, 400.0)) : 0;
}

// Exponent of the power of ten at or below v (-10 when v is not positive).
int FloorExponent(double v)
{
    const double e = std::floor(std::log10(v));
    return std::isfinite(e) ? static_cast<int>(std::clamp(e, -400.0, 400.0)) : -10;
}

// Steps from min to max over count points (one point sits at min).
double Step(const std::array<double, 2>& range, std::int32_t count)
{
    return count > 1 ? (range[1] - range[0]) / (count - 1) : 0.0;
}

} // namespace

std::array<int, 2> LogValueRange(double bottom, double top, int divisions)
{
    const int n = std::clamp(divisions, plot3d::kMinDivisions, plot3d::kMaxDivisions);
    const int eTop = CeilExponent(top);
    // A bottom that is not positive starts at 1e-10 itself.
    int eBottom = bottom > 0 ? FloorExponent(bottom) - (n - 1) : -10;
    // Whole decades per division: at most n - 1 steps up.
    while ((eTop - eBottom) % n != 0) ++eBottom;
    return {eBottom, eTop};
}

void PlotPlane(IGraphControl& control, HistoPlane& plane, Graph3DSettings& s)
{
    control.Invoke(plot3d::kClearPoints);
    control.Invoke(plot3d::kFitRanges);
    control.Set(plot3d::kPlotMode, I(2));
    control.Invoke(plot3d::kSurfaceColour, {I(s.COLORSUPERFICIE)});
    control.Set(plot3d::kLineColour, I(s.COLORLINEA));
    control.Set(plot3d::kPointColour, I(s.COLORPUNTO));
    control.Set(plot3d::kLineWidth, static_cast<double>(static_cast<float>(s.ANCHURA)));
    control.Set(plot3d::kPointSize, static_cast<double>(static_cast<float>(s.TAMANO)));
    control.Set(plot3d::kStyle, I(s.ESTILO));

    const bool log = s.YLOGARITMICO == 1;
    const double stepA = Step(plane.RangeA, plane.CountA);
    const double stepB = Step(plane.RangeB, plane.CountB);
    const size_t cells = std::min(plane.Values.size(), static_cast<size_t>(std::max(0, plane.CountA)) *
                                                           static_cast<size_t>(std::max(0, plane.CountB)));
    double p = plane.RangeA[0];
    for (std::int32_t a = 0; a < plane.CountA; ++a, p += stepA) {
        double q = plane.RangeB[0];
        for (std::int32_t b = 0; b < plane.CountB; ++b, q += stepB) {
            const size_t cell = static_cast<size_t>(a) * static_cast<size_t>(plane.CountB) + static_cast<size_t>(b);
            if (cell >= cells) break;
            double v = plane.Values[cell];
            if (log) {
                v = std::log10(v);
                if (s.AUTORANGO != 0 && !(v >= -10)) plane.Min = 1e-10;
                else if (s.AUTORANGO == 0 && v < std::log10(s.MINIMO)) plane.Min = s.MINIMO;
            } else if (v < 0) {
                v = 0;
                plane.Min = 0;
            }
            control.Invoke(plot3d::kAddPoint, {p, v, q});
        }
    }

    const double pMin = std::floor(plane.RangeA[0]), pMax = std::ceil(plane.RangeA[1]);
    const double qMin = std::floor(plane.RangeB[0]), qMax = std::ceil(plane.RangeB[1]);
    if (!log) {
        control.Set(plot3d::kDivisionsV, I(5));
        if (s.AUTORANGO != 0) {
            s.MAXIMO = plane.Max * 1.001;
            s.MINIMO = plane.Min;
        }
        control.Invoke(plot3d::kSetRanges, {pMin, pMax, s.MINIMO, s.MAXIMO, qMin, qMax, I(s.YLOGARITMICO)});
        return;
    }
    // Whole decades, as many per division: with no positive value at all
    // the axis falls back to 1e-10 .. 1.
    const int d = CeilExponent(plane.Max) - FloorExponent(plane.Min);
    control.Set(plot3d::kDivisionsV, I(d < 5 ? d : 5));
    const bool autoRange = s.AUTORANGO != 0;
    const auto [eBottom, eTop] =
        LogValueRange(autoRange ? plane.Min : s.MINIMO, autoRange ? plane.Max : s.MAXIMO, Divisions(control));
    s.MAXIMO = std::pow(10.0, eTop);
    s.MINIMO = std::pow(10.0, eBottom);
    control.Invoke(plot3d::kSetRanges,
                   {pMin, pMax, static_cast<double>(eBottom), static_cast<double>(eTop), qMin, qMax, I(1)});
}

void ApplyAxisTexts(IGraphControl& control, const Graph3DSettings& s)
{
    struct Axis
    {
        const std::string& legend;
        const std::string& format;
        std::int32_t type;
    };
    const Axis x{s.EJEX, s.FORMATOX, s.TIPOX}, y{s.EJEY, s.FORMATOY, s.TIPOY}, z{s.EJEZ, s.FORMATOZ, s.TIPOZ};
    // First axis, value axis (the cut axis), depth axis.
    const Axis* axes[3] = {&x, &z, &y};
    if (s.PLANO == 1) axes[0] = &x, axes[1] = &y, axes[2] = &z;
    if (s.PLANO == 2) axes[0] = &y, axes[1] = &x, axes[2] = &z;
    control.Set(plot3d::kLegendP, axes[0]->legend);
    control.Set(plot3d::kLegendV, axes[1]->legend);
    control.Set(plot3d::kLegendQ, axes[2]->legend);
    control.Invoke(plot3d::kSetFormats,
                   {axes[0]->format, axes[1]->format, axes[2]->format, I(axes[0]->type == 3),
                    I(axes[1]->type == 3), I(axes[2]->type == 3)});
}
