#pragma once

namespace rev
{
/** The "keepReverbSettings" key of the process's settings file: whether choosing another room for
    a part keeps its reverb controls. False when unset (they go back to their defaults). Any
    thread but the audio thread, like the settings file. */
bool keepsReverbSettings();

/** Writes the "keepReverbSettings" key ("1" or "0"); the settings file saves at once. */
void setKeepsReverbSettings (bool keep);

/** The "windowScale" key: the editor's content scale that the user last chose by resizing the
    window, 1.0 when unset; the editor clamps it to its own range. Any thread but the audio thread. */
double windowScale();

/** Writes the "windowScale" key; the settings file saves at once. */
void setWindowScale (double scale);
} // namespace rev
