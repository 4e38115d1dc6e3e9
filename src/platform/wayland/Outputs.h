#pragma once
// Screens from the compositor's outputs. What wl_output and xdg-output tell about each output is
// kept as plain data (OutputInfo); screensFromOutputs turns the list into the seam's screens.
//
// Coordinates: an output's logical position and size are in the compositor's logical space
// (origin top-left, y down, in logical pixels, which the seam calls points). The primary screen
// is the output at the logical origin, else the first one announced.

#include "platform/Screen.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::wayland {

struct OutputInfo {
    uint32_t globalName = 0; // the registry name: the screen's display ID
    std::string name;        // "DP-1", "HEADLESS-1"
    std::string description; // as the compositor gives it, e.g. "Dell Inc. U2720Q 8ABC123 (DP-1)"
    std::string make, model;
    int physicalWidthMM = 0, physicalHeightMM = 0;
    int transform = 0; // wl_output.transform; odd values turn the output a quarter
    int modeWidth = 0, modeHeight = 0, refreshMilliHz = 0; // the current mode, in pixels
    int integerScale = 1;
    // Logical geometry from xdg-output; absent (0 x 0) when the compositor has no xdg-output,
    // in which case the position from wl_output.geometry and the mode divided by the integer
    // scale stand in.
    int x = 0, y = 0;
    int logicalWidth = 0, logicalHeight = 0;
    // Both wl_output.done and (where there is xdg-output) the logical size have arrived.
    bool complete = false;

    friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

// The serial number in a description of the form "make model serial (name)", as wlroots
// compositors write it; empty when the description does not have that form.
std::string serialFromDescription(const std::string& description, const std::string& make,
                                  const std::string& model, const std::string& name);

// The screens of the complete outputs, primary first, then in the order given.
std::vector<Screen> screensFromOutputs(const std::vector<OutputInfo>& outputs);

// A 32-bit FNV-1a hash: the number standing for a make, model or serial text where the seam
// wants the EDID's numbers (0 for an empty text).
uint32_t textNumber(const std::string& text);

} // namespace lumora::wayland
