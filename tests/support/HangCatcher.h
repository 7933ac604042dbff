#pragma once

namespace fwtest {

// Ends the program, naming the test under way, once the calling thread (the one that runs
// the tests) has not run for kHangSeconds, or once it has run for kStuckSeconds without
// the test moving on (movedOn). Called once, from main.
void catchHangs();

// Tells the catcher that the test under way has moved on: what a wait waited for came
// about, what it watches moved (a child wrote, a screen's lists filled), or long work
// finished one of its steps (a seed of a seeded test). A test that moves is never taken to
// be stuck, however slowly it goes; a loop that only looks again at the same state must
// not call it, nor must a child's processor time alone (a hung child whose idle thread
// still wakes would keep the test going for ever).
void movedOn();

} // namespace fwtest
