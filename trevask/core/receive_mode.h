#pragma once

// How the packet dispatcher reads incoming packets, and whether image runs may
// be placed (only while an upload is producing them).
enum class ReceiveMode { Normal, Upload, Download };

// Where a map set goes: to the receiver over the port, or into an image file.
enum class OutputMode { Device, File };
