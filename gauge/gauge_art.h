// The gauge's art, drawn from its measurements: a coloured band, a grey hub
// with a black hole, and a needle at the frame's angle, anti-aliased.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kFrameWidth = 84;
inline constexpr int kFrameHeight = 59;
inline constexpr int kFirstFrameId = 101;
inline constexpr int kLastFrameId = 120;

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Degrees counter-clockwise from pointing right.
[[nodiscard]] double NeedleAngle(int frameId);

// The frame's pixels, row by row from the top.
[[nodiscard]] std::vector<Rgb> RenderGaugeFrame(int frameId);
