#pragma once
// The system's default beep.

// Asks for one default beep and returns at once, without waiting for the sound; does nothing where
// there is nothing to sound on. Never fails.
void SoundBeep();
