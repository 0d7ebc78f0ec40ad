// The gauge's art, drawn from its measurements: a coloured band, a grey hub
// with a black hole, and a needle at the frame's angle, anti-aliased.
#pragma once

#include <vector>

#include "kv_meter_res.h"
#include "png_codec.h"

inline constexpr int kFrameWidth = KV_METER_FRAME_WIDTH;
inline constexpr int kFrameHeight = KV_METER_FRAME_HEIGHT;
inline constexpr int kFirstFrameId = 101;
inline constexpr int kLastFrameId = 120;

// Degrees counter-clockwise from pointing right.
[[nodiscard]] double NeedleAngle(int frameId);

// The frame's pixels, row by row from the top.
[[nodiscard]] std::vector<Rgb> RenderGaugeFrame(int frameId);
