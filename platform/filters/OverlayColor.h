// The overlay surface's colour controls done in software on 32-bit BGRX pictures:
// luma takes contrast (about mid-grey), brightness and gamma through one table; the
// colour differences are turned by the hue, scaled by the saturation and dropped when
// colour is disabled; sharpness adds (above 5) or takes away (below 5) the difference
// of each luma to the mean of its four neighbours. The neutral values leave the picture
// untouched. Any thread; no state.
#pragma once

#include <cstddef>

#include "dshow/OverlayMixer.h"

namespace kinetra {

// Whether the controls change a picture at all.
bool ColorControlsNeutral(const DDCOLORCONTROL& controls);
// Applies all seven values of controls to the picture in place.
void ApplyColorControls(BYTE* bits, LONG width, LONG height, size_t stride, const DDCOLORCONTROL& controls);

}  // namespace kinetra
