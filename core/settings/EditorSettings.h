#pragma once

namespace rev
{
/** The "keepReverbSettings" key of the process's settings file: whether choosing another room for
    a part keeps its reverb controls. False when unset (they go back to their defaults). Any
    thread but the audio thread, like the settings file. */
bool keepsReverbSettings();

/** Writes the "keepReverbSettings" key ("1" or "0"); the settings file saves at once. */
void setKeepsReverbSettings (bool keep);

/** The "roomEqAdvanced" (which 0, the room EQ) and "partEqAdvanced" (which 1, the part EQ) keys:
    whether the room panel edits that EQ as its band list rather than its four tone dials. False
    when unset; any other which reads and writes the part EQ's key. Any thread but the audio
    thread, like the settings file. */
bool isEqAdvanced (int which);

/** Writes the key of that EQ; the settings file saves at once. */
void setEqAdvanced (int which, bool advanced);
/** The "windowScale" key: the editor's content scale that the user last chose by resizing the
    window, 1.0 when unset; the editor clamps it to its own range. Any thread but the audio thread. */
double windowScale();

/** Writes the "windowScale" key; the settings file saves at once. */
void setWindowScale (double scale);
} // namespace rev
