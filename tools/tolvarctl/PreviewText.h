// The text console's screen as a picture, for tolvarctl preview.
#pragma once

#include <string>

class SimTextOutput;

// Draws every cell of Console in Font8x19 (8 x 19 pixels a cell) with the
// standard colours of its attribute and writes the picture as a PNG;
// false when the file cannot be written.
bool SavePreviewTextPng(const SimTextOutput &Console, const std::string &Path);
