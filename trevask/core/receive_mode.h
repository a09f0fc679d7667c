#pragma once

// What the receiver link is doing with incoming packets: a transfer (Upload,
// Download) keeps the receiver's texts off the progress line, and image runs
// may be placed only while an upload is producing them.
enum class ReceiveMode { Normal, Upload, Download };

// Where a map set goes: to the receiver over the port, or into an image file.
enum class OutputMode { Device, File };
