// The program's own images, registered by number at start-up so that a presenter can
// show them: the local pointer shapes of the drawing window (cursors 105, 153 and 164)
// and the program's icon (159, in 32 x 32 and 16 x 16) with its small 16-colour form
// (168), drawn here as data.
//
// Threads: any thread (the image registry guards itself); run once at start-up.
#pragma once

namespace viewer {

void RegisterProgramImages();

}  // namespace viewer
