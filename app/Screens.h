#pragma once

// Registers every screen class of the application by its class name, so that a scripted
// run can open screens no tab leads to (the script step "push CLASS").
void registerScreens();
