#pragma once

namespace offaccel {

// Gives standard input, output and error a harmless target (the null device)
// when the module was started with them closed. Called first of all: a file
// or socket the module opens must never land on one of them, or progress
// text would be written into it.
void OpenClosedStandardStreams();

}  // namespace offaccel
