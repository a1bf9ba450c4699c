#include "platform/sound.h"

#include <windows.h>

// The default system sound; MessageBeep queues it and returns without waiting for it to play.
void SoundBeep() { MessageBeep(0); }
