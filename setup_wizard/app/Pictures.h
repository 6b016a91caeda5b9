#pragma once
// The wizard's pictures, loaded by resource number on first use and kept for the program's life.
#include "fw/picture.h"

namespace wizard {

// Registers our drawings under the resource numbers 169, 170, 172, 174 and 175.
void RegisterPictures();

const fw::Picture &bgwelcome(); // 169: backdrop of the welcome window
const fw::Picture &bgmain();    // 170: backdrop of the wizard window
const fw::Picture &B_OFF();     // 172: unlit side-bar ball (white is see-through)
const fw::Picture &B_ON();      // 174: lit side-bar ball (white is see-through)
const fw::Picture &line();      // 175: vertical divider of the wizard window

} // namespace wizard
