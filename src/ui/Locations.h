#pragma once

// The location texts of the window's procedures that carry the error trap: each report names
// the procedure it came from as the original tool's reports did.
namespace brackenhue::location {
inline constexpr char kPushButton1Click[] = "in Hollin2021/08/31.Form1.PushButton1_Click ";
inline constexpr char kPushButton2Click[] = "in Hollin2021/08/31.Form1.PushButton2_Click ";
inline constexpr char kPushButton3Click[] = "in Hollin2021/08/31.Form1.PushButton3_Click ";
inline constexpr char kPushButton4Click[] = "in Hollin2021/08/31.Form1.PushButton4_Click ";
inline constexpr char kPushButton5Click[] = "in Hollin2021/08/31.Form1.PushButton5_Click ";
inline constexpr char kPushButton7Click[] = "in Hollin2021/08/31.Form1.PushButton7_Click ";
inline constexpr char kFormLoad[] = "in Hollin2021/08/31.Form1.Form_Load ";
inline constexpr char kGetBitrateOfMP3[] = "in Hollin2021/08/31.GetBitrate.GetBitrateOfMP3 ";
inline constexpr char kGetBitrateCombo[] = "in Hollin2021/08/31.GetBitrate.GetBitrateCombo ";
inline constexpr char kGetSubDirectories2016[] =
    "in FennickTitle2021/08/31.AddFolder.GetSubDirectories2016 ";
} // namespace brackenhue::location
