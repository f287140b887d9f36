#pragma once

// A logger's job as the sound the transmitter keys: each piece of a text at its own unit, a tune as one steady
// tone, at the job's tone and volume, under the station's keying and character set. Built as a programme's message
// is (synthesis/ProgrammeSound.h), so that a job's speed changes keep one timeline of marks for every emitter.
// The job's weight is not applied: the keying's table fixes the length of a dot against the gap after it, and a
// weighted keying would be a table of its own.

#include "remote/Keyer.h"
#include "synthesis/Sound.h"
#include "synthesis/WaveBuilder.h"

namespace remote {

// `station` gives the keying, the characters and the volumes that 100 percent stands for; its unit and tone are
// the job's. A tone of 0 Hz is silence whose marks still key a key line. The sound ends with its last tone, so that
// its end is the job's last key-up. Throws synthesis::ProgrammeError for a
// job too long for one image (none the keyer's queue bound lets through).
synthesis::Sound SoundOf(const Job& job, const synthesis::SoundSettings& station);

}  // namespace remote
