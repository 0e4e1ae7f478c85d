// Fixed settings of the detection engine. There is no configuration file: these values are the
// program's behaviour.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ardyx {

// Largest scan-eligible file, in MiB (that size included).
inline constexpr std::uint64_t MAX_FILE_SIZE_MB = 50;
inline constexpr std::uint64_t kMaxFileSizeBytes = MAX_FILE_SIZE_MB * 1024 * 1024;

// Read sizes of the digest, without and with the acceleration option.
inline constexpr std::size_t NORMAL_BUFFER_SIZE = 8192;
inline constexpr std::size_t GPU_BUFFER_SIZE = 262144;
// Read size of each MD5 lane of a parallel scan's worker, with or without the option. Pieces
// of 64 KiB cost less per byte than pieces of 16 KiB that fit the second-level cache more
// easily: fewer reads, each walking the page cache once, outweigh the misses (processor time
// 5 to 13 % lower on a mixed tree). A lane's buffer is brought in only as far as its files
// reach, so a worker that sees only small files still takes a page per lane.
inline constexpr std::size_t kLaneReadSize = 65536;

// Extensions of scan-eligible files: lower case, leading dot, sorted (binary search).
inline constexpr std::array<std::string_view, 40> SCAN_EXTENSIONS = {
    ".apk", ".app", ".asp",    ".aspx", ".bat", ".cmd",  ".com",  ".dll",  ".docm", ".dotm",
    ".drv", ".exe", ".gadget", ".hta",  ".htm", ".html", ".jar",  ".js",   ".jse",  ".jsp",
    ".lnk", ".msi", ".ocx",    ".php",  ".pif", ".pl",   ".pptm", ".ps1",  ".py",   ".rb",
    ".scr", ".sh",  ".sys",    ".vbe",  ".vbs", ".wsf",  ".wsh",  ".xlam", ".xlsb", ".xlsm",
};

// Extensions of the script files that the heuristic analysis reads; all are scan-eligible.
inline constexpr std::array<std::string_view, 17> SCRIPT_EXTENSIONS = {
    ".asp", ".aspx", ".bat", ".cmd", ".hta", ".jse", ".jsp", ".php", ".pl",
    ".ps1", ".py",   ".rb",  ".sh",  ".vbe", ".vbs", ".wsf", ".wsh",
};

// Largest file the heuristic analysis reads, in MiB (that size included), and how much of it.
inline constexpr std::uint64_t HEURISTIC_MAX_SIZE_MB = 5;
inline constexpr std::uint64_t kHeuristicMaxSizeBytes = HEURISTIC_MAX_SIZE_MB * 1024 * 1024;
inline constexpr std::size_t kHeuristicReadLimit = 1048576;

// Name of the quarantine folder, which lies in the program's folder of the user's data folder
// (an older version kept it in the user's temporary directory).
inline constexpr std::string_view kQuarantineDirName = "NorvekAntivirus_Quarantine";

// Pool size of a parallel scan, and the factor applied to max(SCAN_THREADS, logical processors)
// with the acceleration option.
inline constexpr std::size_t SCAN_THREADS = 4;
inline constexpr std::size_t GPU_SCAN_THREADS_MULTIPLIER = 3;

// Subdirectories a recursive enumeration never enters, compared exactly and case-sensitively. An
// entry with a backslash names a directory by its parent's name and its own.
inline constexpr std::array<std::string_view, 4> PRUNED_DIR_NAMES = {
    "System Volume Information", "$Recycle.Bin", "Windows\\Prefetch", "Recovery"};

}  // namespace ardyx
