#include "gauge_art.h"

#include <cmath>

namespace {

constexpr Rgb kBackground = {18, 18, 18};
constexpr Rgb kHubGrey = {150, 152, 154};
constexpr Rgb kHole = {0, 0, 0};

// The band: a ring cut off below a horizontal line.
constexpr double kBandCentreX = 42.0, kBandCentreY = 43.0;
constexpr double kBandOuterRadius = 37.4, kBandInnerRadius = 26.7;
constexpr double kBandCutY = 50.0;

// Its colour depends on x alone, interpolated between these stops.
struct ColourStop {
    double x;
    double r, g, b;
};
constexpr ColourStop kBandStops[] = {
    {4.6, 16, 131, 68}, {23.8, 41, 185, 115}, {39.9, 245, 236, 51}, {55.5, 252, 144, 31}, {79.4, 228, 25, 38},
};

constexpr double kHubCentreX = 41.9, kHubCentreY = 43.2;
constexpr double kHubRadius = 10.1, kHoleRadius = 4.4;

// The needle: a wedge on the hub's centre, narrowing evenly to its tip.
constexpr double kNeedleLength = 22.6;
constexpr double kNeedleNarrowing = 0.245;  // per pixel of distance, each side

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamplesPerAxis = 8;  // 64 samples per pixel

struct Colour {
    double r, g, b;
};

Colour BandColour(double x)
{
    const ColourStop* stops = kBandStops;
    constexpr int last = sizeof kBandStops / sizeof kBandStops[0] - 1;
    if (x <= stops[0].x) {
        return {stops[0].r, stops[0].g, stops[0].b};
    }
    for (int i = 0; i < last; ++i) {
        if (x <= stops[i + 1].x) {
            const double t = (x - stops[i].x) / (stops[i + 1].x - stops[i].x);
            return {stops[i].r + t * (stops[i + 1].r - stops[i].r), stops[i].g + t * (stops[i + 1].g - stops[i].g),
                    stops[i].b + t * (stops[i + 1].b - stops[i].b)};
        }
    }
    return {stops[last].r, stops[last].g, stops[last].b};
}

Colour FromRgb(Rgb c)
{
    return {static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)};
}

// The colour at one point, shapes drawn back to front.
Colour ColourAt(double x, double y, double directionX, double directionY)
{
    const double hubX = x - kHubCentreX, hubY = y - kHubCentreY;
    const double hubDistanceSquared = hubX * hubX + hubY * hubY;
    if (hubDistanceSquared <= kHoleRadius * kHoleRadius) {
        return FromRgb(kHole);
    }
    if (hubDistanceSquared <= kHubRadius * kHubRadius) {
        return FromRgb(kHubGrey);
    }
    const double along = hubX * directionX + hubY * directionY;
    const double across = std::fabs(hubX * directionY - hubY * directionX);
    if (along >= 0 && along <= kNeedleLength && across <= kNeedleNarrowing * (kNeedleLength - along)) {
        return FromRgb(kHubGrey);
    }
    const double bandX = x - kBandCentreX, bandY = y - kBandCentreY;
    const double bandDistanceSquared = bandX * bandX + bandY * bandY;
    if (y <= kBandCutY && bandDistanceSquared <= kBandOuterRadius * kBandOuterRadius &&
        bandDistanceSquared >= kBandInnerRadius * kBandInnerRadius) {
        return BandColour(x);
    }
    return FromRgb(kBackground);
}

std::uint8_t ToChannel(double value)
{
    return static_cast<std::uint8_t>(std::lround(value));
}

}  // namespace

double NeedleAngle(int frameId)
{
    return 196.1 - 11.09 * (frameId - kFirstFrameId);
}

std::vector<Rgb> RenderGaugeFrame(int frameId)
{
    const double radians = NeedleAngle(frameId) * kPi / 180.0;
    // y grows downwards, so "up" is negative y.
    const double directionX = std::cos(radians), directionY = -std::sin(radians);

    std::vector<Rgb> pixels;
    pixels.reserve(kFrameWidth * kFrameHeight);
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            Colour sum = {0, 0, 0};
            for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
                for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
                    const Colour c = ColourAt(column + (sx + 0.5) / kSamplesPerAxis, row + (sy + 0.5) / kSamplesPerAxis,
                                              directionX, directionY);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                }
            }
            constexpr double kSamples = kSamplesPerAxis * kSamplesPerAxis;
            pixels.push_back({ToChannel(sum.r / kSamples), ToChannel(sum.g / kSamples), ToChannel(sum.b / kSamples)});
        }
    }
    return pixels;
}
