/* KVMeterRes.dll: the gauge's twenty frames and the percent lookup.
 *
 * The frames are resources of the string type "PNG" with integer ids 101 to
 * 120, each a complete truecolour PNG file of the size below. */
#ifndef KV_METER_RES_H
#define KV_METER_RES_H

#define KV_METER_FRAME_WIDTH 84   /* pixels */
#define KV_METER_FRAME_HEIGHT 59

#ifdef __cplusplus
extern "C" {
#endif

/* The id of the frame to show for a percentage: 101 + percent / 6 for 0 to
 * 100 (101 to 117), and 101 for any other value. Ordinal 1. */
int __cdecl GetBitmapWithPercent(int percent);

#ifdef __cplusplus
}
#endif

#endif
