#pragma once

// Puts the application's screens where the shell asks for them: the four tab screens,
// the login screen at the root of the shared login stack and the coin shop's reload
// mark. Call once at start, before the application launches.
void installScreens();
